// The bias-aware increment: its step against the plain step, the bias Jacobians' first-order
// validity along the synthetic trajectory, the midpoint step on biased readings, the step bounds,
// the edge-case table and the printer.
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "tests/preintegration/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

namespace preint_test {
namespace {

bool same_bits(const PreIntegratedIMUnBias& a, const PreIntegratedIMUnBias& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PreIntegratedIMUnBias, DefaultResetAndStepBounds) {
    PreIntegratedIMUnBias d;
    EXPECT_EQ(d.dt, -1.0);
    EXPECT_EQ(d.DR, Eigen::Matrix3d::Identity());
    d.reset();
    EXPECT_EQ(d.dt, 0.0);

    const ImuTrajectory traj;
    const Bias3d bg(0.01, -0.02, 0.005), ba(0.1, 0.05, -0.2);
    const PreIntegratedIMUnBias base = integrated_bias(traj, 0.0, 0.05, 200.0, bg, ba);
    for (const PreIntegratedIMUnBias& start : {d, base}) {
        for (double dt : {0.5e-5, 9e-6, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
            PreIntegratedIMUnBias p = start;
            motion_integration_update_with_imu_bias_n_covar(p, Eigen::Vector3d(0.3, 0.1, -0.2),
                                                            Eigen::Vector3d(0.1, -1, 0.05), bg, ba,
                                                            ImuTrajectory::gravity(), dt);
            EXPECT_TRUE(same_bits(p, start)) << "dt " << dt;
        }
        PreIntegratedIMUnBias p = start;
        motion_integration_update_with_imu_bias_n_covar(p, Eigen::Vector3d(0.3, 0.1, -0.2),
                                                        Eigen::Vector3d(0.1, -1, 0.05), bg, ba,
                                                        ImuTrajectory::gravity(), 1e-5);
        EXPECT_EQ(p.dt, start.dt + 1e-5);
    }
}

// A reading equal to the gyroscope bias and no specific force: only the accelerometer bias moves
// the increment.
TEST(PreIntegratedIMUnBias, BiasOnlyStep) {
    const Bias3d bg(0.02, -0.01, 0.03), ba(0.3, -0.2, 0.1);
    PreIntegratedIMUnBias p;
    p.reset();
    motion_integration_update_with_imu_bias_n_covar(p, bg, Eigen::Vector3d::Zero(), bg, ba,
                                                    ImuTrajectory::gravity(), 0.01);
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    EXPECT_EQ(p.DR, I);
    EXPECT_EQ(p.Dv, Eigen::Vector3d(-ba * 0.01));
    EXPECT_LT((p.Dt - (-0.5 * ba * 0.0001)).norm(), 1e-19);
    EXPECT_EQ(p.dt, 0.01);
    EXPECT_EQ(p.dDR_dbg, Eigen::Matrix3d(-0.01 * I));
    EXPECT_EQ(p.dDv_dba, Eigen::Matrix3d(-0.01 * I));
    EXPECT_LT((p.dDt_dba - (-0.5 * 0.0001 * I)).norm(), 1e-19);
    EXPECT_TRUE(p.dDv_dbg.isZero(0.0) && p.dDt_dbg.isZero(0.0));
}

// With zero biases both steps integrate the same increment and covariance.
TEST(PreIntegratedIMUnBias, ZeroBiasStepMatchesPlainStep) {
    const ImuTrajectory traj;
    const PreIntegratedIMUnBias b = integrated_bias(traj, 0.2, 1.2, 400.0, Bias3d(), Bias3d());
    const PreIntegratedIMU p = integrated(traj, 0.2, 1.2, 400.0);
    EXPECT_EQ(b.dt, p.time);
    EXPECT_LT((b.DR - p.R).norm(), 1e-13);
    EXPECT_LT((b.Dv - p.Dv).norm(), 1e-13 * p.Dv.norm());
    EXPECT_LT((b.Dt - p.t).norm(), 1e-13 * p.t.norm());
    EXPECT_LT((b.Omega - p.Omega).norm(), 1e-12 * p.Omega.norm());
}

// Re-integrating with biases b + δb agrees with the first-order correction of the increment
// integrated with b, to O(|δb|²).
TEST(PreIntegratedIMUnBias, BiasJacobiansAreFirstOrderValid) {
    const ImuTrajectory traj;
    const Bias3d bg(0.01, -0.005, 0.02), ba(0.05, -0.1, 0.08);
    const PreIntegratedIMUnBias P = integrated_bias(traj, 0.3, 1.3, 200.0, bg, ba);
    const Eigen::Vector3d dg(0.02, -0.015, 0.01), da(0.2, 0.15, -0.25);
    double prev[3] = {0, 0, 0};
    for (double scale : {1.0, 0.5, 0.25}) {
        const Bias3d g2 = bg + scale * dg, a2 = ba + scale * da;
        const PreIntegratedIMUnBias Q = integrated_bias(traj, 0.3, 1.3, 200.0, g2, a2);
        const Eigen::Vector3d dbg = scale * dg, dba = scale * da;
        const Eigen::Matrix3d R = P.DR * w::rotation_exp(w::skew_matrixd(P.dDR_dbg * dbg));
        const Eigen::Vector3d v = P.Dv + P.dDv_dba * dba + P.dDv_dbg * dbg;
        const Eigen::Vector3d p = P.Dt + P.dDt_dbg * dbg + P.dDt_dba * dba;
        const double err[3] = {w::decompose_skew(w::rotation_log(R.transpose() * Q.DR)).norm(), (v - Q.Dv).norm(),
                               (p - Q.Dt).norm()};
        // The correction itself is far larger than what it leaves.
        EXPECT_GT((Q.Dv - P.Dv).norm(), 20 * err[1]);
        for (int k = 0; k < 3; ++k) {
            if (prev[k] > 0) {
                EXPECT_GE(prev[k] / err[k], 3.5) << "scale " << scale << " component " << k;
                EXPECT_LE(prev[k] / err[k], 4.5) << "scale " << scale << " component " << k;
            }
            prev[k] = err[k];
        }
    }
}

// The midpoint step on readings that carry the biases it is given: the increment is the plain
// midpoint increment of the bias-free readings, far closer to the true motion than the held step's,
// and its bias Jacobians still correct it to first order.
TEST(PreIntegratedIMUnBias, MidpointStepOnBiasedReadings) {
    const ImuTrajectory traj;
    const Eigen::Vector3d g = ImuTrajectory::gravity();
    const auto s = traj.samples(0.4, 1.4, 200.0);
    const Bias3d bg(0.01, -0.008, 0.012), ba(0.05, 0.05, -0.04);
    const auto reading = [&](std::size_t k, const Bias3d& gyro_bias, const Bias3d& accel_bias) {
        return std::pair<Eigen::Vector3d, Eigen::Vector3d>{s[k].gyro + gyro_bias, s[k].acc + accel_bias / g.norm()};
    };
    const auto integrate = [&](const Bias3d& in_g, const Bias3d& in_a, const Bias3d& est_g, const Bias3d& est_a,
                               bool midpoint) {
        PreIntegratedIMUnBias p;
        p.reset();
        for (std::size_t k = 0; k + 1 < s.size(); ++k) {
            const auto [w0, a0] = reading(k, in_g, in_a);
            const auto [w1, a1] = reading(k + 1, in_g, in_a);
            const double dt = s[k + 1].t - s[k].t;
            if (midpoint)
                motion_integration_update_with_imu_bias_midpoint(p, w0, w1, a0, a1, est_g, est_a, g, dt);
            else
                motion_integration_update_with_imu_bias_n_covar(p, w0, a0, est_g, est_a, g, dt);
        }
        return p;
    };
    PreIntegratedIMU plain;
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        apply_imu_interval(plain, imu_midpoint_interval_terms(s[k].gyro, s[k + 1].gyro, s[k].acc, s[k + 1].acc, g,
                                                              s[k + 1].t - s[k].t));
    const PreIntegratedIMUnBias mid = integrate(bg, ba, bg, ba, true);
    const PreIntegratedIMUnBias held = integrate(bg, ba, bg, ba, false);
    EXPECT_NEAR(mid.dt, plain.time, 1e-12);
    EXPECT_LT((mid.DR - plain.R).norm(), 1e-12);
    EXPECT_LT((mid.Dv - plain.Dv).norm(), 1e-12 * plain.Dv.norm());
    EXPECT_LT((mid.Dt - plain.t).norm(), 1e-12 * plain.t.norm());

    const auto truth = traj.truth(s.front().t, s.back().t);
    EXPECT_LT((mid.Dv - truth.Dv).norm(), (held.Dv - truth.Dv).norm() / 20);
    EXPECT_LT((mid.Dt - truth.Dp).norm(), (held.Dt - truth.Dp).norm() / 20);

    // Integrated at zero biases, the increment corrected by (bg, ba) is the one integrated with them.
    const PreIntegratedIMUnBias P = integrate(bg, ba, Bias3d(), Bias3d(), true);
    const Eigen::Matrix3d R = P.DR * w::rotation_exp(w::skew_matrixd(P.dDR_dbg * bg));
    const Eigen::Vector3d v = P.Dv + P.dDv_dba * ba + P.dDv_dbg * bg;
    const Eigen::Vector3d p = P.Dt + P.dDt_dbg * bg + P.dDt_dba * ba;
    EXPECT_LT(w::decompose_skew(w::rotation_log(R.transpose() * mid.DR)).norm(), 1e-3 * P.dDR_dbg.norm() * bg.norm());
    EXPECT_LT((v - mid.Dv).norm(), 0.01 * (P.Dv - mid.Dv).norm());
    EXPECT_LT((p - mid.Dt).norm(), 0.01 * (P.Dt - mid.Dt).norm());
}

TEST(PreIntegratedIMUnBias, PrinterWritesSevenLines) {
    PreIntegratedIMUnBias p;
    p.reset();
    p.dt = 0.25;
    p.Dt = Eigen::Vector3d(1, 2, 3);
    p.Dv = Eigen::Vector3d(4, 5, 6);
    p.Omega.setConstant(7);
    p.dDv_dba.setConstant(8);
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "dt = 0.25\nDR = \n1 0 0\n0 1 0\n0 0 1\nDt = 1 2 3\nDv = 4 5 6\n");
}

}  // namespace
}  // namespace preint_test
