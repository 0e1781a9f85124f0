// Disparity to depth: the depth formula, the smoothing rule against OpenCV's 3 × 3 box filter
// where every neighbour counts, the cases where it must not blend, and frames it must refuse.
#include "tests/support/log_capture.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_log.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

namespace wq::test {
namespace {

using FqSlam::stereo_depth;

std::shared_ptr<stereo_depth> disparityFrame(int width, int height, const std::vector<uint8_t>& disparity) {
    auto frame = std::make_shared<stereo_depth>();
    frame->width = static_cast<uint32_t>(width);
    frame->height = static_cast<uint32_t>(height);
    frame->data = FqSlam::copyToByteBuffer(disparity.data(), disparity.size());
    frame->dataSize = static_cast<uint32_t>(disparity.size());
    frame->kind = 0;
    return frame;
}

std::vector<float> depthOf(const stereo_depth& frame) {
    std::vector<float> depth(frame.dataSize / sizeof(float));
    std::memcpy(depth.data(), frame.data.get(), depth.size() * sizeof(float));
    return depth;
}

// Converts `disparity` (row by row) and returns the depth, checking the frame became a depth frame.
std::vector<float> convert(int width, int height, const std::vector<uint8_t>& disparity) {
    FqSlam::VSC vsc(true);
    auto frame = disparityFrame(width, height, disparity);
    vsc.convertDisparityToDepth(frame);
    EXPECT_EQ(frame->kind, 1u);
    EXPECT_EQ(frame->dataSize, 4u * width * height);
    return depthOf(*frame);
}

TEST(VscDisparity, UniformDisparityAndInvalidAreas) {
    EXPECT_EQ(convert(5, 4, std::vector<uint8_t>(20, 16)), std::vector<float>(20, 1.0f));
    EXPECT_EQ(convert(5, 4, std::vector<uint8_t>(20, 0)), std::vector<float>(20, 100.0f));
    // A lone valid pixel has too little support, and so do its invalid neighbours.
    std::vector<uint8_t> lone(25, 0);
    lone[12] = 16;
    EXPECT_EQ(convert(5, 5, lone), std::vector<float>(25, 100.0f));
}

TEST(VscDisparity, OnlyNeighboursOfAboutTheSameDepthAreAveraged) {
    // Two plateaus, 1.0 m (d = 16) in columns 0-1 and 0.5 m (d = 32) in columns 2-3: a box filter
    // would blend the edge; each pixel here keeps its plateau.
    std::vector<uint8_t> steps;
    for (int y = 0; y < 3; ++y) {
        steps.insert(steps.end(), {16, 16, 32, 32});
    }
    const std::vector<float> plateaus = {1, 1, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f};
    EXPECT_EQ(convert(4, 3, steps), plateaus);

    // A hole (d = 0) takes the mean of its valid neighbours; a pixel unlike all its neighbours
    // has only itself and becomes no depth.
    const std::vector<float> hole = convert(3, 3, {16, 16, 16, 16, 0, 16, 16, 16, 16});
    EXPECT_FLOAT_EQ(hole[4], 1.0f);
    const std::vector<float> spike = convert(3, 3, {32, 32, 32, 32, 16, 32, 32, 32, 32});
    EXPECT_EQ(spike[4], 100.0f);
    EXPECT_FLOAT_EQ(spike[0], 0.5f);
}

// Disparities of 100..255 give depths 0.063..0.16 m: all valid and within 0.1 m of each other, so
// every neighbour counts and the filter is OpenCV's normalised 3 × 3 box filter.
TEST(VscDisparity, AFieldWhereEveryNeighbourCountsMatchesOpenCvBoxFilter) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(100, 255);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {3, 2}, {37, 23}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::vector<uint8_t> disparity(static_cast<std::size_t>(width * height));
        for (uint8_t& d : disparity) {
            d = static_cast<uint8_t>(value(random));
        }
        cv::Mat d32;
        cv::Mat(height, width, CV_8U, disparity.data()).convertTo(d32, CV_32F);
        cv::Mat depth, expected;
        cv::divide(0.08 * 200.0, d32, depth);
        cv::boxFilter(depth, expected, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
        const std::vector<float> actual = convert(width, height, disparity);
        ASSERT_EQ(actual.size(), disparity.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                EXPECT_NEAR(actual[static_cast<std::size_t>(y * width + x)], expected.at<float>(y, x), 1e-6)
                    << "at " << x << ", " << y;
            }
        }
    }
}

TEST(VscDisparity, FramesThatAreNotWholeDisparityFramesStayUnchanged) {
    LogCapture logs(wq::vsc::log::getLogger());
    struct Row {
        const char* name;
        int width, height;
        uint32_t dataSize;
        uint32_t kind;
        bool withData;
    };
    const Row rows[] = {
        {"depth already", 4, 2, 8, 1, true},
        {"point cloud", 4, 2, 8, 2, true},
        {"no width", 0, 2, 8, 0, true},
        {"no height", 4, 0, 8, 0, true},
        {"short data", 4, 2, 7, 0, true},
        {"no data", 4, 2, 8, 0, false},
    };
    FqSlam::VSC vsc(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = disparityFrame(row.width, row.height, std::vector<uint8_t>(row.dataSize, 16));
        frame->kind = row.kind;
        if (!row.withData) {
            frame->data.reset();
        }
        const auto data = frame->data;
        logs.clear();
        vsc.convertDisparityToDepth(frame);
        EXPECT_EQ(frame->data, data);
        EXPECT_EQ(frame->dataSize, row.dataSize);
        EXPECT_EQ(frame->kind, row.kind);
        EXPECT_EQ(logs.countPrefix("convertDisparityToDepth: not a disparity frame"), 1);
    }
    // A converted frame is refused the second time.
    auto frame = disparityFrame(2, 2, {16, 16, 16, 16});
    vsc.convertDisparityToDepth(frame);
    const auto converted = frame->data;
    vsc.convertDisparityToDepth(frame);
    EXPECT_EQ(frame->data, converted);
    EXPECT_EQ(depthOf(*frame), std::vector<float>(4, 1.0f));
    vsc.convertDisparityToDepth(nullptr);
}

}  // namespace
}  // namespace wq::test
