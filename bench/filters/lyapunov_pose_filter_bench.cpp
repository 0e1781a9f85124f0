// The Lyapunov pose filter, single thread, against a plain Eigen strapdown step (quaternion times
// AngleAxisd, velocity and position update). Each iteration runs 10 steps from one saved state
// (the replaying filter's pattern: restore, then step), so a figure per step is the iteration
// time / 10, one State copy included; the State copy alone is measured too.
#include "slam/filters/lyapunov_pose_filter.h"

#include "bench/filters/bench_inputs.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using fq::pfil::LyapunovPoseFilter;

constexpr int kSteps = 10;

fq::pfil::Imu sample(double t) { return wq::bench::turningSample(t); }
fq::pfil::Extero pose(double t) { return wq::bench::rockingPose(t, 1); }

// A filter 30 s into a run (tables learning, learning windows going), and the samples of the next
// 10 steps.
struct Running {
    LyapunovPoseFilter filter;
    LyapunovPoseFilter::State saved;
    std::vector<fq::pfil::Imu> samples;
    std::vector<fq::pfil::Extero> poses;

    Running() {
        filter.dynamicCalibration = false;
        double t = 10;
        for (int i = 0; i < 6000; ++i, t += 0.005) filter.update(pose(t), sample(t));
        saved = filter.state;
        for (int i = 0; i < kSteps; ++i, t += 0.005) {
            samples.push_back(sample(t));
            poses.push_back(pose(t));
        }
    }
};

void BM_LyapunovUpdateImu(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        run.filter.state = run.saved;
        for (const fq::pfil::Imu& s : run.samples) run.filter.updateImu(s, false);
        benchmark::DoNotOptimize(run.filter.state.position.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LyapunovUpdateImu);

void BM_LyapunovUpdate(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        run.filter.state = run.saved;
        for (int i = 0; i < kSteps; ++i) run.filter.update(run.poses[i], run.samples[i]);
        benchmark::DoNotOptimize(run.filter.state.position.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LyapunovUpdate);

void BM_LyapunovStateCopy(benchmark::State& state) {
    Running run;
    LyapunovPoseFilter::State copy;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&run.saved);
        copy = run.saved;
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LyapunovStateCopy);

// The reference: orientation as a quaternion times AngleAxisd, velocity and position from the
// rotated accelerometer plus gravity, restored from a saved state like the filter.
void BM_EigenStrapdownStep(benchmark::State& state) {
    Running run;
    struct Strapdown {
        Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
        Eigen::Vector3d v = Eigen::Vector3d::Zero(), p = Eigen::Vector3d::Zero();
        double t = 39.995;
    };
    const Strapdown saved;
    const Eigen::Vector3d g(0, 9.80665, 0);
    Strapdown s;
    for (auto _ : state) {
        s = saved;
        for (const fq::pfil::Imu& imu : run.samples) {
            const double dt = imu.t - s.t;
            s.q = s.q * Eigen::Quaterniond(Eigen::AngleAxisd(imu.gyro.norm() * dt, imu.gyro.normalized()));
            const Eigen::Vector3d a = s.q * (imu.acc * 9.80665) + g;
            s.p += s.v * dt + 0.5 * a * dt * dt;
            s.v += a * dt;
            s.t = imu.t;
        }
        benchmark::DoNotOptimize(s.p.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_EigenStrapdownStep);

}  // namespace
