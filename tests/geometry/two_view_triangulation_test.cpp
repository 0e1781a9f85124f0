// Two-view triangulation: the three methods on exact pinhole pairs, the mid-point against OpenCV's
// linear triangulation, and the baseline and error bounds of the verifying variants.
#include "slam/geometry/point_refinement.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace geotest;

// OpenCV's world-to-camera projection matrix K·[Rᵀ | −Rᵀt] of a camera-to-world pose.
cv::Mat projection_matrix(const fq::Transform_<double>& T) {
    Eigen::Matrix3d K;
    // Entries 2 and 3 scale and 4 and 5 shift, as in pinhole_pixel, so OpenCV works with the same
    // camera as the fixtures.
    K << kPinholeValues[2], 0, kPinholeValues[4], 0, kPinholeValues[3], kPinholeValues[5], 0, 0, 1;
    Eigen::Matrix<double, 3, 4> P;
    P.leftCols<3>() = T.R.transpose();
    P.col(3) = -T.R.transpose() * T.t;
    // Eigen evaluates a matrix product into a temporary before assigning, so P may stand on both
    // sides.
    P = K * P;
    cv::Mat m;
    cv::eigen2cv(P, m);
    return m;
}

// Solves for one homogeneous point, from one 2×1 column per view, and divides by its fourth
// coordinate. The inputs must stay double: OpenCV gives the result the type of the points, and
// at<double> reads it unchecked in release builds.
Eigen::Vector3d cv_triangulate(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2,
                               const Eigen::Vector2d& u1, const Eigen::Vector2d& u2) {
    cv::Mat x1 = (cv::Mat_<double>(2, 1) << u1.x(), u1.y());
    cv::Mat x2 = (cv::Mat_<double>(2, 1) << u2.x(), u2.y());
    cv::Mat X;
    cv::triangulatePoints(projection_matrix(T1), projection_matrix(T2), x1, x2, X);
    return Eigen::Vector3d(X.at<double>(0), X.at<double>(1), X.at<double>(2)) / X.at<double>(3);
}

// A random rig whose two CameraPoses are built from the address of its own camera member. Members
// initialise in declaration order, so camera and poses must stay above c1 and c2. A copied Scene
// would hold CameraPoses built on the source's camera.
struct Scene {
    UCM camera = pinhole();
    PosePair poses;
    CameraPose c1, c2;

    explicit Scene(std::mt19937& rng) : poses(random_pose_pair(rng)), c1(poses.T1, &camera), c2(poses.T2, &camera) {}
    Eigen::Vector3d point(std::mt19937& rng) const {
        return point_seen_by_both(rng, poses, c1, c2);
    }
    Eigen::Vector2d pixel(const CameraPose& c, const Eigen::Vector3d& X) const {
        Eigen::Vector2d px;
        project(c, X, px);
        return px;
    }
};

TEST(TwoViewTriangulation, ExactPairsAllMethodsAndOpenCv) {
    // The fixed seed repeats the scenes on one toolchain; the distributions' algorithms and the
    // order of argument evaluation are left to the implementation, so another compiler may draw
    // different ones.
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        const Scene s(rng);
        const Eigen::Vector3d X = s.point(rng);
        const Eigen::Vector2d u1 = s.pixel(s.c1, X), u2 = s.pixel(s.c2, X);
        Eigen::Vector3d a, b, c, d;
        ASSERT_TRUE(triangule(s.c1, s.c2, u1, u2, a));
        ASSERT_TRUE(triangule_irmp(s.c1, s.c2, u1, u2, b));
        const double rating = rated_triangule(s.c1, s.c2, u1, u2, c);
        // The bound is on the squared error, so 1e-12 allows 1e-6 in each image.
        ASSERT_TRUE(triangule_and_test(s.c1, s.c2, u1, u2, d, 1e-12));
        EXPECT_LT((a - X).norm(), 1e-9);
        EXPECT_LT((b - X).norm(), 1e-9);
        EXPECT_LT((c - X).norm(), 1e-9);
        // Exact equality on purpose: the verifying variant must hand out the very point triangule
        // computes.
        EXPECT_EQ(d, a);
        EXPECT_LT(rating, 1e-9);
        EXPECT_LT((cv_triangulate(s.poses.T1, s.poses.T2, u1, u2) - a).norm(), 1e-9);
    }
}

