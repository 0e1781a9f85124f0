/*
 * Checks the pixel conversions and gradients of the surface code against hand-computed values and
 * against OpenCV. The YUV converters come as a byte and a float version that must agree exactly,
 * so the byte result serves as the reference for the float one. The gradient tests fix how
 * borders, row ends and 16-bit overflow behave. Random inputs use fixed seeds, so a failure can be
 * repeated.
 */
#include "slam/surface/image_conversions.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(ImageConversions, YuvRowsOfTheBt601Tables) {
    struct Case {
        int y, u, v;
        int r, g, b;
    };
    // White gives 254, not 255, which fits the usual BT.601 luma factor with the fraction dropped:
    // 1.164 × (235 − 16) = 254.9. In the same way Y = 128 gives 1.164 × 112 = 130.4, hence 130.
    const Case cases[] = {{16, 128, 128, 0, 0, 0},       {235, 128, 128, 254, 254, 254},
                          {128, 128, 128, 130, 130, 130}, {81, 90, 240, 254, 0, 0},
                          {145, 54, 34, 0, 255, 0}};
    for (const Case& c : cases) {
        // A 2 × 2 frame: four equal Y samples, one U and one V.
        const std::uint8_t src[6] = {std::uint8_t(c.y), std::uint8_t(c.y), std::uint8_t(c.y), std::uint8_t(c.y),
                                     std::uint8_t(c.u), std::uint8_t(c.v)};
        std::uint8_t rgb[12];
        float rgbf[12];
        sr::yuv420p_to_rgb888(src, rgb, 2, 2);
        sr::yuv420p_to_rgbf(src, rgbf, 2, 2);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(rgb[3 * p], c.r) << c.y << " " << c.u << " " << c.v;
            EXPECT_EQ(rgb[3 * p + 1], c.g);
            EXPECT_EQ(rgb[3 * p + 2], c.b);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgbf[3 * p + k], float(rgb[3 * p + k]));
        }
    }
}

TEST(ImageConversions, YuvAgainstOpenCvI420) {
    std::mt19937 rng(8);
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{1280, 720}, std::pair{6, 2}, std::pair{22, 4}}) {
        // Samples in the legal ranges (Y 16..235, U and V 16..240): below 16 OpenCV clamps Y
        // where the tables go on linearly.
        std::vector<std::uint8_t> src(std::size_t(w) * h * 3 / 2);
        // The first w × h bytes are Y and the rest chroma: % 220 yields 0 to 219, so at most 235,
        // and % 225 at most 240.
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = std::uint8_t(16 + rng() % (i < std::size_t(w) * h ? 220 : 225));
        std::vector<std::uint8_t> ours(std::size_t(w) * h * 3);
        std::vector<float> oursf(ours.size());
        sr::yuv420p_to_rgb888(src.data(), ours.data(), w, h);
        sr::yuv420p_to_rgbf(src.data(), oursf.data(), w, h);
        // Wraps the samples without a copy. OpenCV takes I420 as a single-channel image of h × 3 /
        // 2 rows, which needs an even height.
        const cv::Mat yuv(h * 3 / 2, w, CV_8UC1, src.data());
        cv::Mat ref;
        cv::cvtColor(yuv, ref, cv::COLOR_YUV2RGB_I420);
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(int(ours[i]) - int(ref.data[i])));
            ASSERT_EQ(oursf[i], float(ours[i]));
        }
        EXPECT_LE(worst, 2) << w << " x " << h;
    }
}

TEST(ImageConversions, RefusedSizesWriteNothing) {
    // The target is filled with 7 so that a write before one of the throws is seen afterwards.
    std::vector<std::uint8_t> src(64, 100), dst(3 * 64, 7);
    // One U and one V sample serve a block of 2 × 2 pixels, so an odd width, here 3, or an odd
    // height, 5 in the next call, is refused.
    EXPECT_THROW(sr::yuv420p_to_rgb888(src.data(), dst.data(), 3, 2), std::invalid_argument);
    EXPECT_THROW(sr::yuv420p_to_rgb888(src.data(), dst.data(), 4, 5), std::invalid_argument);
    EXPECT_THROW(sr::yuv420p_to_rgb888(nullptr, dst.data(), 4, 4), std::invalid_argument);
    EXPECT_THROW(sr::yuv420p_to_rgbf(src.data(), nullptr, 4, 4), std::invalid_argument);
    EXPECT_THROW(sr::uint8_to_rgbf(nullptr, nullptr, 4, 4), std::invalid_argument);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t v) { return v == 7; }));

    std::vector<float> rgb(3 * 6);
    const std::uint8_t grey[6] = {0, 1, 2, 253, 254, 255};
    // The odd width is accepted here, as grey input has no subsampled chroma.
    sr::uint8_to_rgbf(grey, rgb.data(), 3, 2);
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * i + c], float(grey[i]));
}

