// Runs a fuzz target's entry over every file of the given folders (its seed corpus and its saved
// findings under crashes/), so the harness stays compiled and every finding stays a regression case.
#include "fuzz/fuzz_entry.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    wq::fuzz::prepare();
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::size_t files = 0;
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path root(argv[a]);
        if (!std::filesystem::is_directory(root)) {
            std::fprintf(stderr, "%s: %s is not a folder\n", name.c_str(), argv[a]);
            return 1;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".") ||
                entry.path().extension() == ".md")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("%s (%zu bytes)\n", entry.path().c_str(), bytes.size());
            std::fflush(stdout);
            wq::fuzz::runInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("%s: %zu inputs replayed\n", name.c_str(), files);
    // An empty corpus would make the test pass without exercising anything.
    return files > 0 ? 0 : 1;
}
