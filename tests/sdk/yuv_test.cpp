// YUV 4:2:0 planar to packed RGB: documented values, OpenCV as reference, odd sizes, bounds.
#include "tests/sdk/stdout_capture.h"

#include <wq/color_image.h>

#include "sdk/core/color_image_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t frameBytes(int w, int h) { return std::size_t(w) * h + 2 * std::size_t(w / 2) * (h / 2); }

Bytes uniformFrame(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    Bytes f(frameBytes(w, h), y);
    const std::size_t chroma = std::size_t(w / 2) * (h / 2);
    std::memset(f.data() + std::size_t(w) * h, u, chroma);
    std::memset(f.data() + std::size_t(w) * h + chroma, v, chroma);
    return f;
}

// Converts into an exactly sized output followed by guard bytes that must stay untouched.
Bytes convert(const Bytes& src, int w, int h) {
    const std::size_t n = std::size_t(w) * h * 3;
    Bytes out(n + 16, 0xAB);
    wq::yuv420p_to_rgb888(src.data(), out.data(), w, h);
    for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAB) << "written past the image at " << i;
    out.resize(n);
    return out;
}

Bytes rgbOf(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return convert(uniformFrame(2, 2, y, u, v), 2, 2);
}

TEST(Yuv420p, DocumentedValues) {
    EXPECT_EQ(convert(uniformFrame(4, 2, 16, 128, 128), 4, 2), Bytes(24, 0));
    const Bytes red = convert(uniformFrame(4, 2, 81, 90, 240), 4, 2);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(Bytes(red.begin() + 3 * p, red.begin() + 3 * p + 3), (Bytes{254, 0, 0}));
    EXPECT_EQ(rgbOf(235, 128, 128), (Bytes{254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254}));
}

TEST(Yuv420p, RandomFramesAgreeWithOpenCvWithinTwo) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> byte(0, 255);
    // OpenCV raises luma below 16 to 16 first; the tables do not, so luma stays at 16 or above.
    std::uniform_int_distribution<int> luma(16, 255);
    const int w = 640, h = 480;
    // OpenCV's worker pool (TBB) is not built for the thread sanitizer; one thread suffices here.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (int round = 0; round < 3; ++round) {
        Bytes src(frameBytes(w, h));
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<std::uint8_t>(i < std::size_t(w) * h ? luma(rng) : byte(rng));
        const Bytes ours = convert(src, w, h);
        cv::Mat yuv(h * 3 / 2, w, CV_8UC1, src.data());
        cv::Mat rgb;
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
        ASSERT_EQ(rgb.total() * rgb.elemSize(), ours.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(rgb.data[i])));
        EXPECT_LE(worst, 2);
    }
    cv::setNumThreads(threads);
}

// Odd frames: 2×2 blocks as in an even frame; a trailing column or row takes the chroma of the
// last block column or row; one pixel wide or high converts with U = V = 128.
TEST(Yuv420p, OddSizesStayInsideThePlanes) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 3}, {5, 2}, {2, 5}, {1, 4}, {7, 1}};
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& s : sizes) {
        Bytes src(frameBytes(s.w, s.h));
        for (auto& b : src) b = static_cast<std::uint8_t>(byte(rng));
        const Bytes out = convert(src, s.w, s.h);
        const int cw = s.w / 2, ch = s.h / 2;
        const std::uint8_t* U = src.data() + s.w * s.h;
        const std::uint8_t* V = U + cw * ch;
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                std::uint8_t u = 128, v = 128;
                if (cw > 0 && ch > 0) {
                    const int c = std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1);
                    u = U[c];
                    v = V[c];
                }
                const Bytes expected = rgbOf(src[y * s.w + x], u, v);
                const Bytes got(out.begin() + 3 * (y * s.w + x), out.begin() + 3 * (y * s.w + x) + 3);
                EXPECT_EQ(got, Bytes(expected.begin(), expected.begin() + 3)) << s.w << "x" << s.h << " at " << x << "," << y;
            }
        }
    }
}

