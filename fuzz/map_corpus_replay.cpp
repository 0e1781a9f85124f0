// Runs the map reader fuzz entry over every file of the given folders (the seed corpus and the
// saved findings), so the harness stays compiled and every finding stays a regression case.
#include "fuzz/map_reader_entry.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    wq::fuzz::silence_map_logging();
    std::size_t files = 0;
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path root(argv[a]);
        if (!std::filesystem::is_directory(root)) {
            std::fprintf(stderr, "map_corpus_replay: %s is not a folder\n", argv[a]);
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
            wq::fuzz::run_map_reader_input(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("map_corpus_replay: %zu inputs replayed\n", files);
    // An empty corpus would make the test pass without exercising anything.
    return files > 0 ? 0 : 1;
}
