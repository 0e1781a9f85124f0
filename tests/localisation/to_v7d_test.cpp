/*
 * Checks that to_v7d packs a pose as time, translation and rotation vector (axis times angle), on
 * known cases and then against Eigen on random rotations.
 */
#include "slam/localisation/to_v7d.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

namespace {

TEST(ToV7d, IdentitySeriesBranchAndEigenAngleAxis) {
    w::PoseT p;
    p.time = 2.0;
    Eigen::Matrix<double, 7, 1> expected;
    expected << 2, 0, 0, 0, 0, 0, 0;
    EXPECT_EQ(to_v7d(p), expected);

    // 1e-4 rad lies below the series threshold: the vector is still the rotation vector.
    p.R = Eigen::AngleAxisd(1e-4, Eigen::Vector3d::UnitY()).toRotationMatrix();
    p.t = Eigen::Vector3d(1, -2, 3);
    const Eigen::Matrix<double, 7, 1> v = to_v7d(p);
    EXPECT_EQ(v.segment<3>(1), p.t);
    // Slots 4 to 6 hold the rotation vector, so a turn about y shows in slot 5 alone.
    EXPECT_NEAR(v[5], 1e-4, 1e-10);
    EXPECT_NEAR(v[4], 0.0, 1e-15);

    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Vector3d axis = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        // Below π the rotation vector is also unique; at π, axis and -axis give the same matrix.
        const double angle = 3.0 * std::abs(u(rng));  // away from π, where precision is lost
        p.R = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        const Eigen::Vector3d r = to_v7d(p).tail<3>();
        // Read back from the matrix, so both sides start from the same rounded input.
        const Eigen::AngleAxisd ref(p.R);
        EXPECT_LT((r - ref.angle() * ref.axis()).norm(), 1e-8) << angle;
    }
}

}  // namespace
