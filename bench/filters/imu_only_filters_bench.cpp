// The IMU-only filters and the rolling standard deviation, single thread, per sample. The
// reference is one plain Eigen quaternion integration step (Quaterniond times AngleAxisd,
// normalised) on the same samples; the figures are ratios to it:
// - the 3-DoF pose integrator's update and updateImu;
// - the 3-DoF filter's updateImu on a saturated step (no accelerometer correction, so no
//   diagnostic line) and on a corrected step (its diagnostic line into a null buffer);
// - the rolling standard deviation's update for windows of 20 and 200, per method, in ns.
#include "slam/filters/imu3dof_filter.h"
#include "slam/filters/imu3dof_pose_integrator.h"
#include "slam/filters/rolling_standard_deviation.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {

constexpr std::size_t kSamples = 256;  // a power of two: cycled with a mask

std::vector<fq::pfil::Imu> samples(const Eigen::Vector3d& acc_g) {
    std::vector<fq::pfil::Imu> out;
    for (std::size_t i = 0; i < kSamples; ++i) {
        fq::pfil::Imu imu;
        imu.acc = acc_g + 0.01 * Eigen::Vector3d(std::sin(0.3 * i), std::cos(0.2 * i), 0);
        imu.gyro = Eigen::Vector3d(0.03 * std::sin(0.1 * i), -0.02, 0.04 * std::cos(0.07 * i));
        imu.linAcc = Eigen::Vector3d(0.1, -0.2, 0.05 * std::sin(0.05 * i));
        imu.quat = Eigen::Quaterniond(Eigen::AngleAxisd(0.01 * i, Eigen::Vector3d(1, 2, 3).normalized()));
        imu.hasAcc = imu.hasGyro = imu.hasLinAcc = imu.hasQuat = true;
        out.push_back(imu);
    }
    return out;
}

void BM_EigenQuaternionStep(benchmark::State& state) {
    const std::vector<fq::pfil::Imu> in = samples(Eigen::Vector3d(0, -1, 0));
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    std::size_t i = 0;
    for (auto _ : state) {
        const Eigen::Vector3d& w = in[i++ & (kSamples - 1)].gyro;
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * 0.005, w.normalized()));
        q.normalize();
        benchmark::DoNotOptimize(q.coeffs().data());
    }
}
BENCHMARK(BM_EigenQuaternionStep);

void BM_Imu3DofPoseIntegratorUpdateImu(benchmark::State& state) {
    std::vector<fq::pfil::Imu> in = samples(Eigen::Vector3d(0, -1, 0));
    fq::pfil::Imu3DofPoseIntegrator integrator;
    in[0].t = 0;
    integrator.update(fq::pfil::Extero(0, fq::Transform_<double>(), 1), in[0]);
    double t = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        fq::pfil::Imu& imu = in[i++ & (kSamples - 1)];
        imu.t = t += 0.005;
        integrator.updateImu(imu, false);
        benchmark::DoNotOptimize(integrator.getState().rotation.data());
    }
}
BENCHMARK(BM_Imu3DofPoseIntegratorUpdateImu);

void BM_Imu3DofPoseIntegratorUpdate(benchmark::State& state) {
    std::vector<fq::pfil::Imu> in = samples(Eigen::Vector3d(0, -1, 0));
    fq::pfil::Imu3DofPoseIntegrator integrator;
    const fq::pfil::Extero pose(0, fq::Transform_<double>(), 1);
    in[0].t = 0;
    integrator.update(pose, in[0]);
    double t = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        fq::pfil::Imu& imu = in[i++ & (kSamples - 1)];
        imu.t = t += 0.005;
        integrator.update(pose, imu);
        benchmark::DoNotOptimize(integrator.getState().rotation.data());
    }
}
BENCHMARK(BM_Imu3DofPoseIntegratorUpdate);

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// range(0): 1 for a saturated accelerometer (2.5 g on x), 0 for a device at rest.
void BM_Imu3DofFilterUpdateImu(benchmark::State& state) {
    const bool saturated = state.range(0) != 0;
    std::vector<fq::pfil::Imu> in = samples(saturated ? Eigen::Vector3d(2.5, -1, 0) : Eigen::Vector3d(0, -1, 0));
    NullBuffer null;
    std::streambuf* saved = std::cerr.rdbuf(&null);
    fq::pfil::Imu3DofFilter filter;
    double t = 100;
    in[0].t = t;
    filter.update(fq::pfil::Extero(t, fq::Transform_<double>(), 1), in[0]);
    std::size_t i = 0;
    for (auto _ : state) {
        fq::pfil::Imu& imu = in[i++ & (kSamples - 1)];
        imu.t = t += 0.005;
        filter.updateImu(imu, false);
        benchmark::DoNotOptimize(filter.getState().rotation.data());
    }
    std::cerr.rdbuf(saved);
}
BENCHMARK(BM_Imu3DofFilterUpdateImu)->ArgName("saturated")->Arg(1)->Arg(0);

// range(0): window; range(1): method, or 3 for the paired form.
void BM_RollingStandardDeviationUpdate(benchmark::State& state) {
    using Method = fq::pfil::RollingStandardDeviation::Method;
    fq::pfil::RollingStandardDeviation r(std::size_t(state.range(0)));
    const int method = int(state.range(1));
    std::vector<double> values(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) values[i] = std::sin(0.37 * double(i)) + 0.01 * double(i % 17);
    for (std::size_t i = 0; i < std::size_t(state.range(0)); ++i) r.update(values[i & (kSamples - 1)], Method::Standard);
    std::size_t i = 0;
    for (auto _ : state) {
        const double v = values[i++ & (kSamples - 1)];
        benchmark::DoNotOptimize(method == 3 ? r.update(v, 0.5 * v) : r.update(v, static_cast<Method>(method)));
    }
}
BENCHMARK(BM_RollingStandardDeviationUpdate)
    ->ArgNames({"window", "method"})
    ->ArgsProduct({{20, 200}, {0, 1, 2, 3}});

}  // namespace
