// The SLAM main loop on the EuRoC excerpt: the whole replay (95 frame sets, 941 IMU samples,
// 4.7 s of recording) through w::slam_loop_ with a front end that does nothing and the inertial
// path on, as a real-time factor on CPU time; and the IMU handler alone, per sample.
#include "slam/frontend/algo.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/filters/filter.h"
#include "slam/loop/loop_run.h"
#include "slam/loop/slam_loop.h"
#include "tests/support/euroc_replay.h"
#include "tests/support/scripted_loader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

class NoopAlgo : public Algo {
public:
    void reset(bool, bool) override {}
    bool slam(const w::Frames&, ResultLoc&, Config&) override { return false; }
    const LocalBase& get_local_base() const override { return base; }
    const MappingInterface* get_mapping() const override { return nullptr; }
    MappingInterface* get_mapping() override { return nullptr; }

private:
    LocalBase base;
};

// What one run of the loop needs besides its source, with IMU fusion on and poses counted.
struct LoopInputs {
    explicit LoopInputs(std::shared_ptr<Loader> loader_) : loader(std::move(loader_)) {
        config.enable_imu_fusion = true;
        config.num_camera = 2;
        config.min_inlier_to_be_localized = 20;
        callbacks.on_pose = [this](const w::PoseT&, w::OnPoseFrom) { ++poses; };
        callbacks.on_imu = [](const ImuData&) {};
    }
    w::ProxyInput input() { return w::ProxyInput{loader, result, algo, config, block, stop, requests}; }

    std::shared_ptr<Loader> loader;
    ResultLoc result;
    NoopAlgo algo;
    Config config;
    std::mutex block;
    std::atomic<bool> stop{false};
    w::LoopRequests requests;
    std::unique_ptr<w::Filter> filter;
    w::SlamCallBack callbacks;
    int poses = 0;
};

const wq::test::EurocReplay::Recording& recording() {
    static const wq::test::EurocReplay::Recording r =
        wq::test::EurocReplay::read(std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0");
    return r;
}

void BM_SlamLoopEurocReplay(benchmark::State& state) {
    const auto& r = recording();
    const double duration = r.frame_times.back() - r.frame_times.front();
    for (auto _ : state) {
        state.PauseTiming();
        LoopInputs in(std::make_shared<wq::test::EurocReplay>(r));
        state.ResumeTiming();
        w::slam_loop_(in.input(), in.callbacks, in.filter);
        benchmark::DoNotOptimize(in.poses);
    }
    // CPU seconds per run against the recording's length, and per frame set with its IMU samples.
    state.counters["realtime_factor"] =
        benchmark::Counter(duration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ms_per_frame_set"] = benchmark::Counter(
        1e-3 * static_cast<double>(r.frame_times.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlamLoopEurocReplay)->Unit(benchmark::kMillisecond);

// The IMU handler on the excerpt's samples with both states initialised and the frame localised:
// forwarding, buffer, propagation and publication.
void BM_ImuHandler(benchmark::State& state) {
    const auto& r = recording();
    LoopInputs in(std::make_shared<wq::test::ScriptedLoader>());
    in.config.update_translation_imu = true;
    w::ProxyInput input = in.input();
    w::detail::LoopRun run(input, in.callbacks, in.filter);
    ResultLoc& result = in.result;
    std::size_t i = 0;
    double offset = 0.0;
    const double span = r.imu.back().time - r.imu.front().time + 0.005;
    for (auto _ : state) {
        if (i == r.imu.size()) {
            i = 0;
            offset += span;
        }
        if (i == 0) {
            // A fresh localised, initialised state at the start of each pass.
            result.pose = w::PoseT();
            result.pose.time = r.imu.front().time + offset - 0.001;
            result.nb_inliers = 200;
            result.map_initialized = 1;
            result.lost_reference_pose = result.pose;
            run.inertial.imu_initialized = true;
        }
        ImuData s = r.imu[i++];
        s.time += offset;
        run.on_imu(s);
    }
    benchmark::DoNotOptimize(in.poses);
    state.counters["ns_per_sample"] = benchmark::Counter(
        1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImuHandler);

}  // namespace
