/*
 * Checks the parser for lens-shading gains and the two image corrections that use them, on a small
 * table with easily followed numbers. The gains are held once per process and loaded by the first
 * correction that succeeds in reading the file, so the loading test depends on the order of its
 * steps: default path, new path, failures, success, deletion of the file. One correction returns
 * 16-bit values that wrap, the other 8-bit values that saturate.
 */
#include "slam/surface/lens_shading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two cameras × 8 × 4 pixels × 4 bytes make the 256 bytes named in the error messages.
constexpr int kW = 8, kH = 4;

// Writes the lowest byte of each float first by shifting, so the result does not depend on the
// byte order of the host.
std::vector<std::uint8_t> encode(const std::vector<float>& gains) {
    std::vector<std::uint8_t> bytes;
    for (const float g : gains) {
        std::uint32_t bits;
        std::memcpy(&bits, &g, 4);
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(bits >> (8 * k)));
    }
    return bytes;
}

// Camera 0: gain 1.5, camera 1: gain 0.5; pixel (3, 2) of camera 0: 400 (beyond 16 bits at 200).
std::vector<float> gains() {
    // The table of camera 0 comes first, then that of camera 1, each row by row; pixel (3, 2) is
    // therefore index 2 × 8 + 3 = 19.
    std::vector<float> g(2 * kW * kH, 1.5f);
    std::fill(g.begin() + kW * kH, g.end(), 0.5f);
    g[2 * kW + 3] = 400.0f;
    return g;
}

TEST(LensShading, ParserTakesExactlyTwoTablesOfLittleEndianFloats) {
    const std::vector<float> g = gains();
    const std::vector<std::uint8_t> bytes = encode(g);
    EXPECT_EQ(sr::parseLensShadingGains(bytes, kW, kH, "f"), g);
    // 1.5f little-endian is 00 00 C0 3F.
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[2], 0xC0);
    EXPECT_EQ(bytes[3], 0x3F);
    // Covers lengths that are whole numbers of floats too, and even exactly one camera's table of
    // 128 bytes.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_THROW(sr::parseLensShadingGains(std::span(bytes.data(), cut), kW, kH, "f"), std::runtime_error) << cut;
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    try {
        sr::parseLensShadingGains(longer, kW, kH, "gains.bin");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad lens-shading file gains.bin: 257 bytes, expected 256");
    }
    EXPECT_THROW(sr::parseLensShadingGains(bytes, 0, kH, "f"), std::runtime_error);
    // The product of −8 and −4 is 32, the same as for 8 × 4, so a check of the byte count alone
    // would accept it.
    EXPECT_THROW(sr::parseLensShadingGains(bytes, -8, -4, "f"), std::runtime_error);
}

// The one test that loads the process-wide table: missing, short and long files are refused and
// tried again on the next call; the table then stays, for its image size only.
TEST(LensShading, GainFileLoadsOnceAfterFailures) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("wq_lens_shading_" + std::to_string(::getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "fisheyeLensShadingCalib.bin").string();
    EXPECT_EQ(sr::lensShadingFile(), "fisheyeLensShadingCalib.bin");
    sr::setLensShadingFile(path);
    EXPECT_EQ(sr::lensShadingFile(), path);

    std::vector<std::uint8_t> pixels(kW * kH, 200);
    fqMat mat;
    // fqMat takes rows before columns, sr::Image width before height.
    mat.create_by_copy(kH, kW, 0, pixels.data());
    const sr::Image<const std::uint8_t> image(kW, kH, pixels.data());

    try {
        sr::correctImage(mat, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "cannot open " + path);
    }
    const std::vector<std::uint8_t> bytes = encode(gains());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next call reads it.
    auto write = [&](std::size_t n) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
    };
    write(bytes.size() - 1);
    try {
        // The failures go through both corrections in turn, since either may be the one that
        // triggers loading.
        sr::correctImageSaturated(image, 1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "bad lens-shading file " + path + ": 255 bytes, expected 256");
    }
    {
        std::ofstream longer(path, std::ios::binary | std::ios::trunc);
        longer.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        longer.put(0);
    }
    EXPECT_THROW(sr::correctImage(mat, 0), std::runtime_error);

    write(bytes.size());
    const auto corrected = sr::correctImage(mat, 0);
    EXPECT_EQ(corrected(0, 0), 300);
    // 200 × 400 = 80000, and 80000 − 65536 = 14464 is what remains.
    EXPECT_EQ(corrected(3, 2), std::uint16_t(80000 & 0xFFFF)) << "the low 16 bits";
    const auto saturated = sr::correctImageSaturated(image, 0);
    // The same 200 × 1.5 = 300 as above, held at 255 here.
    EXPECT_EQ(saturated(0, 0), 255);
    EXPECT_EQ(sr::correctImageSaturated(image, 1)(5, 3), 100);

    // Loaded once: the file may go.
    std::filesystem::remove_all(dir);
    // The file is gone, so a second attempt to load it would throw.
    EXPECT_EQ(sr::correctImage(mat, 1)(1, 1), 100);

    // Another size, another camera, no pixels: refused without a read (ASan).
    std::vector<std::uint8_t> big(16 * 4, 1);
    fqMat other;
    other.create_by_copy(4, 16, 0, big.data());
    EXPECT_THROW(sr::correctImage(other, 0), std::invalid_argument);
    EXPECT_THROW(sr::correctImageSaturated(sr::Image<const std::uint8_t>(16, 4, big.data()), 1), std::invalid_argument);
    EXPECT_THROW(sr::correctImage(mat, 2), std::invalid_argument);
    EXPECT_THROW(sr::correctImageSaturated(image, -1), std::invalid_argument);
    EXPECT_THROW(sr::correctImage(fqMat(), 0), std::invalid_argument);
}

}  // namespace
