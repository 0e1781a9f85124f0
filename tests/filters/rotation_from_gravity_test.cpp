// rotation_from_gravity against its defining properties and against a construction from Eigen's
// FromTwoVectors followed by the turn about the vertical that puts the body z axis in the y–z
// half-plane; and its unnormalised rows for degenerate inputs.
#include "slam/filters/rotation_from_gravity.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using fq::pfil::rotation_from_gravity;

TEST(RotationFromGravity, LevelDeviceGivesTheIdentity) {
    EXPECT_LT((rotation_from_gravity(Eigen::Vector3d(0, -9.80665, 0), Eigen::Vector3d::Zero()) -
               Eigen::Matrix3d::Identity())
                  .norm(),
              1e-15);
    // The offset is taken off first.
    EXPECT_LT((rotation_from_gravity(Eigen::Vector3d(0.3, -9.5, 0.2), Eigen::Vector3d(0.3, 0.3, 0.2)) -
               Eigen::Matrix3d::Identity())
                  .norm(),
              1e-15);
}

TEST(RotationFromGravity, RandomForcesMatchTheEigenConstruction) {
    std::mt19937 rng(5);
    std::normal_distribution<double> n01(0, 1);
    const Eigen::Vector3d ey = Eigen::Vector3d::UnitY();
    for (int k = 0; k < 500; ++k) {
        const Eigen::Vector3d f(3 * n01(rng), 9.8 * n01(rng), 3 * n01(rng));
        const Eigen::Vector3d o = 0.2 * Eigen::Vector3d(n01(rng), n01(rng), n01(rng));
        const Eigen::Matrix3d R = rotation_from_gravity(f, o);
        const Eigen::Vector3d n = (f - o).normalized();

        EXPECT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 1e-12) << k;
        EXPECT_NEAR(R.determinant(), 1, 1e-12) << k;
        EXPECT_LT((R * n + ey).norm(), 1e-12) << k;
        const Eigen::Vector3d z = R * Eigen::Vector3d::UnitZ();
        EXPECT_NEAR(z.x(), 0, 1e-12) << k;
        EXPECT_GE(z.z(), -1e-12) << k;

        // Reference: the shortest rotation taking n onto −e_y, then the rotation about y that
        // brings the body z axis into the y–z half-plane with z ≥ 0.
        const Eigen::Matrix3d A = Eigen::Quaterniond::FromTwoVectors(n, -ey).toRotationMatrix();
        const Eigen::Vector3d za = A * Eigen::Vector3d::UnitZ();
        const double angle = -std::atan2(za.x(), za.z());
        const Eigen::Matrix3d reference = Eigen::AngleAxisd(angle, ey).toRotationMatrix() * A;
        EXPECT_LT((R - reference).norm(), 1e-12) << k;
    }
}

TEST(RotationFromGravity, DegenerateForcesLeaveZeroRows) {
    struct Case {
        const char* what;
        Eigen::Vector3d f;
        Eigen::Matrix3d expected;
    };
    Eigen::Matrix3d zeroForce = Eigen::Matrix3d::Zero();
    zeroForce(2, 2) = 1;  // w = e_z, u = 0
    Eigen::Matrix3d alongZ = Eigen::Matrix3d::Zero();
    alongZ(1, 2) = -1;  // u = −e_z, w = 0
    Eigen::Matrix3d alongMinusZ = Eigen::Matrix3d::Zero();
    alongMinusZ(1, 2) = 1;
    for (const Case& c : {Case{"zero", Eigen::Vector3d::Zero(), zeroForce},
                          Case{"along +z", Eigen::Vector3d(0, 0, 9.8), alongZ},
                          Case{"along -z", Eigen::Vector3d(0, 0, -2.0), alongMinusZ}}) {
        EXPECT_EQ(rotation_from_gravity(c.f, Eigen::Vector3d::Zero()), c.expected) << c.what;
    }
}

}  // namespace
