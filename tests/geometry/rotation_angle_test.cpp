// Rotation vectors against Eigen's angle-axis, their small-angle branch, and the row-major array
// forms of the rotation-vector and quaternion conversions.
#include "slam/core/rotation.h"
#include "slam/geometry/rotation_angle.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace geotest;

// The 401 angles are spaced evenly in the logarithm, so small angles get as many samples as large
// ones: i = 0 gives 1e-5, i = 200 about 0.0056 and i = 400 gives π − 0.001. The range stops short
// of π because there v and −v describe the same rotation and the sign of the axis is no longer
// determined.
TEST(RotationAngle, MatchesAngleAxisOverTheRange) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(-1, 1);
    const double lo = std::log(1e-5), hi = std::log(std::numbers::pi - 1e-3);
    for (int i = 0; i <= 400; ++i) {
        const double angle = std::exp(lo + (hi - lo) * i / 400.0);
        const Eigen::Vector3d axis = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        // The reference is extracted from R again instead of reusing angle and axis, so both sides
        // start from the same rounded matrix.
        const Eigen::AngleAxisd reference(R);
        const Eigen::Vector3d v = w::rotation_to_angle(R);
        EXPECT_LT((v - reference.angle() * reference.axis()).norm(), 1e-9) << "angle " << angle;
        // Exact equality: the translation (1, 2, 3) must have no influence on the rotation vector.
        EXPECT_EQ(w::to_angle(fq::Transform_<double>(R, Eigen::Vector3d(1, 2, 3))), v);
    }
}

TEST(RotationAngle, IdentityAndSeriesBranch) {
    EXPECT_EQ(w::rotation_to_angle(Eigen::Matrix3d::Identity()), Eigen::Vector3d::Zero());
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.0004, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d v = w::rotation_to_angle(R);
    EXPECT_NEAR(v.x(), 0, 1e-18);
    EXPECT_NEAR(v.y(), 0, 1e-18);
    // The tolerance is tight enough to tell the angle from its sine: sin(0.0004) is smaller than
    // 0.0004 by about 1.1e-11, far more than 1e-15.
    EXPECT_NEAR(v.z(), 0.0004, 1e-15);
}

TEST(RotationAngle, RowMajorArrayForms) {
    std::mt19937 rng(42);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Matrix3d R = random_axis_rotation(rng, 3.0);
        double rows[9], cols[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                rows[3 * r + c] = R(r, c);
                // The same index receives the mirrored entry, so cols is Rᵀ in row-major order:
                // for r = 0, c = 1, rows[1] is R(0,1) and cols[1] is R(1,0). A conversion that
                // mixed up the storage order would swap the two results and flip the sign of v.
                cols[3 * r + c] = R(c, r);
            }
        double v[3], vt[3];
        rotation_to_angle(rows, v);
        rotation_to_angle(cols, vt);
        const Eigen::Vector3d expected = w::rotation_to_angle(R);
        EXPECT_EQ(Eigen::Vector3d(v[0], v[1], v[2]), expected);
        EXPECT_LT((Eigen::Vector3d(vt[0], vt[1], vt[2]) + expected).norm(), 1e-12) << "Rᵀ is the inverse rotation";

        // The float form narrows the double result of the widened matrix.
        float rows_f[9], vf[3];
        // The expected value has to start from the rounded floats. Starting from R would bring in
        // the input rounding, and the exact comparison below could fail.
        Eigen::Matrix3d Rf;
        for (int k = 0; k < 9; ++k) rows_f[k] = float(rows[k]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) Rf(r, c) = double(rows_f[3 * r + c]);
        rotation_to_angle(rows_f, vf);
        const Eigen::Vector3d from_floats = w::rotation_to_angle(Rf);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(vf[k], float(from_floats[k]));

        // The quaternion, (qx, qy, qz, qw), against Eigen's up to sign.
        double q[4];
        rotation_to_quaternion(rows, q);
        const Eigen::Quaterniond e(R);
        const Eigen::Vector4d mine(q[0], q[1], q[2], q[3]), eig(e.x(), e.y(), e.z(), e.w());
        // q and −q are the same rotation, so the smaller of the two distances is the one that
        // counts.
        EXPECT_LT(std::min((mine - eig).norm(), (mine + eig).norm()), 1e-12);
        float qf[4], qf_ref[4];
        rotation_to_quaternion(rows_f, qf);
        w::rotation_to_quaternion(rows_f, qf_ref);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(qf[k], qf_ref[k]);
    }
}

}  // namespace
