// The fuzz entries' scratch folder and quiet streams, and the report of a finding.
#include "fuzz/fuzz_support.h"

#include "fuzz/fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace wq::fuzz {

namespace {

std::string makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wq-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("no scratch folder");
    }
    return pattern + "/";
}

}  // namespace

const std::string& scratchFolder() {
    // Never destroyed: the exit handler that removes the folder may run after static destructors.
    static const std::string* const folder = [] {
        const std::string* made = new std::string(makeFolder());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

std::string writeScratchFile(const std::string& name, const void* data, std::size_t size) {
    const std::string path = scratchFolder() + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    // An empty input may come with a null pointer, which fwrite must not be given. The file is
    // closed whether the write failed or not.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::runtime_error("cannot write " + path);
    return path;
}

void runInScratchFolder(const std::string& name, const void* data, std::size_t size, const std::function<void()>& check) {
    writeScratchFile(name, data, size);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(scratchFolder());
    // Restored also when the check throws.
    struct Restore {
        const std::filesystem::path& path;
        ~Restore() { std::filesystem::current_path(path); }
    } restore{saved};
    check();
}

void silenceStandardStreams() {
    std::cout.setstate(std::ios::failbit);
    std::cerr.setstate(std::ios::failbit);
}

void finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

}  // namespace wq::fuzz