TEST(TwoViewTriangulation, NoisyPairsAgreeWithOpenCv) {
    std::mt19937 rng(12);
    std::normal_distribution<double> noise(0, 0.5);
    for (int i = 0; i < 200; ++i) {
        const Scene s(rng);
        const Eigen::Vector3d X = s.point(rng);
        const Eigen::Vector2d u1 = s.pixel(s.c1, X) + Eigen::Vector2d(noise(rng), noise(rng));
        const Eigen::Vector2d u2 = s.pixel(s.c2, X) + Eigen::Vector2d(noise(rng), noise(rng));
        Eigen::Vector3d a;
        ASSERT_TRUE(triangule(s.c1, s.c2, u1, u2, a));
        // Depth of the true point in camera 1. With noise the mid-point and the linear solution no
        // longer coincide, so the tolerance grows with distance: 0.025 at depth 5.
        const double depth = (s.c1.R.transpose() * (X - s.c1.t)).z();
        EXPECT_LT((cv_triangulate(s.poses.T1, s.poses.T2, u1, u2) - a).norm(), 0.005 * depth);
        // The float pixels are widened: on pixels a float holds exactly (multiples of 1/1024), the
        // float form gives the double form's point.
        const Eigen::Vector2d q1 = (u1 * 1024).array().round() / 1024, q2 = (u2 * 1024).array().round() / 1024;
        // For example 320.3 becomes 327987 / 1024 = 320.2998046875. Pixels below 1024 then need at
        // most 20 significant bits, within a float's 24, so the cast loses nothing and f and g can
        // be compared exactly.
        Eigen::Vector3d f, g;
        ASSERT_TRUE(triangule(s.c1, s.c2, Eigen::Vector2f(q1.cast<float>()), Eigen::Vector2f(q2.cast<float>()), f));
        ASSERT_TRUE(triangule(s.c1, s.c2, q1, q2, g));
        EXPECT_EQ(f, g);
    }
}

