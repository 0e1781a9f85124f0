/*
 * Tests the stereo picture functions on small matrices, without a camera or a model. Depth is
 * coloured between a near and a far end, with the far end from sgbmFarMetres handed to
 * sgbmColorize; holes are filled by sgbmFillHoles, and disparity has its own colouring. Most
 * results are compared with a second, slower computation written here from OpenCV calls and plain
 * loops. The random inputs use fixed seeds, so a failure can be repeated.
 */
#include "viewer/src/sgbm_processing.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Colours a single pixel with a near end of 0.1 m and a far end that depends on the width. Index 0
// selects the built-in ramp, not OpenCV's map number 0.
cv::Vec3b colourOf(std::uint16_t millimetres, int width, int colorIndex = 0) {
    cv::Mat depth(1, 1, CV_16UC1, cv::Scalar(millimetres));
    cv::Mat rgb;
    sgbmColorize(depth, 0.1, sgbmFarMetres(width, 8000), colorIndex, rgb);
    return rgb.at<cv::Vec3b>(0, 0);
}

TEST(SgbmProcessing, FarEndFollowsTheMaximalDistanceAndTheResolvableDepth) {
    // The smaller of two limits wins. At 640 px the formula below gives about 23 m, so the 8 m
    // setting holds; at 160 px it gives 5.76 m and takes over.
    EXPECT_DOUBLE_EQ(sgbmFarMetres(640, 8000), 8.0);
    // 160 px × 8 cm / (2 tan 48°), written out from the formula.
    EXPECT_NEAR(sgbmFarMetres(160, 8000), 160 * 0.08 / (2 * std::tan(48.0 * M_PI / 180.0)), 1e-6);
    EXPECT_NEAR(sgbmFarMetres(160, 8000), 5.7626, 1e-4);
    EXPECT_DOUBLE_EQ(sgbmFarMetres(1280, 3000), 3.0);
}

TEST(SgbmProcessing, BuiltInRampTable) {
    struct Case {
        int width;
        std::uint16_t mm;
        cv::Vec3b rgb;
    };
    const Case cases[] = {
        {640, 0, {0, 0, 0}},          {640, 100, {0, 0, 0}},    // at or below near: black
        {640, 4050, {127, 255, 127}}, {640, 8000, {127, 0, 0}}, // middle and far end
        {640, 8001, {0, 0, 0}},       {640, 65535, {0, 0, 0}},  // beyond far: black
        {160, 5800, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(colourOf(c.mm, c.width), c.rgb) << c.width << " px, " << c.mm << " mm";

    // Just above near the ramp starts dark blue.
    const cv::Vec3b nearBlue = colourOf(101, 640);
    // At 101 mm the fraction is 1 / 7900, so red and green are still 0 and blue is at about half.
    EXPECT_EQ(nearBlue[0], 0);
    EXPECT_EQ(nearBlue[1], 0);
    EXPECT_NEAR(nearBlue[2], 127, 1);
    // Together with the 5800 mm case in the table this brackets the 5.76 m far end of a 160 px
    // frame.
    EXPECT_NE(colourOf(5700, 160), cv::Vec3b(0, 0, 0));
}

TEST(SgbmProcessing, ColourMapsMatchOpenCvOnTheClampedGrey) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> mm(0, 12000);
    cv::Mat depth(37, 53, CV_16UC1);
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) depth.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(mm(rng));
    const double nearMm = 100, farMm = 8000;
    cv::Mat grey(depth.size(), CV_8UC1);
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            // With an OpenCV map, depths outside the range take the colour of the nearer end,
            // unlike the black of the built-in ramp: 0 becomes 100 and grey 0, and 12000 becomes
            // 8000 and grey 255. The cast below cuts the fraction, so 4050 gives 127.
            const double v = std::clamp<double>(depth.at<std::uint16_t>(r, c), nearMm, farMm);
            grey.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>((v - nearMm) / (farMm - nearMm) * 255);
        }
    for (int map : {cv::COLORMAP_JET, cv::COLORMAP_CIVIDIS, cv::COLORMAP_BONE}) {
        cv::Mat bgr, expected, rgb;
        cv::applyColorMap(grey, bgr, map);
        cv::cvtColor(bgr, expected, cv::COLOR_BGR2RGB);
        sgbmColorize(depth, 0.1, 8.0, map, rgb);
        EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0) << "map " << map;
    }
}

