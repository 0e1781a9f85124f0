// The two sub-pixel positions: the second-derivative step and the intensity centroid.
#include "features_test_support.h"

#include "slam/features/corner_subpixel.h"

#include <gtest/gtest.h>

namespace {

using namespace features_test;

TEST(SubpixelRefinement, StepFromTheNeighbourhood) {
    // Values around (5, 5): dyy = 20 + 10 - 2 * 40 = -50, dxx = 30 + 36 - 80 = -14,
    // g = (1 - 2 - 3 + 4) / 4 = 0; x' = 5 + (-14) / 100, y' = 5.
    cv::Mat m(11, 11, CV_8UC1, cv::Scalar(0));
    m.at<std::uint8_t>(5, 5) = 40;
    m.at<std::uint8_t>(6, 5) = 20;
    m.at<std::uint8_t>(4, 5) = 10;
    m.at<std::uint8_t>(5, 6) = 30;
    m.at<std::uint8_t>(5, 4) = 36;
    m.at<std::uint8_t>(6, 4) = 1;
    m.at<std::uint8_t>(6, 6) = 2;
    m.at<std::uint8_t>(4, 4) = 3;
    m.at<std::uint8_t>(4, 6) = 4;
    const Eigen::Vector2f p = subpixel_refinement(to_fq(m), 5, 5);
    EXPECT_FLOAT_EQ(p.x(), 5.0f - 14.0f / 100.0f);
    EXPECT_FLOAT_EQ(p.y(), 5.0f);

    // A flat neighbourhood (dyy = 0) and a step longer than half a pixel keep the point.
    const cv::Mat flat(11, 11, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(subpixel_refinement(to_fq(flat), 5, 5), Eigen::Vector2f(5, 5));
    cv::Mat far = m.clone();
    far.at<std::uint8_t>(5, 4) = 200;
    EXPECT_EQ(subpixel_refinement(to_fq(far), 5, 5), Eigen::Vector2f(5, 5));
}

TEST(SubpixelRefinement, PointsAtTheBorderAreNotRead) {
    const cv::Mat m = noise_image(8, 6, 1);
    const fqMat image = to_fq(m);  // exact-size buffer: a read outside is caught
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {0, 3}, {3, 0}, {7, 3}, {3, 5}, {-4, 2}, {100, 2}, {2, 100}})
        EXPECT_EQ(subpixel_refinement(image, x, y), Eigen::Vector2f(float(x), float(y)));
    EXPECT_EQ(subpixel_refinement(fqMat(), 3, 3), Eigen::Vector2f(3, 3));
}

TEST(SubpixelCentroid, IntensityCentroidInsideTheImage) {
    cv::Mat m(10, 10, CV_8UC1, cv::Scalar(0));
    m.at<std::uint8_t>(1, 0) = 30;
    m.at<std::uint8_t>(2, 2) = 10;
    Eigen::Vector2f p;
    const Captured cap = capture(fq::log::WARNING, [&] { p = subpixel_refinement_(to_fq(m), {1, 1}); });
    EXPECT_FLOAT_EQ(p.x(), 20.0f / 40.0f);
    EXPECT_FLOAT_EQ(p.y(), 50.0f / 40.0f);
    EXPECT_EQ(cap.out, " findSubpixelCentroid 1 1 / 10,10 --->  result : 0.5 1.25\n");
    // No intensity in the window: the point itself.
    const cv::Mat black(10, 10, CV_8UC1, cv::Scalar(0));
    capture(fq::log::WARNING, [&] { p = subpixel_refinement_(to_fq(black), {9, 9}); });
    EXPECT_EQ(p, Eigen::Vector2f(9, 9));
}

}  // namespace
