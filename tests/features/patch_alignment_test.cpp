// Patch alignment against known sub-pixel shifts of a rendered texture, cross-checked with
// OpenCV's pyramidal Lucas-Kanade at one level.
#include "features_test_support.h"

#include "slam/features/patch_alignment.h"

#include <gtest/gtest.h>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <vector>

namespace {

using namespace features_test;

// A smooth texture of blobs and ripples, rendered with its content moved by (dx, dy) pixels and
// lifted by `offset` grey levels: what sits at q in the unshifted image sits at q + (dx, dy).
cv::Mat texture(double dx, double dy, double offset = 0.0, int size = 64) {
    struct Blob {
        double x, y, sigma, amplitude;
    };
    static const std::vector<Blob> blobs = {{20.3, 24.1, 2.2, 90},  {31.7, 30.2, 3.1, -70}, {36.2, 22.8, 1.8, 80},
                                            {26.5, 37.4, 2.6, 60},  {40.1, 39.3, 3.4, -50}, {30.0, 44.0, 2.0, 70},
                                            {45.5, 28.5, 2.4, -60}, {18.0, 40.0, 3.0, 50}};
    cv::Mat m(size, size, CV_8UC1);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const double x = c - dx, y = r - dy;
            double v = 120.0 + offset + 12.0 * std::sin(0.31 * x + 0.17 * y) + 9.0 * std::cos(0.23 * y - 0.41 * x);
            for (const Blob& b : blobs)
                v += b.amplitude * std::exp(-((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (2 * b.sigma * b.sigma));
            m.at<std::uint8_t>(r, c) = cv::saturate_cast<std::uint8_t>(std::lround(v));
        }
    return m;
}

cv::Point2f opencv_lk(const cv::Mat& reference, const cv::Mat& target, cv::Point2f at, cv::Point2f start) {
    std::vector<cv::Point2f> from{at}, to{start};
    std::vector<unsigned char> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(reference, target, from, to, status, error, cv::Size(8, 8), 0,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    EXPECT_EQ(status.at(0), 1);
    return to.at(0);
}

TEST(PatchAlignment, FindsKnownShiftsAsOpenCvDoes) {
    const cv::Mat reference = texture(0.0, 0.0);
    const fqMat ref = to_fq(reference);
    // Each feature starts where a detector would put it, on the nearest whole pixel, or (last rows)
    // at its position in the reference image.
    struct Case {
        double dx, dy;
        bool from_reference;
    };
    const Case cases[] = {{0.0, 0.0, false},  {0.25, 0.0, false},  {0.0, -0.5, false}, {0.37, 0.81, false},
                          {-0.43, 0.12, false}, {-1.2, 0.6, false}, {1.5, -1.5, false}, {0.7, -0.3, true},
                          {-1.1, -0.9, true}};
    const cv::Point2f features[] = {{31.0f, 30.0f}, {26.4f, 33.7f}, {35.6f, 26.2f}};
    for (const Case& c : cases) {
        const cv::Mat shifted = texture(c.dx, c.dy);
        const fqMat target = to_fq(shifted);
        for (const cv::Point2f& q : features) {
            SCOPED_TRACE(::testing::Message() << "shift (" << c.dx << ", " << c.dy << ") at (" << q.x << ", " << q.y << ")");
            const Eigen::Vector2f truth(q.x + float(c.dx), q.y + float(c.dy));
            Eigen::Vector2f p = c.from_reference ? Eigen::Vector2f(q.x, q.y)
                                                 : Eigen::Vector2f(std::round(truth.x()), std::round(truth.y()));
            const cv::Point2f cv_p = opencv_lk(reference, shifted, q, cv::Point2f(p.x(), p.y()));
            ASSERT_TRUE(w::align_patch(ref, Eigen::Vector2f(q.x, q.y), target, p));
            EXPECT_NEAR(p.x(), truth.x(), 0.04);
            EXPECT_NEAR(p.y(), truth.y(), 0.04);
            // OpenCV's fixed-point Scharr gradients put it up to 0.05 px from the truth itself.
            EXPECT_NEAR(p.x(), cv_p.x, 0.06);
            EXPECT_NEAR(p.y(), cv_p.y, 0.06);
        }
    }
}

TEST(PatchAlignment, BrightnessOffsetDoesNotMoveTheMatch) {
    const fqMat ref = to_fq(texture(0.0, 0.0));
    const fqMat target = to_fq(texture(0.3, -0.2, 25.0));
    Eigen::Vector2f p(31.0f, 30.0f);
    ASSERT_TRUE(w::align_patch(ref, Eigen::Vector2f(31.0f, 30.0f), target, p));
    EXPECT_NEAR(p.x(), 31.3f, 0.03);
    EXPECT_NEAR(p.y(), 29.8f, 0.03);
}

TEST(PatchAlignment, RefusesWhatItCannotAlign) {
    const cv::Mat reference = texture(0.0, 0.0);
    const fqMat ref = to_fq(reference);
    const fqMat target = to_fq(texture(0.2, 0.1));
    cv::Mat edge(64, 64, CV_8UC1, cv::Scalar(40));
    edge.colRange(32, 64).setTo(200);  // texture across, none along: the aperture problem
    struct Case {
        const char* what;
        fqMat reference, target;
        Eigen::Vector2f at, start;
    };
    const Case cases[] = {
        {"flat template", to_fq(cv::Mat(64, 64, CV_8UC1, cv::Scalar(90))), target, {31, 30}, {31, 30}},
        {"straight edge", to_fq(edge), to_fq(edge), {32, 30}, {32, 31}},
        {"template at the border", ref, target, {3.5f, 30}, {3.5f, 30}},
        {"target at the border", ref, target, {31, 30}, {60.8f, 30}},
        {"another structure", ref, to_fq(texture(3.0, 0.0)), {31, 30}, {31, 30}},
        {"non-finite start", ref, target, {31, 30}, {NAN, 30}},
        {"no pixels", ref, fqMat(), {31, 30}, {31, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eigen::Vector2f p = c.start;
        EXPECT_FALSE(w::align_patch(c.reference, c.at, c.target, p));
        if (p.allFinite()) EXPECT_EQ(p, c.start);
    }
}

}  // namespace