TEST(SgbmProcessing, UnknownColourMapAndEmptyRangeStaySafe) {
    cv::Mat depth(2, 2, CV_16UC1, cv::Scalar(4050));
    cv::Mat rgb;
    sgbmColorize(depth, 0.1, 8.0, 99, rgb);  // no OpenCV map 99: the built-in ramp
    EXPECT_EQ(rgb.at<cv::Vec3b>(1, 1), cv::Vec3b(127, 255, 127));
    // Near and far coincide at 8 m and the depth of 4050 mm lies below them, so the ramp paints
    // black. The reshape is needed because countNonZero takes a single channel.
    sgbmColorize(depth, 8.0, 8.0, 0, rgb);
    EXPECT_EQ(cv::countNonZero(rgb.reshape(1)), 0);
    sgbmColorize(depth, 8.0, 8.0, cv::COLORMAP_JET, rgb);  // grey 0 everywhere: no division by zero
    EXPECT_EQ(rgb.size(), depth.size());
}

// The hole filling written out from its definition: a 16-bit mask closed by OpenCV, then the upper
// median of the window's valid values by std::nth_element.
cv::Mat referenceFill(const cv::Mat& depth, int h, std::uint16_t lo, std::uint16_t hi) {
    cv::Mat valid(depth.size(), CV_16UC1);
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            const auto v = depth.at<std::uint16_t>(r, c);
            valid.at<std::uint16_t>(r, c) = (v >= lo && v <= hi) ? 0xFFFF : 0;
        }
    // The closing element grows with h: h = 1 gives k = 1 and a 3 × 3 ellipse, h = 5 gives k = 3
    // and 7 × 7. It is applied with two iterations, so gaps wider than one element can close too.
    const int k = (h + 1) / 2;
    cv::Mat closed;
    cv::morphologyEx(valid, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * k + 1, 2 * k + 1)), cv::Point(-1, -1), 2);
    // A hole is an invalid pixel that the closing covered; invalid areas too large to close keep
    // their values.
    cv::Mat holes = closed & ~valid;
    cv::Mat out = depth.clone();
    for (int r = 0; r < depth.rows; ++r)
        for (int c = 0; c < depth.cols; ++c) {
            if (!holes.at<std::uint16_t>(r, c)) continue;
            std::vector<std::uint16_t> values;
            // The window is half-open, from -h to h - 1, so it leans to the upper left: h = 1
            // covers the 2 × 2 pixels at offsets -1 and 0. Values are read from depth and not from
            // out, so one filled pixel does not influence the next.
            for (int dr = -h; dr < h; ++dr)
                for (int dc = -h; dc < h; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if (rr < 0 || cc < 0 || rr >= depth.rows || cc >= depth.cols) continue;
                    if (valid.at<std::uint16_t>(rr, cc)) values.push_back(depth.at<std::uint16_t>(rr, cc));
                }
            if (values.empty()) continue;
            // For an even count this picks the upper of the two middle values: of 1, 2, 3 and 4 it
            // takes index 2, the value 3. An average would invent a depth that was not measured.
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            out.at<std::uint16_t>(r, c) = values[values.size() / 2];
        }
    return out;
}

TEST(SgbmProcessing, HoleFillingMatchesTheReferenceOnRandomMaps) {
    std::mt19937 rng(11);
    for (int h : {1, 2, 3, 5}) {
        for (int trial = 0; trial < 3; ++trial) {
            cv::Mat depth(48, 64, CV_16UC1);
            std::uniform_int_distribution<int> mm(300, 9000), pick(0, 99);
            for (int r = 0; r < depth.rows; ++r)
                for (int c = 0; c < depth.cols; ++c) {
                    // Of a hundred draws about ten become 0, four become 150 and three become
                    // 12000, all outside the valid 200 to 10000, and the rest are valid.
                    const int p = pick(rng);
                    // holes of both kinds: zero, below the minimum and above the maximum
                    depth.at<std::uint16_t>(r, c) =
                        static_cast<std::uint16_t>(p < 10 ? 0 : p < 14 ? 150 : p < 17 ? 12000 : mm(rng));
                }
            // a few larger holes
            cv::rectangle(depth, cv::Rect(10 + trial, 5, 3, 4), cv::Scalar(0), cv::FILLED);
            cv::rectangle(depth, cv::Rect(40, 30 - trial, 6, 2), cv::Scalar(0), cv::FILLED);
            const cv::Mat got = sgbmFillHoles(depth, h, 200, 10000);
            const cv::Mat want = referenceFill(depth, h, 200, 10000);
            ASSERT_EQ(got.type(), CV_16UC1);
            EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "h " << h << " trial " << trial;
            // Without this, two functions that both return their input would pass the comparison
            // above.
            EXPECT_GT(cv::norm(got, depth, cv::NORM_INF), 0) << "nothing was filled";
        }
    }
}

