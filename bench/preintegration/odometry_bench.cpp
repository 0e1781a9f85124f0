// Wheel odometry and the robot filter, single thread: the odometry step against a plain 6×6
// propagation F·Ω·Fᵀ + Q written here, in ns per sample; the robot filter's per-sample IMU input
// with its prediction chain; and getStateAt with a full chain (1,000 states), inside the chain and
// beyond it, to compare with the 10 ms output period.
#include "slam/core/rotation.h"
#include "slam/filters/unicycle_robot.h"
#include "slam/preintegration/preintegrated_odo.h"
#include "tests/support/unicycle_trajectory.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct OdoSample {
    OdoData odo;
    double dt;
};

const std::vector<OdoSample>& odo_samples() {
    static const std::vector<OdoSample> s = [] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> speed(-2, 2), rate(-1, 1), step(0.005, 0.02);
        std::vector<OdoSample> out(1000);
        for (OdoSample& o : out) {
            o.odo.velocity = {speed(rng), 0.2 * speed(rng)};
            o.odo.yaw_rate = rate(rng);
            o.dt = step(rng);
        }
        return out;
    }();
    return s;
}

void BM_OdoStep(benchmark::State& state) {
    const auto& s = odo_samples();
    const fq::Transform_<double> extrinsic;
    for (auto _ : state) {
        PreIntegratedOdo p;
        p.reset();
        for (const OdoSample& o : s) motion_integration_update_with_odo_n_covar(p, extrinsic, o.odo, o.dt);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_OdoStep);

// The reference: the same step with dense 6×6 matrices throughout.
void BM_OdoStepPlain6x6(benchmark::State& state) {
    const auto& s = odo_samples();
    for (auto _ : state) {
        Eigen::Matrix<double, 6, 6> Omega = Eigen::Matrix<double, 6, 6>::Zero();
        Eigen::Matrix3d DR = Eigen::Matrix3d::Identity();
        Eigen::Vector3d Dt = Eigen::Vector3d::Zero();
        for (const OdoSample& o : s) {
            const Eigen::Vector3d v(o.odo.velocity[1], 0, o.odo.velocity[0]);
            const Eigen::Vector3d theta(0, -o.odo.yaw_rate * o.dt, 0);
            const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(theta));
            Eigen::Matrix<double, 6, 6> F = Eigen::Matrix<double, 6, 6>::Identity();
            F.topLeftCorner<3, 3>() = dR.transpose();
            F.bottomLeftCorner<3, 3>() = -o.dt * DR * w::skew_matrixd(v);
            Eigen::Matrix<double, 6, 6> Q = Eigen::Matrix<double, 6, 6>::Zero();
            const Eigen::Matrix3d Jr = o.dt * w::right_jacob(theta);
            Q.topLeftCorner<3, 3>() = Jr * Eigen::Vector3d(0, 3.045e-4 / o.dt, 0).asDiagonal() * Jr.transpose();
            const Eigen::Matrix3d DRdt = o.dt * DR;
            Q.bottomRightCorner<3, 3>() = DRdt * Eigen::Vector3d(1e-6 / o.dt, 0, 1e-6 / o.dt).asDiagonal() * DRdt.transpose();
            Omega = F * Omega * F.transpose() + Q;
            Dt += DR * v * o.dt;
            DR = DR * dR;
        }
        benchmark::DoNotOptimize(Omega);
        benchmark::DoNotOptimize(Dt);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_OdoStepPlain6x6);

ImuData imu_sample(const wq::test::UnicycleTrajectory& traj, long k) {
    ImuData s;
    s.time = static_cast<double>(k) / 200.0;
    s.gyro = traj.gyro(s.time);
    s.accel = traj.specific_force(s.time);
    return s;
}

// A filter past its warm-up with a fused state at 1 s; returns the next sample index.
long warmed_up(w::UniCycleRobot& filter, const wq::test::UnicycleTrajectory& traj) {
    long k = 0;
    for (; k <= 200; ++k) filter.update_imu(imu_sample(traj, k));
    filter.update_extero(w::PoseT(fq::Transform_<double>(traj.rotation(0.9), traj.position(0.9)), 0.9), 80, false);
    for (; k <= 220; ++k) filter.update_imu(imu_sample(traj, k));
    filter.update_extero(w::PoseT(fq::Transform_<double>(traj.rotation(1.0), traj.position(1.0)), 1.0), 80, false);
    return k;
}

void BM_RobotUpdateImu(benchmark::State& state) {
    const wq::test::UnicycleTrajectory traj(0.35, {{1000.0, 0.2}});
    w::UniCycleRobot filter;
    long k = warmed_up(filter, traj);
    for (auto _ : state) filter.update_imu(imu_sample(traj, k++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RobotUpdateImu);

// range(0): 0 for a time inside the full chain, 1 for one beyond it.
void BM_RobotGetStateAtFullChain(benchmark::State& state) {
    const wq::test::UnicycleTrajectory traj(0.35, {{1000.0, 0.2}});
    w::UniCycleRobot filter;
    long k = warmed_up(filter, traj);
    for (int n = 0; n < 1200; ++n) filter.update_imu(imu_sample(traj, k++));
    const double last = static_cast<double>(k - 1) / 200.0;
    const double t = state.range(0) == 0 ? last - 2.4321 : last + 0.05;
    for (auto _ : state) benchmark::DoNotOptimize(filter.getStateAt(t));
    state.counters["chain"] = static_cast<double>(filter.diagnostics().predictedStates);
}
BENCHMARK(BM_RobotGetStateAtFullChain)->Arg(0)->Arg(1);

}  // namespace
