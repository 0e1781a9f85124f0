// The host SLAM on the synthetic 30 s sequence (seed 1) through the replay program's road, pinned
// to one core (the affinity is inherited by every session thread): the ratio to real time
// (recording seconds ÷ wall seconds, aim at least 3) and the milliseconds per frame set.
#include "replay_session.h"
#include "tools/euroc2rec/euroc_to_recording.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sched.h>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// The converted sequence, written once per process into the build folder.
const std::string& recording() {
    static const std::string path = [] {
        const fs::path sequence = fs::path(WQ_BUILD_DIR) / "synth" / "moving-30s";
        if (!fs::exists(sequence / "complete.stamp"))
            throw std::runtime_error("the synthetic sequence " + sequence.string() + " is missing: build synth_moving-30s (" +
                                     WQ_SYNTH_TOOL + ")");
        const fs::path out = fs::path(WQ_BUILD_DIR) / "euroc" / "bench-moving-30s";
        wq::euroc::ConversionCounts counts;
        std::string error;
        if (!wq::euroc::euroc_to_recording(sequence, out, counts, error)) throw std::runtime_error(error);
        return out.string();
    }();
    return path;
}

void BM_MainJobSynthetic30s(benchmark::State& state) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) {
        state.SkipWithError("cannot pin the benchmark to one core");
        return;
    }
    std::string path;
    try {
        path = recording();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    double wall = 0.0, span = 0.0, frames = 0.0;
    for (auto _ : state) {
        wq::replay::RecordingDevice device(path);
        if (!device.open()) {
            state.SkipWithError(device.error().c_str());
            return;
        }
        const wq::replay::ReplayResult r = wq::replay::replay_recording(device, nullptr);
        if (!r.started || r.stalled || r.frames < 2) {
            state.SkipWithError("the replay did not run through");
            return;
        }
        wall += r.wall_s;
        span += r.frame_times.back() - r.frame_times.front();
        frames += double(r.frames);
    }
    state.counters["realtime_ratio"] = span / wall;
    state.counters["ms_per_frame"] = 1e3 * wall / frames;
}
BENCHMARK(BM_MainJobSynthetic30s)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