TEST(SgbmProcessing, HoleWithoutValidNeighboursKeepsItsValue) {
    cv::Mat depth(12, 12, CV_16UC1, cv::Scalar(1000));
    depth.at<std::uint16_t>(2, 2) = 3000;
    cv::rectangle(depth, cv::Rect(5, 5, 2, 2), cv::Scalar(7), cv::FILLED);
    const cv::Mat filled = sgbmFillHoles(depth, 1, 200, 10000);
    // With h = 1 the window is the pixel and its upper-left neighbours: (6, 6) sees only holes.
    EXPECT_EQ(filled.at<std::uint16_t>(6, 6), 7);
    // The window of (5, 5) holds three valid neighbours of 1000 besides the hole itself, so their
    // median replaces the 7.
    EXPECT_EQ(filled.at<std::uint16_t>(5, 5), 1000);
    EXPECT_EQ(filled.at<std::uint16_t>(2, 2), 3000);  // valid pixels are never touched
}

TEST(SgbmProcessing, ZeroHalfWidthLeavesTheFrameItself) {
    cv::Mat depth(4, 4, CV_16UC1, cv::Scalar(0));
    const cv::Mat same = sgbmFillHoles(depth, 0, 200, 10000);
    // Equal data pointers show that the input matrix is handed back without a copy.
    EXPECT_EQ(same.data, depth.data);
}

TEST(SgbmProcessing, DisparityIsScaledSaturatedAndColouredWithJet) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 255), pick(0, 9);
    cv::Mat disparity(30, 40, CV_8UC1);
    for (int r = 0; r < disparity.rows; ++r)
        for (int c = 0; c < disparity.cols; ++c)
            disparity.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>(pick(rng) < 3 ? 0 : value(rng));
    // The reference scales by 2.5 and stops at 255: 103 gives 257.5 and is cut to 255. lrint
    // rounds halves to the even number by default, so 1 gives 2.5 and then 2, while 3 gives 7.5
    // and then 8.
    cv::Mat scaled(disparity.size(), CV_8UC1);
    for (int r = 0; r < disparity.rows; ++r)
        for (int c = 0; c < disparity.cols; ++c)
            scaled.at<std::uint8_t>(r, c) =
                static_cast<std::uint8_t>(std::min<long>(255, std::lrint(disparity.at<std::uint8_t>(r, c) * 2.5)));
    cv::Mat bgr, jet;
    cv::applyColorMap(scaled, bgr, cv::COLORMAP_JET);
    cv::cvtColor(bgr, jet, cv::COLOR_BGR2RGB);

    cv::Mat rgb;
    sgbmColorizeDisparity(disparity, false, rgb);
    EXPECT_EQ(cv::norm(rgb, jet, cv::NORM_INF), 0);

    cv::Mat median;
    // The blurred copy serves as a mask only. A pixel turns black where the median of its 3 × 3
    // neighbourhood is 0, and the others keep the colour of their unblurred value.
    cv::medianBlur(scaled, median, 3);
    cv::Mat masked = jet.clone();
    masked.setTo(cv::Scalar::all(0), median == 0);
    // Makes sure the mask covers something, or the masked and unmasked pictures would be the same.
    ASSERT_GT(cv::countNonZero(median == 0), 0);
    sgbmColorizeDisparity(disparity, true, rgb);
    EXPECT_EQ(cv::norm(rgb, masked, cv::NORM_INF), 0);
}

}  // namespace
