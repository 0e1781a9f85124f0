// The fuzz entries' scratch files: replaced whole, and a write that fails throws without keeping
// its file open (a fuzz run writes one file per input, so a leak ends it at the descriptor limit).
#include "fuzz/fuzz_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ScratchFile, ReplacesTheFileWithTheBytes) {
    const std::string path = wq::fuzz::writeScratchFile("replaced.bin", "a longer text", 13);
    EXPECT_EQ(path, wq::fuzz::scratchFolder() + "replaced.bin");
    EXPECT_EQ(read(path), "a longer text");
    wq::fuzz::writeScratchFile("replaced.bin", "\0b", 2);
    EXPECT_EQ(read(path), std::string("\0b", 2));
    wq::fuzz::writeScratchFile("replaced.bin", nullptr, 0);  // an empty input may come without bytes
    EXPECT_EQ(read(path), "");
}

TEST(ScratchFile, AFailedWriteThrowsAndClosesItsFile) {
    // /dev/full opens and takes no byte: the write fails before the close.
    const std::string full = fs::path("/dev/full").lexically_relative(wq::fuzz::scratchFolder()).string();
    const std::vector<char> bytes(1 << 20, 'x');
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 3; ++i) EXPECT_THROW(wq::fuzz::writeScratchFile(full, bytes.data(), bytes.size()), std::runtime_error);
    EXPECT_EQ(open_descriptors(), before);
    // A folder that does not exist: nothing opened, the same error.
    EXPECT_THROW(wq::fuzz::writeScratchFile("missing/file.bin", "x", 1), std::runtime_error);
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
