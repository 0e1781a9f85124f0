/*
 * Checks how odometry samples become motion, both in the preintegrated record and in the direct
 * pose update. A record must be reset first; each update then folds one sample and one time step
 * into its rotation, translation, elapsed time and covariance, while a step that is too short or
 * not finite changes nothing. Motion is planar: forward is +z, lateral is +x, and a positive yaw
 * rate turns by a negative angle about y. Expected values come from closed forms or from composing
 * the transforms explicitly.
 */
#include "slam/preintegration/preintegrated_odo.h"

#include "slam/core/rotation_stats.h"
#include "tests/inertial/support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace inertial_test;
using Vector6d = Eigen::Matrix<double, 6, 1>;

OdoData odo(double forward, double lateral, double yaw_rate) {
    OdoData o;
    o.velocity = {forward, lateral};
    o.yaw_rate = yaw_rate;
    return o;
}

// Accumulation has to start from dt = 0; a default-constructed record holds -1, which would offset
// the elapsed time.
PreIntegratedOdo reset_record() {
    PreIntegratedOdo p;
    p.reset();
    return p;
}

TEST(PreIntegratedOdo, ResetAndDefault) {
    PreIntegratedOdo p;
    EXPECT_EQ(p.dt, -1.0);
    // Fill the fields with other values first, so that the reset has something to clear.
    p.DR = rotation_deg(30, {0, 1, 0});
    p.Dt = Eigen::Vector3d(1, 2, 3);
    p.Omega.setOnes();
    p.reset();
    EXPECT_EQ(p.DR, Eigen::Matrix3d::Identity());
    EXPECT_EQ(p.Dt, Eigen::Vector3d::Zero());
    EXPECT_EQ(p.dt, 0.0);
    EXPECT_EQ(Eigen::MatrixXd(p.Omega), Eigen::MatrixXd::Zero(6, 6));
}

