// Epipolar lines and distances: the line against OpenCV's epilines of the essential matrix, the
// signed distance, the precomputed constraint's pixel types and its strict bound.
#include "slam/geometry/epipolar.h"
#include "slam/geometry/projection.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <type_traits>

namespace {

using namespace geotest;

// precompute and compute take no poses, so they work with those given at construction. A temporary
// pose would be destroyed at the end of that statement, and these checks make such a call fail to
// compile.
static_assert(!std::is_constructible_v<EpipolarConstraint, CameraPose&&, const CameraPose&, double>);
static_assert(!std::is_constructible_v<EpipolarConstraint, const CameraPose&, CameraPose&&, double>);
static_assert(!std::is_constructible_v<EpipolarConstraint, CameraPose&&, CameraPose&&, double>);
static_assert(std::is_constructible_v<EpipolarConstraint, const CameraPose&, const CameraPose&, double>);

// Scales a ray to z = 1. A ray with z = 0 has no such form and gives non-finite values.
Eigen::Vector3d normalised(const Eigen::Vector3d& r) { return r / r.z(); }

TEST(Epipolar, LineMatchesOpenCvAndGivesSignedDistances) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1, 1);
    const UCM camera = pinhole();
    for (int i = 0; i < 100; ++i) {
        const PosePair poses = random_pose_pair(rng);
        const CameraPose c1(poses.T1, &camera), c2(poses.T2, &camera);
        const Eigen::Vector3d X = random_scene_point(
            rng, poses.target, [&](const Eigen::Vector3d& P) { return seen_in_camera(c1, P) && seen_in_camera(c2, P); });
        Eigen::Vector2d p1, p2;
        project(c1, X, p1);
        project(c2, X, p2);
        // The line lives on the z = 1 plane of camera 2 although p1 is a pixel. Its normal (x, y)
        // has unit length, which is what makes a plain dot product a distance.
        const Eigen::Vector3d line = epipolar_line(c1, c2, p1);
        EXPECT_NEAR(line.x() * line.x() + line.y() * line.y(), 1.0, 1e-12);

        // The true match lies on the line; a point moved by δ along the normal is δ away, signed.
        const Eigen::Vector3d q = normalised(camera.raytrace(p2));
        EXPECT_NEAR(line.dot(q), 0.0, 1e-12);
        const double delta = 0.01 * u(rng);
        // The dot product is line·q + δ·(x² + y²) = 0 + δ, so a shift of −0.004 must give −0.004
        // and not its absolute value.
        EXPECT_NEAR(line.dot(q + delta * Eigen::Vector3d(line.x(), line.y(), 0)), delta, 1e-12);
        EXPECT_NEAR(epipolar_distance(c1, c2, p1, p2), 0.0, 1e-12);

        // OpenCV: E = [t21]×R21 with X2 = R21·X1 + t21, on normalised points of image 1.
        const Eigen::Matrix3d R21 = c2.R.transpose() * c1.R;
        // The poses map camera to world, so X2 = R2ᵀ·(R1·X1 + t1 − t2). Its rotation part is
        // R2ᵀ·R1 and its translation part is R2ᵀ·(t1 − t2).
        const Eigen::Vector3d t21 = c2.R.transpose() * (c1.t - c2.t);
        Eigen::Matrix3d tx;
        tx << 0, -t21.z(), t21.y(), t21.z(), 0, -t21.x(), -t21.y(), t21.x(), 0;
        const Eigen::Matrix3d E = tx * R21;
        cv::Mat F(3, 3, CV_64F);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) F.at<double>(r, c) = E(r, c);
        const Eigen::Vector3d n1 = normalised(camera.raytrace(p1));
        std::vector<cv::Point2d> points{{n1.x(), n1.y()}};
        std::vector<cv::Vec3d> lines;
        // The argument 1 says that the points come from the first image, so the lines returned lie
        // in the second. Passing E in place of F is right here because the points are normalised
        // rather than pixels.
        cv::computeCorrespondEpilines(points, 1, F, lines);
        const Eigen::Vector3d cv_line(lines[0][0], lines[0][1], lines[0][2]);
        // A line and its negative describe the same set of points, so the closer of the two signs
        // is compared.
        EXPECT_LT(std::min((cv_line - line).norm(), (cv_line + line).norm()), 1e-9);
    }
}

TEST(Epipolar, ConstraintPixelTypesAndStrictBound) {
    std::mt19937 rng(32);
    const UCM camera = ucmxi();
    const PosePair poses = random_pose_pair(rng);
    const CameraPose c1(poses.T1, &camera), c2(poses.T2, &camera);

    // by_d is built from pointers, the other two from references. 301 and 222 are exact in all
    // three pixel types, so the lines can be compared for exact equality.
    EpipolarConstraint by_u16(c1, c2, 0.01), by_f(c1, c2, 0.01), by_d(&c1, &c2, 0.01);
    by_u16.precompute(Eigen::Matrix<std::uint16_t, 2, 1>(301, 222));
    by_f.precompute(Eigen::Vector2f(301, 222));
    by_d.precompute(Eigen::Vector2d(301, 222));
    EXPECT_EQ(by_u16.line, by_d.line);
    EXPECT_EQ(by_f.line, by_d.line);
    EXPECT_EQ(by_d.line, epipolar_line(c1, c2, Eigen::Vector2d(301, 222)));

    for (const Eigen::Vector2d& pixel2 : {Eigen::Vector2d(250, 200), Eigen::Vector2d(400, 300)}) {
        const double d = by_d.error_from_p2d(pixel2);
        EXPECT_DOUBLE_EQ(d, epipolar_distance(c1, c2, Eigen::Vector2d(301, 222), pixel2));
        EpipolarConstraint at(c1, c2, d);
        // The line is copied instead of precomputed, so only the threshold differs from by_d.
        at.line = by_d.line;
        EXPECT_FALSE(at.compute(pixel2)) << "a distance equal to the threshold fails";
        // nextafter gives the smallest double above d, the tightest threshold that a strict
        // comparison can still pass.
        at.threshold = std::nextafter(d, 1.0);
        EXPECT_TRUE(at.compute(pixel2));

        const Eigen::Vector3d q = normalised(camera.raytrace(pixel2));
        // This overload takes a ray already scaled to z = 1. The threshold is built from the same
        // dot product, so the equality case is hit exactly.
        at.threshold = std::abs(at.line.dot(q));
        EXPECT_FALSE(at.compute(q));
        at.threshold = std::nextafter(at.threshold, 1.0);
        EXPECT_TRUE(at.compute(q));
    }
}

// Two cameras with the same centre define no epipolar line: the normal is zero, and normalising it
// gives NaN. Comparisons with NaN are false, so even a threshold of 1e9 accepts nothing, whichever
// overload is used.
TEST(Epipolar, ZeroBaselineRejectsEveryCandidate) {
    const UCM camera = pinhole();
    const CameraPose c1(fq::Transform_<double>(), &camera);
    const CameraPose c2(fq::Transform_<double>(Eigen::Matrix3d(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY())),
                                               Eigen::Vector3d::Zero()),
                        &camera);
    EpipolarConstraint constraint(c1, c2, 1e9);
    constraint.precompute(Eigen::Vector2d(320, 240));
    EXPECT_FALSE(constraint.line.allFinite());
    EXPECT_FALSE(constraint.compute(Eigen::Vector2d(320, 240)));
    EXPECT_FALSE(constraint.compute(Eigen::Vector3d(0, 0, 1)));
}

}  // namespace
