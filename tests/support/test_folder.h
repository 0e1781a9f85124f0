// A folder of its own for one test (named after it, under the system's temporary folder), for
// the files a test writes and reads back; removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wq::test {

class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string path(const std::string& name) const;
    std::string write(const std::string& name, const std::string& text) const;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path m_root;
};

// The process's working directory moved into a test folder for the object's lifetime.
class InFolder {
public:
    InFolder() : saved(std::filesystem::current_path()) { std::filesystem::current_path(folder.path("")); }
    ~InFolder() { std::filesystem::current_path(saved); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    TestFolder folder;

private:
    std::filesystem::path saved;
};

}  // namespace wq::test
