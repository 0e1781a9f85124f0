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

// A smooth texture of blobs and ripples at a point of its plane.
double texture_value(double x, double y) {
    struct Blob {
        double x, y, sigma, amplitude;
    };
    static const std::vector<Blob> blobs = {{20.3, 24.1, 2.2, 90},  {31.7, 30.2, 3.1, -70}, {36.2, 22.8, 1.8, 80},
                                            {26.5, 37.4, 2.6, 60},  {40.1, 39.3, 3.4, -50}, {30.0, 44.0, 2.0, 70},
                                            {45.5, 28.5, 2.4, -60}, {18.0, 40.0, 3.0, 50}};
    double v = 120.0 + 12.0 * std::sin(0.31 * x + 0.17 * y) + 9.0 * std::cos(0.23 * y - 0.41 * x);
    for (const Blob& b : blobs)
        v += b.amplitude * std::exp(-((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (2 * b.sigma * b.sigma));
    return v;
}

// The texture seen through `plane_of`, which gives for each pixel (column, row) the texture point
// it shows, lifted by `offset` grey levels.
template <typename Map>
cv::Mat render(Map plane_of, double offset = 0.0, int size = 64) {
    cv::Mat m(size, size, CV_8UC1);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const Eigen::Vector2d q = plane_of(Eigen::Vector2d(c, r));
            m.at<std::uint8_t>(r, c) = cv::saturate_cast<std::uint8_t>(std::lround(texture_value(q.x(), q.y()) + offset));
        }
    return m;
}

// The texture with its content moved by (dx, dy) pixels: what sits at q unshifted sits at
// q + (dx, dy).
cv::Mat texture(double dx, double dy, double offset = 0.0) {
    return render([&](const Eigen::Vector2d& p) { return Eigen::Vector2d(p.x() - dx, p.y() - dy); }, offset);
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
        if (p.allFinite()) {
            EXPECT_EQ(p, c.start);
        }
    }
}

TEST(PatchAlignment, WarpedTemplateFollowsAnotherView) {
    // The second view turns the surface by 25 degrees and enlarges it by 1.3 about the feature
    // at q, which lands at q + t: target offset d shows the reference at q + M d.
    const Eigen::Vector2f q(31.0f, 30.0f), t(0.4f, -0.3f);
    const double angle = 25.0 * M_PI / 180.0;
    Eigen::Matrix2d frame_from_reference;
    frame_from_reference << std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle);
    frame_from_reference *= 1.3;
    const Eigen::Matrix2d M = frame_from_reference.inverse();
    const Eigen::Vector2d qd = q.cast<double>(), landed = (q + t).cast<double>();
    const fqMat ref = to_fq(texture(0.0, 0.0));
    const fqMat target = to_fq(render([&](const Eigen::Vector2d& p) { return Eigen::Vector2d(qd + M * (p - landed)); }));

    Eigen::Vector2f warped(31.0f, 30.0f);
    ASSERT_TRUE(w::align_patch(ref, q, M.cast<float>(), target, warped));
    EXPECT_NEAR(warped.x(), q.x() + t.x(), 0.04);
    EXPECT_NEAR(warped.y(), q.y() + t.y(), 0.04);
    // The same patch unwarped matches worse, or not at all.
    Eigen::Vector2f plain(31.0f, 30.0f);
    if (w::align_patch(ref, q, target, plain)) {
        EXPECT_GT((plain - (q + t)).norm(), 0.1f);
    }
    // The identity warp is the plain alignment.
    Eigen::Vector2f a(31.0f, 30.0f), b(31.0f, 30.0f);
    const fqMat shifted = to_fq(texture(0.3, 0.2));
    ASSERT_TRUE(w::align_patch(ref, q, shifted, a));
    ASSERT_TRUE(w::align_patch(ref, q, Eigen::Matrix2f::Identity(), shifted, b));
    EXPECT_EQ(a, b);
}

TEST(PatchAlignment, CorrelationBoundRefusesAnOccludedPatch) {
    const fqMat ref = to_fq(texture(0.0, 0.0));
    cv::Mat occluded = texture(0.3, 0.2);
    occluded(cv::Rect(31, 20, 20, 20)).setTo(200);  // a near object covers the right half of the feature
    w::PatchAlignment bounded;
    bounded.min_correlation = 0.8f;
    const Eigen::Vector2f start(31.0f, 30.0f);
    Eigen::Vector2f p = start;
    EXPECT_FALSE(w::align_patch(ref, start, to_fq(occluded), p, bounded));
    EXPECT_EQ(p, start);
    // The clean view passes the same bound.
    p = start;
    ASSERT_TRUE(w::align_patch(ref, start, to_fq(texture(0.3, 0.2)), p, bounded));
    EXPECT_NEAR(p.x(), 31.3f, 0.04);
    EXPECT_NEAR(p.y(), 30.2f, 0.04);
}

}  // namespace
