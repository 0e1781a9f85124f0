// The wheel-odometry step against a plain 6×6 propagation written out here, and the steps it
// refuses, which leave the record bit for bit as it was.
#include "slam/preintegration/preintegrated_odo.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstring>
#include <limits>
#include <random>

namespace {

// One test feeds the same random samples to the step and to a matrix recursion, and compares the
// accumulated results once, after the last sample. The other takes five steps first, so that a
// refused step has nonzero contents to disturb, and tries each step length on a fresh copy of that
// record. Both call reset() before the first step.
OdoData sample(double forward, double lateral, double yaw_rate) {
    OdoData o;
    o.velocity = {forward, lateral};
    o.yaw_rate = yaw_rate;
    return o;
}

Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}

TEST(PreIntegratedOdoStep, CovarianceFollowsThePlainPropagationOver500RandomSamples) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> speed(-2, 2), rate(-1.5, 1.5), step(1e-4, 0.05);
    PreIntegratedOdo p;
    p.reset();
    Eigen::Matrix<double, 6, 6> Omega = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix3d DR = Eigen::Matrix3d::Identity();
    Eigen::Vector3d Dt = Eigen::Vector3d::Zero();
    double total = 0;
    for (int k = 0; k < 500; ++k) {
        const OdoData o = sample(speed(rng), 0.3 * speed(rng), rate(rng));
        const double dt = step(rng);
        motion_integration_update_with_odo_n_covar(p, {}, o, dt);

        // Yaw ψ̇ turns the odometry frame by −ψ̇·dt about y; v = (lateral, 0, forward).
        const Eigen::Matrix3d dR(Eigen::AngleAxisd(-o.yaw_rate * dt, Eigen::Vector3d::UnitY()));
        const Eigen::Vector3d v(o.velocity[1], 0, o.velocity[0]);
        Eigen::Matrix<double, 6, 6> F = Eigen::Matrix<double, 6, 6>::Identity();
        F.topLeftCorner<3, 3>() = dR.transpose();
        // DR is still the rotation before this sample, here as in Q and in the Dt update;
        // multiplying it by dR any earlier would shift all three by one sample.
        F.bottomLeftCorner<3, 3>() = -dt * DR * skew(v);
        Eigen::Matrix<double, 6, 6> Q = Eigen::Matrix<double, 6, 6>::Zero();
        Q(1, 1) = 3.045e-4 * dt;  // the right Jacobian keeps the y axis of a turn about y
        // Translation noise acts on the lateral (x) and forward (z) axes of the odometry frame,
        // none on y, and DR turns it into the frame of Dt.
        Q.bottomRightCorner<3, 3>() = dt * 1e-6 * DR * Eigen::Vector3d(1, 0, 1).asDiagonal() * DR.transpose();
        Omega = F * Omega * F.transpose() + Q;
        Dt += DR * v * dt;
        DR = DR * dR;
        total += dt;
    }
    EXPECT_LT((Eigen::MatrixXd(p.Omega) - Eigen::MatrixXd(Omega)).norm(), 1e-12 * Omega.norm());
    EXPECT_LT((p.DR - DR).norm(), 1e-12);
    EXPECT_LT((p.Dt - Dt).norm(), 1e-12 * Dt.norm());
    EXPECT_NEAR(p.dt, total, 1e-12);
}

TEST(PreIntegratedOdoStep, RefusedStepsLeaveTheRecordBitIdentical) {
    PreIntegratedOdo p;
    p.reset();
    for (int k = 0; k < 5; ++k) motion_integration_update_with_odo_n_covar(p, {}, sample(1.0, 0.2, 0.4), 0.1);
    // 0.5e-5 is half the smallest step taken; NaN fails every ordered comparison, so a plain dt <
    // limit test would let it through.
    for (const double dt : {0.5e-5, 0.0, -1.0, -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(dt);
        PreIntegratedOdo q = p;
        motion_integration_update_with_odo_n_covar(q, {}, sample(1.0, 0.2, 0.4), dt);
        // Comparing bytes also catches a zero that changes sign, which == would miss.
        EXPECT_EQ(std::memcmp(&q, &p, sizeof p), 0);
    }
    PreIntegratedOdo q = p;
    motion_integration_update_with_odo_n_covar(q, {}, sample(1.0, 0.2, 0.4), 1e-5);
    EXPECT_EQ(q.dt, p.dt + 1e-5);  // the smallest step taken
}

}  // namespace
