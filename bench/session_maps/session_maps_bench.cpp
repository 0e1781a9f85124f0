// The host session's map operations on a 10^5-point map: getSolution's copy under the map-update
// lock against assigning the same vectors (aim at most 1.5 times), the conversion of a reduced
// map for onMap, and one status report as a share of its 2 s period (aim below 1 ms).
#include "slam/map/map_file.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/map_builder.h"
#include "tests/support/test_slam_device.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace {

using Access = fq::HostSlamTestAccess;

const Solution& large_map() {
    static const Solution map = [] {
        wq::test::MapBuilderOptions options;
        options.keyframes = 40;
        options.points = 100000;
        options.step = 0.5;
        options.max_depth = 30.0;
        return wq::test::build_map(options);
    }();
    return map;
}

// A session started and stopped (its engine stays), the large map put into its engine.
struct Session {
    Session() {
        fq::SlamConfiguration c;
        c.filterType = 1;
        device.set_fisheyes(wq::test::session_calibration());
        if (!slam.start(c)) std::cerr << "session did not start" << std::endl;
        slam.stop();
        Access::algo(slam)->get_solution() = large_map();
    }
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};
};

Session& session() {
    static Session s;
    return s;
}

void BM_GetSolutionCopy(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        std::shared_ptr<Solution> copy = s.slam.getSolution(false);
        benchmark::DoNotOptimize(copy.get());
    }
    state.counters["points"] = double(Access::algo(s.slam)->get_solution().p3ds.size());
}
BENCHMARK(BM_GetSolutionCopy)->Unit(benchmark::kMillisecond);

// The reference: the map's vectors assigned one by one.
void BM_VectorAssignment(benchmark::State& state) {
    Session& s = session();
    const Solution& map = Access::algo(s.slam)->get_solution();
    for (auto _ : state) {
        Solution copy;
        copy.poses = map.poses;
        copy.p3ds = map.p3ds;
        copy.p2ds = map.p2ds;
        copy.descriptors = map.descriptors;
        copy.i2d_to_i3d = map.i2d_to_i3d;
        copy.i3d_to_i2d = map.i3d_to_i2d;
        copy.ranges = map.ranges;
        copy.p3d_flags = map.p3d_flags;
        copy.keyframe_link_counts = map.keyframe_link_counts;
        benchmark::DoNotOptimize(copy.p3ds.data());
    }
}
BENCHMARK(BM_VectorAssignment)->Unit(benchmark::kMillisecond);

void BM_TryToOutputMap(benchmark::State& state) {
    Session& s = session();
    std::size_t points = 0;
    s.slam.onMap([&](std::shared_ptr<fq::Map> m) { points = m->points.size(); });
    Solution reduced;
    {
        const Solution& map = Access::algo(s.slam)->get_solution();
        reduced.poses = map.poses;
        reduced.p3ds = map.p3ds;
        reduced.i3d_to_i2d = map.i3d_to_i2d;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Solution copy = reduced;  // the worker's own copy
        state.ResumeTiming();
        Access::try_to_output_map(s.slam, std::move(copy));
    }
    s.slam.onMap(nullptr);
    state.counters["points_out"] = double(points);
}
BENCHMARK(BM_TryToOutputMap)->Unit(benchmark::kMillisecond);

void BM_StatusReport(benchmark::State& state) {
    Session& s = session();
    s.slam.onLogStatus([](std::string) {}, 2.0);
    s.slam.onPose([](std::shared_ptr<fq::Pose>) {});
    s.slam.onMap([](std::shared_ptr<fq::Map>) {});
    for (const char* step : {"PROCESS-FRAME", "PROCESS-IMU", "Detect", "Match", "Localize"}) {
        Access::timings(s.slam).tic(step);
        Access::timings(s.slam).toc(step);
    }
    for (auto _ : state) {
        std::ostringstream report;
        Access::build_status_report(s.slam, report);
        benchmark::DoNotOptimize(report.str().size());
    }
    // Seconds per report over the 2 s period.
    state.counters["share_of_2s"] =
        benchmark::Counter(2.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StatusReport)->Unit(benchmark::kMicrosecond);

}  // namespace

