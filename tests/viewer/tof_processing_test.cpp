/*
 * Checks the two depth conversions on their own, without a camera or model: raw millimetres to
 * float metres, and metres to colours picked from the depth table between a minimum and a maximum.
 */
#include "viewer/src/tof_processing.h"

#include "viewer/src/colour_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// OpenCV stores a pixel as blue, green, red, so the table's channels are reversed.
cv::Vec3b tableBgr(int entry) {
    const viewer::Rgb& e = viewer::depthColourTable[entry];
    return cv::Vec3b(e.b, e.g, e.r);
}

TEST(TofProcessing, MillimetresBecomeMetres) {
    const std::vector<std::uint16_t> mm{0, 1, 1234, 65535};
    std::vector<float> m(mm.size());
    // The input is passed as bytes, but the count is in pixels. 65535 shows that values are read
    // as unsigned.
    tofMillimetresToMetres(reinterpret_cast<const unsigned char*>(mm.data()), mm.size(), m.data());
    EXPECT_FLOAT_EQ(m[0], 0.0f);
    EXPECT_FLOAT_EQ(m[1], 0.001f);
    EXPECT_FLOAT_EQ(m[2], 1.234f);
    EXPECT_FLOAT_EQ(m[3], 65.535f);
}

TEST(TofProcessing, ColourEntriesBetweenMinimumAndMaximum) {
    struct Case {
        float metres;
        int entry;
    };
    // min 0.5 m, max 2.5 m: 1.5 m is 127.5, rounded to the even 128; invalid (<= 0.1 m), too near
    // and beyond 9.5 m all take entry 0; at and beyond the maximum entry 255.
    const Case cases[] = {{1.5f, 128}, {0.05f, 0}, {0.1f, 0}, {0.4f, 0}, {0.5f, 0}, {9.6f, 0},
                          {2.5f, 255}, {9.0f, 255}, {0.0f, 0}, {1.0f, 64}};
    cv::Mat depth(1, static_cast<int>(std::size(cases)), CV_32FC1);
    for (std::size_t i = 0; i < std::size(cases); ++i) depth.at<float>(0, static_cast<int>(i)) = cases[i].metres;
    const cv::Mat bgr = tofColorize(depth, 0.5, 2.5);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bgr.at<cv::Vec3b>(0, static_cast<int>(i)), tableBgr(cases[i].entry)) << cases[i].metres << " m";
}

// A range of zero width would divide by zero. Every pixel takes entry 0 instead, even the 4 m one
// that lies beyond the maximum.
TEST(TofProcessing, EqualMinimumAndMaximumGiveEntryZero) {
    cv::Mat depth(2, 3, CV_32FC1, cv::Scalar(1.0f));
    depth.at<float>(1, 2) = 4.0f;
    const cv::Mat bgr = tofColorize(depth, 1.0, 1.0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bgr.at<cv::Vec3b>(r, c), tableBgr(0));
}

}  // namespace
