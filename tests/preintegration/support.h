// Fixtures of the inertial factor tests: an increment integrated along the synthetic trajectory,
// keyframe states that reproduce it, random states and random covariances.
#pragma once

#include "slam/core/rotation.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "tests/support/imu_trajectory.h"

#include <Eigen/Core>

#include <random>

namespace preint_test {

using Pose = fq::Transform_<double>;
using Mat9 = Eigen::Matrix<double, 9, 9>;
using wq::test::ImuTrajectory;

// The world gravity of the trajectories, for the factors that point at it.
inline const Eigen::Vector3d kGravity = ImuTrajectory::gravity();

struct State {
    Pose T;
    Velocity v;
};

inline State true_state(const ImuTrajectory& traj, double t) {
    return {Pose(traj.rotation(t), traj.position(t)), Velocity(traj.velocity(t))};
}

// The state of keyframe j that the increment (ΔR, Δp, Δv over Δt) predicts from keyframe i.
inline State reproducing_state(const State& i, const Eigen::Matrix3d& DR, const Eigen::Vector3d& Dp,
                               const Eigen::Vector3d& Dv, double dt) {
    const Eigen::Vector3d g = ImuTrajectory::gravity();
    return {Pose(i.T.R * DR, i.T.t + i.v * dt + 0.5 * g * dt * dt + i.T.R * Dp),
            Velocity(i.v + g * dt + i.T.R * Dv)};
}

// The plain increment of [t0, t1] at the given rate.
inline PreIntegratedIMU integrated(const ImuTrajectory& traj, double t0, double t1, double rate) {
    const auto s = traj.samples(t0, t1, rate);
    PreIntegratedIMU p;
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        motion_integration_update_with_imu_n_covar(p, s[k].gyro, s[k].acc, ImuTrajectory::gravity(),
                                                   s[k + 1].t - s[k].t);
    return p;
}

// The bias-aware increment of [t0, t1] with the given bias estimates.
inline PreIntegratedIMUnBias integrated_bias(const ImuTrajectory& traj, double t0, double t1, double rate,
                                             const Bias3d& bg, const Bias3d& ba,
                                             const wq::test::ImuNoise& noise = {}) {
    const auto s = traj.samples(t0, t1, rate, noise);
    PreIntegratedIMUnBias p;
    p.reset();
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        motion_integration_update_with_imu_bias_n_covar(p, s[k].gyro, s[k].acc, bg, ba, ImuTrajectory::gravity(),
                                                        s[k + 1].t - s[k].t);
    return p;
}

class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    Eigen::Vector3d vec(double scale) { return Eigen::Vector3d(uniform(-scale, scale), uniform(-scale, scale), uniform(-scale, scale)); }
    Pose pose() { return Pose(w::rotation_exp(w::skew_matrixd(vec(1.5))), vec(5.0)); }
    // Symmetric positive definite with eigenvalues of order one.
    Mat9 spd() {
        Mat9 M;
        for (int k = 0; k < 81; ++k) M.data()[k] = uniform(-1, 1);
        return M * M.transpose() / 9 + 0.5 * Mat9::Identity();
    }

private:
    std::mt19937 engine_;
};

}  // namespace preint_test