// Camera centres 0.0049 and 0.005 apart; a squared error equal to the bound fails.
TEST(TwoViewTriangulation, BaselineAndErrorBounds) {
    const UCM camera = pinhole();
    const CameraPose c1(fq::Transform_<double>(), &camera);
    const Eigen::Vector3d X(0.01, 0.02, 1);
    // Gives (325, 250.2). Passing X directly relies on the default pose of camera 1 being the
    // identity.
    const Eigen::Vector2d u1 = pinhole_pixel(kPinholeValues, X);
    const Eigen::Vector3d untouched(7, 7, 7);
    for (const double baseline : {0.0049, 0.005}) {
        SCOPED_TRACE(baseline);
        const CameraPose c2(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(baseline, 0, 0)),
                            &camera);
        // Without rotation, subtracting the centre is the whole world-to-camera step; at baseline
        // 0.005 this gives (322.5, 250.2).
        const Eigen::Vector2d u2 = pinhole_pixel(kPinholeValues, X - c2.t);
        for (const bool optimise : {false, true}) {
            Eigen::Vector3d p = untouched;
            const bool ok = optimise ? triangule_and_optimise(c1, c2, u1, u2, p, 1.0)
                                     : triangule_and_test(c1, c2, u1, u2, p, 1.0);
            // The pixels are exact, so the error bound of 1.0 is met easily and the baseline alone
            // decides, for both variants.
            EXPECT_EQ(ok, baseline >= 0.005);
            if (baseline < 0.005) { EXPECT_EQ(p, untouched) << "refused without triangulating"; }
            if (baseline >= 0.005) { EXPECT_LT((p - X).norm(), 1e-6); }
        }
    }

    // A one-pixel offset in camera 1 only: its squared error after triangulation is the bound.
    const CameraPose c2(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.3, 0, 0)), &camera);
    const Eigen::Vector2d u2 = pinhole_pixel(kPinholeValues, X - c2.t);
    // The cameras differ only along x, so matching pixels share a row. Moving one a row down
    // leaves rays that pass without meeting, whatever the depth.
    const Eigen::Vector2d u1_off = u1 + Eigen::Vector2d(0, 1.0);
    Eigen::Vector3d p;
    ASSERT_TRUE(triangule(c1, c2, u1_off, u2, p));
    const double e1 = residual(c1, p, u1_off).squared_error, e2 = residual(c2, p, u2).squared_error;
    // The bound applies to the larger of the two errors, not their sum: a limit equal to it fails
    // and the next double above passes. This needs triangule_and_test to reproduce these errors to
    // the last bit.
    const double worst = std::max(e1, e2);
    EXPECT_FALSE(triangule_and_test(c1, c2, u1_off, u2, p, worst));
    EXPECT_TRUE(triangule_and_test(c1, c2, u1_off, u2, p, std::nextafter(worst, 1e9)));

    // The refined errors against the bound: equal fails, just above passes.
    Eigen::Vector3d refined_point;
    ASSERT_TRUE(triangule(c1, c2, u1_off, u2, refined_point));
    // optimise_p3d refines the point in place and returns the two squared errors. Repeating by
    // hand what triangule_and_optimise does yields the exact bound and point to compare with.
    const auto [r1, r2] = optimise_p3d(refined_point, c1, u1_off, c2, u2);
    const double refined = std::max(r1, r2);
    // Even an equal split of the one-pixel gap leaves about half a pixel per image, roughly 0.25
    // squared.
    EXPECT_GT(refined, 0.1) << "a vertical disagreement no point can remove";
    Eigen::Vector3d q;
    // Unlike the short-baseline refusal above, which leaves the output untouched, a refusal on
    // error comes after the point has been written.
    EXPECT_FALSE(triangule_and_optimise(c1, c2, u1_off, u2, q, refined));
    EXPECT_EQ(q, refined_point) << "the refined point stays written";
    EXPECT_TRUE(triangule_and_optimise(c1, c2, u1_off, u2, q, std::nextafter(refined, 1e9)));
}

TEST(TwoViewTriangulation, RaysThatDoNotMeetInFront) {
    const UCM camera = pinhole();
    const CameraPose c1(fq::Transform_<double>(), &camera);
    // A baseline of 1 and, below, error bounds of 1e9 rule out the other grounds for refusal,
    // leaving only the direction of the rays.
    const CameraPose c2(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 0, 0)), &camera);
    const Eigen::Vector2d centre(320, 240);
    Eigen::Vector3d p(7, 7, 7);
    // Parallel rays, then rays that diverge (they meet behind the cameras).
    EXPECT_FALSE(triangule(c1, c2, centre, centre, p));
    EXPECT_FALSE(triangule_and_test(c1, c2, centre, centre, p, 1e9));
    EXPECT_FALSE(triangule_and_optimise(c1, c2, centre, centre, p, 1e9));
    // There is no success flag here; failure shows as the largest float, which widens to double
    // exactly, so equality holds.
    EXPECT_EQ(rated_triangule(c1, c2, centre, centre, p), double(std::numeric_limits<float>::max()));
    // The ray slopes in x are −20/500 = −0.04 and +0.04, from centres at 0 and 1: −0.04z = 1 +
    // 0.04z gives z = −12.5, behind both cameras.
    EXPECT_FALSE(triangule(c1, c2, Eigen::Vector2d(300, 240), Eigen::Vector2d(340, 240), p));
    // The same p went through every call above, so this shows that none of the refusals wrote to
    // it.
    EXPECT_EQ(p, Eigen::Vector3d(7, 7, 7));
}

}  // namespace