TEST(ImageConversions, HorizontalGradient) {
    const std::uint8_t row[3] = {10, 20, 40};
    const auto g = sr::gradX(sr::Image<const std::uint8_t>(3, 1, row));
    EXPECT_EQ(g(0, 0), 0);
    // Right minus left without halving: 40 − 10 = 30. The two ends lack a neighbour and give 0.
    EXPECT_EQ(g(1, 0), 30);
    EXPECT_EQ(g(2, 0), 0);

    // Generic sizes against cv::filter2D with (−1, 0, 1) into 16-bit signed, inner columns.
    std::mt19937 rng(3);
    for (const auto& [w, h] : {std::pair{37, 11}, std::pair{640, 401}}) {
        sr::Image<std::uint8_t> img(w, h);
        for (std::size_t i = 0; i < img.pixelCount(); ++i) img.data[i] = std::uint8_t(rng());
        const auto ours = sr::gradX(img);
        cv::Mat ref;
        // filter2D correlates, it does not flip the kernel, so (−1, 0, 1) is right minus left.
        // Differences reach ±255 and need the signed 16-bit output.
        cv::filter2D(cv::Mat(h, w, CV_8UC1, img.data.get()), ref, CV_16S, cv::Mat(cv::Matx13f(-1, 0, 1)));
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(ours(0, y), 0);
            EXPECT_EQ(ours(w - 1, y), 0);
            for (int x = 1; x < w - 1; ++x) ASSERT_EQ(ours(x, y), ref.at<std::int16_t>(y, x)) << x << " " << y;
        }
    }
    // The fisheye sizes run over the image as one row: the ends of the inner rows differ across
    // the row boundary.
    for (const int h : {400, 480}) {
        sr::Image<std::uint8_t> img(640, h);
        for (std::size_t i = 0; i < img.pixelCount(); ++i) img.data[i] = std::uint8_t(rng());
        const auto g2 = sr::gradX(img);
        const std::size_t n = img.pixelCount();
        EXPECT_EQ(g2.data[0], 0);
        EXPECT_EQ(g2.data[n - 1], 0);
        for (std::size_t k = 1; k + 1 < n; ++k)
            ASSERT_EQ(g2.data[k], int(img.data[k + 1]) - int(img.data[k - 1])) << k;
        // Index 640 has its left neighbour at 639, the last pixel of row 0.
        EXPECT_EQ(g2(0, 1), int(img(1, 1)) - int(img(639, 0)));
    }
    // The size is valid but the pixel pointer is null.
    EXPECT_THROW(sr::gradX(sr::Image<const std::uint8_t>(4, 4, std::shared_ptr<const std::uint8_t[]>())),
                 std::invalid_argument);
}

TEST(ImageConversions, TwoAxisGradientKeepsTheLow16Bits) {
    sr::Image<std::uint16_t> img = sr::Image<std::uint16_t>::filled(5, 4, 1000);
    img(1, 1) = 65535;  // left of (2, 1)
    img(3, 1) = 0;      // right of (2, 1)
    img(2, 2) = 40000;  // below (2, 1)
    img(2, 0) = 10;     // above (2, 1)
    const auto g = sr::gradXY(img);
    EXPECT_EQ(g.at(2, 1, 0), 1) << "0 − 65535 wraps to 1";
    EXPECT_EQ(g.at(2, 1, 1), std::int16_t(std::uint16_t(40000 - 10))) << "39990 wraps to −25546";
    EXPECT_EQ(g.at(2, 1, 1), -25546);
    // Pixel (2, 2) is also the right neighbour of (1, 2): 40000 − 1000 = 39000, which wraps to
    // −26536.
    EXPECT_EQ(g.at(1, 2, 0), std::int16_t(std::uint16_t(40000 - 1000)));
    // The top row has horizontal neighbours, yet stays 0: at (1, 0) the difference would have been
    // 10 − 1000 = −990.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(g.at(x, 0, 0), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(g.at(4, y, 1), 0);
    // With two rows each pixel lies on the border, so the whole result must be 0.
    const auto flat = sr::gradXY(sr::Image<std::uint16_t>::filled(6, 2, 9));
    for (std::size_t i = 0; i < flat.pixelCount() * 2; ++i) EXPECT_EQ(flat.data[i], 0);
}

}  // namespace
