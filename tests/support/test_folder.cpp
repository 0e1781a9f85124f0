/*
 * Gives a test a uniquely named directory, creates it on construction and deletes it recursively
 * on destruction. Paths handed out are valid only during the object's lifetime.
 */
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace wq::test {

TestFolder::TestFolder() {
    // The counter separates folders within one process, the process id those of tests running in
    // parallel.
    static std::atomic<int> counter{0};
    // Null outside a running test; the folder is then named "none".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    // Parameterised tests have slashes in their names, which would otherwise create nested
    // folders.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    m_root = std::filesystem::temp_directory_path() /
             ("wq-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
    std::filesystem::create_directories(m_root);
}

TestFolder::~TestFolder() {
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string TestFolder::path(const std::string& name) const { return (m_root / name).string(); }

std::string TestFolder::write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string TestFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

}  // namespace wq::test
