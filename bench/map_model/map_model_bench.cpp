/*
 * Times building a PoseGraph over a large map, in full and for its last keyframe alone, and
 * compares two ways to find the range that holds an observation index. The map is a function-local
 * static that the benchmarks only read, so the first one to run pays for building it, before its
 * timed loop. The two lookup benchmarks draw the same queries from a fixed seed, so their times
 * compare directly.
 */
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// 1,000 keyframes of a 2-camera rig along 500 m, 200,000 points.
const Solution& large_map() {
    static const Solution map = [] {
        wq::test::MapBuilderOptions o;
        o.cameras = 2;
        o.keyframes = 1000;
        o.points = 200000;
        o.step = 0.5;
        o.max_depth = 4.5;
        return wq::test::build_map(o);
    }();
    return map;
}

void BM_PoseGraphUpdate(benchmark::State& state) {
    const Solution& map = large_map();
    PoseGraph g;
    for (auto _ : state) {
        // The graph lives across iterations, so from the second pass on the update starts from a
        // filled graph.
        g.update(map);
        benchmark::DoNotOptimize(g.graph.data());
    }
    state.counters["observations"] = double(map.nb_observation());
}
BENCHMARK(BM_PoseGraphUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PoseGraphUpdateLastKeyframe(benchmark::State& state) {
    const Solution& map = large_map();
    PoseGraph base(map);
    // Every iteration copies this prepared state. Without the fresh copy, the second update would
    // meet a graph that already holds the keyframe.
    base.remove_last_keyframe(map, map.p3ds.size());
    // The copy and the release of the previous one stay out of the timing.
    PoseGraph g;
    for (auto _ : state) {
        state.PauseTiming();
        g = base;
        state.ResumeTiming();
        g.update_last_keyframe(map);
        benchmark::DoNotOptimize(g.graph.data());
    }
}
BENCHMARK(BM_PoseGraphUpdateLastKeyframe)->Unit(benchmark::kMicrosecond);

std::vector<int> random_i2ds(const Solution& map) {
    std::mt19937 rng(7);
    // The distribution includes both bounds, hence the - 1; the map must have at least one
    // observation.
    std::uniform_int_distribution<int> u(0, int(map.nb_observation()) - 1);
    std::vector<int> out(4096);
    for (int& i : out) i = u(rng);
    return out;
}

void BM_I2dToRange(benchmark::State& state) {
    const Solution& map = large_map();
    const auto queries = random_i2ds(map);
    std::size_t q = 0;
    for (auto _ : state) {
        // The mask wraps the counter over the 4096 queries: q = 4096 reads entry 0 again.
        benchmark::DoNotOptimize(&map.i2d_to_range(queries[q++ & 4095]));
    }
}
BENCHMARK(BM_I2dToRange);

void BM_UpperBoundOverEnds(benchmark::State& state) {
    const Solution& map = large_map();
    std::vector<std::uint64_t> ends;
    for (const auto& r : map.ranges) ends.push_back(r.end);
    const auto queries = random_i2ds(map);
    std::size_t q = 0;
    for (auto _ : state) {
        // Ends are exclusive, so the first end above the index marks its range: with ends 10 and
        // 25, index 9 gives the first range and index 10 the second.
        const auto it = std::upper_bound(ends.begin(), ends.end(), std::uint64_t(queries[q++ & 4095]));
        benchmark::DoNotOptimize(&map.ranges[std::size_t(it - ends.begin())]);
    }
}
BENCHMARK(BM_UpperBoundOverEnds);

}  // namespace
