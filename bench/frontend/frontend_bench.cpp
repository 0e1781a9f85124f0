// The default front end in the main loop on recorded images. Real time: one run with mapping on
// the frames' pace and one detection thread, its wall time against the sequence's duration
// (counter rt_factor, aim 3 or more). Parallel: mapping on its worker, the SLAM thread's time in the
// front end per frame (median and 95th percentile, ms) against the 50 ms frame interval. Each run
// also reports its trajectory error (ate_cm) against the ground truth.
#include "tests/support/euroc_slam_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path sequence(int which) {
    return which == 0 ? std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"
                      : std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::ptrdiff_t>(q * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[std::size_t(k)];
}

void run(benchmark::State& state, bool parallel) {
    const std::filesystem::path mav0 = sequence(int(state.range(0)));
    if (!std::filesystem::exists(mav0)) {
        state.SkipWithError(("missing " + mav0.string()).c_str());
        return;
    }
    const wq::test::EurocGroundTruth truth = wq::test::EurocGroundTruth::read(mav0);
    Config config = wq::test::euroc_session_config(wq::test::read_euroc_rig(mav0), false);
    config.parallel_mapping = parallel;
    config.multithreaded_detection = false;
    wq::test::SlamRunReport report;
    for (auto _ : state) {
        report = wq::test::run_default_front_end(mav0, config);
        state.SetIterationTime(report.wall_seconds);
    }
    const double duration = report.frames.empty() ? 0.0 : report.frames.back().time - report.frames.front().time;
    state.counters["rt_factor"] = duration / report.wall_seconds;
    state.counters["ate_cm"] = wq::test::trajectory_error(report, truth) * 100.0;
    state.counters["frames"] = double(report.frames.size());
    state.counters["keyframes"] = double(report.keyframe_poses.size());
    state.counters["frame_ms_median"] = quantile(report.frame_seconds, 0.5) * 1e3;
    state.counters["frame_ms_p95"] = quantile(report.frame_seconds, 0.95) * 1e3;
    state.SetLabel(state.range(0) == 0 ? "euroc-micro" : "synthetic 30 s");
}

void BM_FrontEndRealTime(benchmark::State& state) { run(state, false); }
void BM_FrontEndParallelMapping(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_FrontEndRealTime)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FrontEndParallelMapping)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
