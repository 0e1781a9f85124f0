// The light 3-DoF pose filter, single thread, per sample: its IMU step and its correction against
// a plain Eigen quaternion integration step. Each iteration runs 10 steps from one saved state,
// as the replaying filter does (restore, then step), so a figure per step includes 1/10 of a
// State copy.
#include "slam/filters/imu3dof_pose_filter.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using fq::pfil::Imu3DofPoseFilter;

constexpr int kSteps = 10;

Eigen::Vector3d rate(double t) { return Eigen::Vector3d(0.3 * std::sin(3 * t), -0.2, 0.5 * std::cos(2 * t)); }

struct Running {
    Imu3DofPoseFilter filter;
    Imu3DofPoseFilter::State saved;
    std::vector<fq::pfil::Imu> samples;
    std::vector<fq::pfil::Extero> poses;
    std::vector<Eigen::Vector3d> rates;  // the reference's input, read as the filter reads its samples
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();

    fq::pfil::Imu sample(double t) {
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(rate(t).norm() * 0.005, rate(t).normalized()));
        fq::pfil::Imu s;
        s.t = t;
        s.acc = Eigen::Vector3d(0.05 * std::sin(5 * t), -1, 0.02);
        s.linAcc = Eigen::Vector3d(0.3 * std::sin(5 * t), 0, 0.1);
        s.quat = q;
        s.hasAcc = s.hasGyro = s.hasLinAcc = s.hasQuat = true;
        return s;
    }
    fq::pfil::Extero pose(double t) const {
        return fq::pfil::Extero(t, fq::Transform_<double>(q.toRotationMatrix(), Eigen::Vector3d(0.01 * t, 0, 0)), 1);
    }

    Running() {
        double t = 10;
        for (int i = 0; i < 2000; ++i, t += 0.005) {
            const auto s = sample(t);
            filter.update(pose(t), s);
        }
        saved = filter.state;
        for (int i = 0; i < kSteps; ++i, t += 0.005) {
            samples.push_back(sample(t));
            poses.push_back(pose(t));
            rates.push_back(rate(t));
        }
    }
};

void BM_LightUpdateImu(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        run.filter.state = run.saved;
        for (const fq::pfil::Imu& s : run.samples) run.filter.updateImu(s, false);
        benchmark::DoNotOptimize(run.filter.state.position.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LightUpdateImu);

void BM_LightUpdate(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        run.filter.state = run.saved;
        for (int i = 0; i < kSteps; ++i) run.filter.update(run.poses[i], run.samples[i]);
        benchmark::DoNotOptimize(run.filter.state.position.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LightUpdate);

// The reference: one quaternion times AngleAxisd per sample, from stored rates.
void BM_LightReferenceQuaternionStep(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
        double t = run.saved.t;
        for (int i = 0; i < kSteps; ++i) {
            const Eigen::Vector3d& w = run.rates[i];
            const double ti = run.samples[i].t;
            q = q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * (ti - t), w.normalized()));
            t = ti;
        }
        benchmark::DoNotOptimize(q.coeffs().data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LightReferenceQuaternionStep);

}  // namespace
