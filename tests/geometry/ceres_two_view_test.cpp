// triangule_and_optimise against the two-view optimum that Ceres finds with the same pinhole
// residual, on noisy pixels of random camera pairs.
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"

#include "ceres_pinhole.h"
#include <gtest/gtest.h>

namespace {

using namespace geotest;

// Each round projects one point into two pinhole cameras, adds Gaussian noise of 0.5 px to both
// pixels and triangulates from the noisy pair. The check compares the squared error per view, not
// the 3D points, because a point can slide along nearly parallel rays with hardly any change in
// error.
TEST(CeresTwoView, RefinedTriangulationReachesTheTwoViewOptimum) {
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0, 0.5);
    const UCM camera = pinhole();
    int compared = 0;
    for (int i = 0; i < 100; ++i) {
        const PosePair poses = random_pose_pair(rng);
        const CameraPose c1(poses.T1, &camera), c2(poses.T2, &camera);
        const Eigen::Vector3d X = point_seen_by_both(rng, poses, c1, c2);
        Eigen::Vector2d u1, u2;
        project(c1, X, u1);
        project(c2, X, u2);
        u1 += Eigen::Vector2d(noise(rng), noise(rng));
        u2 += Eigen::Vector2d(noise(rng), noise(rng));

        Eigen::Vector3d p;
        const bool ok = triangule_and_optimise(c1, c2, u1, u2, p, 1e6);
        ASSERT_TRUE(ok);
        // Ceres starts from the noise-free X, so its search begins close to the optimum of the
        // noisy cost, while triangule_and_optimise gets only the pixels.
        const Eigen::Vector3d best = ceres_pinhole_optimum({{poses.T1, u1}, {poses.T2, u2}}, X);
        const Residual ours1 = residual(c1, p, u1), ours2 = residual(c2, p, u2);
        const Residual ref1 = residual(c1, best, u1), ref2 = residual(c2, best, u2);
        if (!(ours1.valid && ours2.valid && ref1.valid && ref2.valid)) continue;  // noise pushed it out of view
        ++compared;
        EXPECT_NEAR(ours1.squared_error, ref1.squared_error, 1e-3);
        EXPECT_NEAR(ours2.squared_error, ref2.squared_error, 1e-3);
    }
    // Without this bound the test would still pass if the validity check skipped every round.
    EXPECT_GT(compared, 90);
}

}  // namespace
