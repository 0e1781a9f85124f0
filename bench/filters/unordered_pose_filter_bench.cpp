// The unordered pose filter over the Lyapunov filter, single thread: the replay of one new IMU
// sample (its State copy included), and the replay after a pose that invalidates the last 100 ms
// of 200 Hz samples (20 corrections).
#include "slam/filters/unordered_pose_filter.h"

#include "tests/filters/unordered_access.h"

#include "bench/filters/bench_inputs.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using fq::pfil::LyapunovPoseFilter;
using Unordered = fq::pfil::UnorderedPoseFilter<LyapunovPoseFilter>;
using Access = fq::pfil::UnorderedPoseFilterAccess<LyapunovPoseFilter>;

fq::pfil::Imu sample(double t) { return wq::bench::turningSample(t); }
fq::pfil::Extero pose(double t) { return wq::bench::rockingPose(t, 50); }

// 10 s of 200 Hz samples with a pose every 95 ms, replayed to the end.
struct Running {
    Unordered u{"lyap"};
    double t = 10;
    int sinceLastPose = 0;
    Running() {
        u.filter.dynamicCalibration = false;
        for (int i = 0; i < 2000; ++i) step();
    }
    void addSample() {
        t += 0.005;
        u.addImu(sample(t));
        ++sinceLastPose;
    }
    void step() {
        addSample();
        if (sinceLastPose == 19) {
            u.addExtero(pose(t), false);
            sinceLastPose = 0;
        }
        Access::lastState(u);
    }
};

void BM_UnorderedReplayOneSample(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        run.addSample();
        benchmark::DoNotOptimize(Access::lastState(run.u));
        if (run.sinceLastPose >= 19) {
            run.sinceLastPose = 0;
            run.u.addExtero(pose(run.t), false);
            state.PauseTiming();
            Access::lastState(run.u);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_UnorderedReplayOneSample);

void BM_UnorderedReplayAfterPose(benchmark::State& state) {
    Running run;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 19; ++i) {
            run.addSample();
            Access::lastState(run.u);
        }
        state.ResumeTiming();
        run.u.addExtero(pose(run.t), false);  // 95 ms after the previous pose
        benchmark::DoNotOptimize(Access::lastState(run.u));
    }
}
BENCHMARK(BM_UnorderedReplayAfterPose);

}  // namespace
