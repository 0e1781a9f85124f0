#include "slam/surface/image_unwarpper.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::shared_ptr<fq::CameraModel_<double>> model(fq::CameraModelTypeCodes::Type type, std::vector<double> values) {
    auto m = fq::createCameraModelNoCheck(type, std::span<const double>(values));
    EXPECT_TRUE(m);
    return m;
}

// Smooth enough that cv::remap's 1/32-pixel weights and its rounding stay within one grey level
// of the exact bilinear value that is truncated.
sr::Image<std::uint8_t> smoothRandom(int w, int h, unsigned seed) {
    cv::setRNGSeed(int(seed));
    cv::Mat small(h / 16 + 1, w / 16 + 1, CV_8UC1);
    cv::randu(small, 0, 256);
    cv::Mat big;
    cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    sr::Image<std::uint8_t> img(w, h);
    for (int y = 0; y < h; ++y) std::copy(big.ptr<std::uint8_t>(y), big.ptr<std::uint8_t>(y) + w, img.row(y));
    return img;
}

// A pinhole source with a power-of-two focal and integer principal point maps every output pixel
// exactly onto itself: each pixel is read with the weights (1, 0, 0, 0), and the one-pixel
// border falls outside the 0.001 margin.
TEST(ImageUnwarpper, PinholeSourceIsTheIdentity) {
    const int w = 96, h = 64;
    const sr::ImageUnwarpper u(model(fq::CameraModelTypeCodes::PINHOLE, {w, h, 64, 64, 40, 24}), -1);
    EXPECT_EQ(u.focal(), 64.0f);
    EXPECT_EQ(u.width(), w);
    EXPECT_EQ(u.height(), h);
    EXPECT_EQ(u.model()->fx(), 64.0f);
    EXPECT_EQ(u.model()->u0(), 40.0f);
    EXPECT_EQ(u.pixel(10, 20), Eigen::Vector2f(10, 20));
    EXPECT_EQ(u.pixel(0, 20), Eigen::Vector2f(-1, -1));
    EXPECT_EQ(u.pixel(w - 1, 20), Eigen::Vector2f(-1, -1));
    const sr::Image<std::uint8_t> in = smoothRandom(w, h, 1);
    const sr::Image<std::uint8_t> out = u.unwarp(in);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            ASSERT_EQ(out(x, y), border ? 0 : in(x, y)) << x << " " << y;
        }
}

// fy 2.5 % above fx: the focal starts at fx and takes three 1 % steps, each narrowed to float.
TEST(ImageUnwarpper, FocalSearchInOnePercentSteps) {
    const sr::ImageUnwarpper u(model(fq::CameraModelTypeCodes::PINHOLE, {200, 150, 100, 102.5, 99.5, 74.5}), 0);
    float expected = 100.0f;
    for (int i = 0; i < 3; ++i) expected = float(double(expected) * 1.01);
    EXPECT_EQ(u.focal(), expected);
    const sr::ImageUnwarpper given(model(fq::CameraModelTypeCodes::PINHOLE, {200, 150, 100, 102.5, 99.5, 74.5}), 80);
    EXPECT_EQ(given.focal(), 80.0f);
}

TEST(ImageUnwarpper, RefusesModelsWithoutAFocalAndWrongImages) {
    try {
        // Fisheye rays from a principal point far left of the image never land inside it.
        sr::ImageUnwarpper u(
            model(fq::CameraModelTypeCodes::KBCM, {64, 48, 40, 40, -1e4, 24, -0.0128, 0.0187, -0.0131, 0.0027}), -1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sr::ImageUnwarpper: no pinhole focal fits the fisheye image");
    }
    EXPECT_THROW(sr::ImageUnwarpper(nullptr, -1), std::invalid_argument);
    EXPECT_THROW(sr::ImageUnwarpper(model(fq::CameraModelTypeCodes::PINHOLE, {0, 48, 40, 40, 0, 24}), -1),
                 std::invalid_argument);
    const sr::ImageUnwarpper u(model(fq::CameraModelTypeCodes::PINHOLE, {64, 48, 40, 40, 32, 24}), -1);
    EXPECT_THROW(u.unwarp(sr::Image<std::uint8_t>(65, 48)), std::invalid_argument);
    EXPECT_THROW(u.unwarp(sr::Image<const std::uint8_t>()), std::invalid_argument);
    EXPECT_THROW(u.unwarp(sr::Image<const std::uint8_t>(64, 48, std::shared_ptr<const std::uint8_t[]>())),
                 std::invalid_argument);
}

// A Kannala-Brandt camera against OpenCV's fisheye rectification for the same pinhole: the
// source positions within 1e-3 px and the unwarped pixels within ±1 of cv::remap.
TEST(ImageUnwarpper, KannalaBrandtAgainstOpenCvFisheye) {
    const double fx = 461.6, fy = 460.3, u0 = 363.0, v0 = 248.1;
    const double k[4] = {-0.0128, 0.0187, -0.0131, 0.0027};
    const int w = 752, h = 480;
    const sr::ImageUnwarpper u(model(fq::CameraModelTypeCodes::KBCM, {w, h, fx, fy, u0, v0, k[0], k[1], k[2], k[3]}), -1);
    EXPECT_GE(u.focal(), float(std::min(fx, fy)) * 0.999f);

    const cv::Matx33d K(fx, 0, u0, 0, fy, v0, 0, 0, 1);
    const cv::Vec4d D(k[0], k[1], k[2], k[3]);
    const cv::Matx33d P(u.focal(), 0, float(u0), 0, u.focal(), float(v0), 0, 0, 1);
    cv::Mat mapx, mapy;
    cv::fisheye::initUndistortRectifyMap(K, D, cv::Matx33d::eye(), P, cv::Size(w, h), CV_32FC1, mapx, mapy);
    int valid = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Eigen::Vector2f p = u.pixel(x, y);
            if (p.x() < 0) continue;
            ++valid;
            ASSERT_NEAR(p.x(), mapx.at<float>(y, x), 1e-3f) << x << " " << y;
            ASSERT_NEAR(p.y(), mapy.at<float>(y, x), 1e-3f) << x << " " << y;
        }
    EXPECT_GT(valid, w * h * 9 / 10);

    const sr::Image<std::uint8_t> in = smoothRandom(w, h, 4);
    const sr::Image<std::uint8_t> out = u.unwarp(in);
    const cv::Mat src(h, w, CV_8UC1, in.data.get());
    cv::Mat ref;
    cv::remap(src, ref, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (u.pixel(x, y).x() < 0) {
                ASSERT_EQ(out(x, y), 0);
                continue;
            }
            ASSERT_NEAR(int(out(x, y)), int(ref.at<std::uint8_t>(y, x)), 1) << x << " " << y;
        }
}

}  // namespace
