// The fusion service, single thread on virtual clocks: a query of the published state predicted
// to the present, and the whole service over the synthetic 30 s sequence (every IMU sample, a
// 20 Hz pose 30 ms late, a paced step every 2 ms of the sequence's time, no sleeping) as a
// multiple of real time.
#include "slam/filters/async_fusion_filter.h"

#include "tests/filters/service_drive.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

namespace {

constexpr double kDeg = M_PI / 180;

void BM_AsyncGetStateWithPred(benchmark::State& state) {
    std::vector<wq::test::Sample> samples;
    for (int k = 0; k < 400; ++k) {  // 2 s turning and moving along x
        wq::test::Sample s;
        s.t = 10 + 0.005 * k;
        s.gyro = Eigen::Vector3d(0, 0.3, 0);
        s.acc_g = Eigen::Vector3d(0, -1, 0);
        s.R = Eigen::AngleAxisd(0.3 * (s.t - 10), Eigen::Vector3d::UnitY()).toRotationMatrix();
        s.p = Eigen::Vector3d(0.2 * (s.t - 10), 0, 0);
        samples.push_back(s);
    }
    wq::test::ServiceDrive drive;
    drive.run(samples, wq::test::noisyPoses(samples, 10, 0, 0, 0.03), [](const w::Filter::OutputState&) {});
    drive.now = w::AsyncFusionFilterAccess::published(drive.filter).pose.time + 0.001;
    if (drive.filter.getStateWithPred(0.01, 1, 1, 0).pose.time < 0) {
        state.SkipWithError("no published state");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(drive.filter.getStateWithPred(0.01, 1, 1, 0));
}
BENCHMARK(BM_AsyncGetStateWithPred);

void BM_AsyncServiceSynthetic30s(benchmark::State& state) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    if (!std::filesystem::exists(mav0 / "imu0" / "data.csv")) {
        state.SkipWithError(("missing " + mav0.string()).c_str());
        return;
    }
    const auto samples = wq::test::readRecording(mav0);
    const auto poses = wq::test::noisyPoses(samples, 10, 0.005, 0.3 * kDeg, 0.03);
    const double seconds = samples.back().t - samples.front().t;
    long published = 0;
    for (auto _ : state) {
        wq::test::ServiceDrive drive;
        drive.run(samples, poses, [&](const w::Filter::OutputState&) { ++published; });
    }
    // Sequence seconds per second of CPU: the multiple of real time.
    state.counters["x_real_time"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["publications"] = static_cast<double>(published) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AsyncServiceSynthetic30s)->Unit(benchmark::kMillisecond);

}  // namespace