TEST(PreIntegratedOdo, StepTable) {
    const fq::Transform_<double> ext;
    struct Case {
        const char* name;
        OdoData sample;
        double dt;
        Eigen::Matrix3d DR;
        Eigen::Vector3d Dt;
        Vector6d omega_diagonal;
    };
    Vector6d forward_cov, turn_cov, none;
    // The variances grow linearly with the step: 3.045e-4 over 1 s becomes 3.045e-5 over 0.1 s,
    // and 1e-6 becomes 1e-7. Entries 0, 2 and 4 stay 0 in both.
    forward_cov << 0, 3.045e-4, 0, 1e-6, 0, 1e-6;  // yaw noise even without turning
    turn_cov << 0, 3.045e-5, 0, 1e-7, 0, 1e-7;
    none.setZero();
    const Case cases[] = {
        {"forward 1 m/s for 1 s", odo(1, 0, 0), 1.0, Eigen::Matrix3d::Identity(), {0, 0, 1}, forward_cov},
        {"yaw 1 rad/s for 0.1 s", odo(0, 0, 1), 0.1, rotation_deg(-0.1 / kDeg, {0, 1, 0}), {0, 0, 0}, turn_cov},
        {"below 1e-5 s", odo(1, 0, 1), 0.5e-5, Eigen::Matrix3d::Identity(), {0, 0, 0}, none},
        {"NaN step", odo(1, 0, 1), std::numeric_limits<double>::quiet_NaN(), Eigen::Matrix3d::Identity(), {0, 0, 0},
         none},
        {"infinite step", odo(1, 0, 1), std::numeric_limits<double>::infinity(), Eigen::Matrix3d::Identity(),
         {0, 0, 0}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreIntegratedOdo p = reset_record();
        motion_integration_update_with_odo_n_covar(p, ext, c.sample, c.dt);
        EXPECT_LT((p.DR - c.DR).norm(), 1e-12);
        EXPECT_LT((p.Dt - c.Dt).norm(), 1e-12);
        // A skipped step must not count as elapsed time either: 0.5e-5 and NaN leave 0, while 0.1
        // gives 0.1.
        EXPECT_EQ(p.dt, std::isfinite(c.dt) && c.dt >= 1e-5 ? c.dt : 0.0);
        EXPECT_LT((Eigen::MatrixXd(p.Omega).diagonal() - c.omega_diagonal).norm(), 1e-15);
    }
    PreIntegratedOdo p = reset_record();
    motion_integration_update_with_odo_n_covar(p, ext, odo(1, 0, 0), 1e-5);
    EXPECT_EQ(p.dt, 1e-5);  // the smallest step taken
}

TEST(PreIntegratedOdo, ManySmallStepsFollowTheArc) {
    // Forward 1 m/s while turning at 0.5 rad/s for 2 s: an arc of radius 2 in the x-z plane.
    PreIntegratedOdo p = reset_record();
    // Each step lasts 1e-4 s, ten times the shortest step taken; with more than 200000 steps each
    // would be skipped and nothing would accumulate.
    const int n = 20000;
    for (int i = 0; i < n; ++i) motion_integration_update_with_odo_n_covar(p, {}, odo(1, 0, 0.5), 2.0 / n);
    // 0.5 rad/s for 2 s; the arc then ends near x = -0.919, z = 1.683.
    const double psi = 1.0;  // total heading change
    EXPECT_LT((p.DR - rotation_deg(-psi / kDeg, {0, 1, 0})).norm(), 1e-9);
    // DR(s)·(0, 0, 1) integrated: (−sin, 0, cos) turned by −ψ about y gives x = −2(1 − cos ψ), z = 2 sin ψ.
    EXPECT_LT((p.Dt - Eigen::Vector3d(-2 * (1 - std::cos(psi)), 0, 2 * std::sin(psi))).norm(), 1e-3);
    EXPECT_NEAR(p.dt, 2.0, 1e-9);
    EXPECT_LT((Eigen::MatrixXd(p.Omega) - Eigen::MatrixXd(p.Omega).transpose()).norm(), 1e-15);
}

TEST(MotionUpdateWithOdometry, EqualsTheComposedOdometryFrameMotion) {
    w::PoseT pose;
    pose.R = rotation_deg(35, {0.2, 1, -0.3});
    pose.t = Eigen::Vector3d(1, -2, 0.5);
    pose.time = 3.0;
    const fq::Transform_<double> ext(rotation_deg(12, {1, 0.5, 0}), Eigen::Vector3d(0.2, -0.1, 0.4));
    // Over 0.05 s this sample turns by -0.03 rad about y and shifts by (-0.015, 0, 0.04).
    const OdoData o = odo(0.8, -0.3, 0.6);
    const double dt = 0.05;
    const w::PoseT moved = motion_update_with_odometry(pose, ext, o, dt);
    // T·T_e·(Exp(ω·dt), v·dt)·T_e⁻¹ with ω = (0, −ψ̇, 0), v = (lateral, 0, forward).
    const fq::Transform_<double> step(
        Eigen::AngleAxisd(-0.6 * dt, Eigen::Vector3d::UnitY()).toRotationMatrix(), Eigen::Vector3d(-0.3, 0, 0.8) * dt);
    // The step is expressed in the odometry frame, so the extrinsic leads into that frame before
    // it and the inverse leads back after it.
    const fq::Transform_<double> expected = fq::Transform_<double>(pose) * ext * step * ext.inverse();
    EXPECT_LT((moved.R - expected.R).norm(), 1e-12);
    EXPECT_LT((moved.t - expected.t).norm(), 1e-12);
    EXPECT_NEAR(moved.time, 3.05, 1e-12);

    // Identity extrinsic, no turning: dt·R·v.
    const w::PoseT straight = motion_update_with_odometry(pose, {}, odo(2, 0, 0), 0.5);
    // 2 m/s for 0.5 s is 1 m along the body's z axis.
    EXPECT_LT((straight.t - (pose.t + pose.R * Eigen::Vector3d(0, 0, 1))).norm(), 1e-12);
    EXPECT_EQ(straight.R, pose.R);

    // A step that is not a number leaves the pose as it was.
    const w::PoseT kept = motion_update_with_odometry(pose, ext, o, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(kept.t, pose.t);
    EXPECT_EQ(kept.time, pose.time);
}

}  // namespace