// The conversion written out per pixel: 16.16 BT.601 sums, arithmetic shift, clamp to 0..255;
// chroma of pixel (x, y) from (min(x/2, cw−1), min(y/2, ch−1)), 128 without a chroma plane.
Bytes referenceRgb(const Bytes& src, int w, int h) {
    Bytes out(std::size_t(w) * h * 3);
    const int cw = w / 2, ch = h / 2;
    const std::uint8_t* U = src.data() + std::size_t(w) * h;
    const std::uint8_t* V = U + std::size_t(cw) * ch;
    const auto clamp = [](std::int32_t s) { return std::uint8_t(std::clamp(s >> 16, 0, 255)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int u = 128, v = 128;
            if (cw > 0 && ch > 0) {
                const std::size_t c = std::size_t(std::min(y / 2, ch - 1)) * cw + std::size_t(std::min(x / 2, cw - 1));
                u = U[c];
                v = V[c];
            }
            const std::int32_t l = 76309 * (src[std::size_t(y) * w + x] - 16);
            std::uint8_t* o = out.data() + 3 * (std::size_t(y) * w + x);
            o[0] = clamp(l + 104597 * (v - 128));
            o[1] = clamp(l - 53279 * (v - 128) - 25675 * (u - 128));
            o[2] = clamp(l + 132201 * (u - 128));
        }
    return out;
}

// Each vector path (AVX2: 32 pixels, SSE2: 16 pixels of a row pair) against the per-pixel
// formula: widths with and without a 32- and 16-pixel remainder, odd heights (a trailing row on
// its own), frames too narrow for a vector, saturated frames on both ends, and random bytes over
// the whole range. A path the processor lacks falls back and is reported.
TEST(Yuv420p, BytesEqualThePerPixelFormulaOnOddAndEvenSizes) {
    const struct {
        int w, h;
    } sizes[] = {{16, 2}, {16, 1}, {17, 3}, {31, 2}, {32, 5}, {33, 4}, {47, 7}, {48, 3}, {63, 2}, {64, 64},
                 {80, 3}, {97, 5}, {1, 40}, {40, 1}, {15, 9}, {641, 481}};
    const wq::YuvPath paths[] = {wq::YuvPath::scalar, wq::YuvPath::sse2, wq::YuvPath::avx2};
    for (const wq::YuvPath path : paths) {
        if (!wq::yuv_path_available(path)) {
            std::printf("YUV path %d not available on this processor or build\n", int(path));
            continue;
        }
        std::mt19937 rng(41);
        std::uniform_int_distribution<int> byte(0, 255);
        for (const auto& s : sizes) {
            for (const int fill : {-1, 0, 255}) {
                Bytes src(frameBytes(s.w, s.h));
                for (std::size_t i = 0; i < src.size(); ++i) {
                    // Saturated frames alternate luma with the extreme chroma, so every clamp is hit.
                    src[i] = static_cast<std::uint8_t>(fill < 0 ? byte(rng) : (i % 3 == 0 ? 255 - fill : fill));
                }
                const std::size_t n = std::size_t(s.w) * s.h * 3;
                Bytes out(n + 16, 0xAB);
                wq::yuv420p_to_rgb888(src.data(), out.data(), s.w, s.h, path);
                for (std::size_t i = n; i < out.size(); ++i)
                    ASSERT_EQ(out[i], 0xAB) << "path " << int(path) << " wrote past the image at " << i;
                out.resize(n);
                EXPECT_EQ(out, referenceRgb(src, s.w, s.h)) << "path " << int(path) << " " << s.w << "x" << s.h << " fill " << fill;
            }
        }
    }
    EXPECT_TRUE(wq::yuv_path_available(wq::best_yuv_path()));
}

TEST(Yuv420p, NonPositiveSizesReturnAtOnce) {
    wq::yuv420p_to_rgb888(nullptr, nullptr, 0, 10);
    wq::yuv420p_to_rgb888(nullptr, nullptr, 10, 0);
    wq::yuv420p_to_rgb888(nullptr, nullptr, -4, -4);
}

std::shared_ptr<const std::uint8_t> exactCopy(const Bytes& bytes) {
    auto data = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(data.get(), bytes.data(), bytes.size());
    return std::shared_ptr<const std::uint8_t>(data, data.get());
}

TEST(ColorImage, ToRgbConvertsAYuv420pFrame) {
    const Bytes src = uniformFrame(5, 3, 81, 90, 240);
    wq::ColorImage image;
    image.codec = wq::ColorImage::YUV420p;
    image.width = 5;
    image.height = 3;
    image.data = exactCopy(src);
    image.dataSize = static_cast<std::int32_t>(src.size());
    const wq::RgbImage rgb = image.toRgb();
    ASSERT_EQ(rgb.width, 5u);
    ASSERT_EQ(rgb.height, 3u);
    ASSERT_TRUE(rgb.data);
    EXPECT_EQ(Bytes(rgb.data.get(), rgb.data.get() + 45), convert(src, 5, 3));
}

TEST(ColorImage, ShortOrEmptyFramesGiveAnEmptyImageAndAnError) {
    const struct {
        std::size_t w, h;
        std::int32_t dataSize;
        bool withData;
    } cases[] = {
        {4, 2, 11, true},  // 12 needed
        {0, 2, 12, true},
        {4, 0, 12, true},
        {4, 2, 12, false},
        {4, 2, -1, true},
        {std::size_t(1) << 40, 2, 0x7fffffff, true},
    };
    for (const auto& c : cases) {
        wq::ColorImage image;
        image.codec = wq::ColorImage::YUV420p;
        image.width = c.w;
        image.height = c.h;
        if (c.withData) image.data = exactCopy(Bytes(c.dataSize > 0 ? std::min(c.dataSize, 64) : 1, 16));
        image.dataSize = c.dataSize;
        wq::test::StdoutCapture capture;
        const wq::RgbImage rgb = image.toRgb();
        const std::string out = capture.take();
        EXPECT_EQ(rgb.width, 0u);
        EXPECT_EQ(rgb.height, 0u);
        EXPECT_FALSE(rgb.data);
        EXPECT_NE(out.find(fmt::format("[erro] Invalid YUV420p frame {}x{} ({} bytes)", c.w, c.h, c.dataSize)),
                  std::string::npos)
            << out;
    }
}

}  // namespace
