/*
 * Times the queries that cut a smaller part out of a large map, and the inlier count over the
 * whole map. Two baselines repeat the bare copying and the bare projection, so the gap to them
 * shows what the remaining work costs. The benchmarks share one static map that they only read,
 * built on first use before any timed loop. Keyframe numbers are fixed in the code, so the map
 * must have at least 510 keyframes.
 */
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "slam/frame/local_base.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const Solution& large_map() {
    static const Solution map = wq::test::build_map(wq::test::large_map_options());
    return map;
}

Config bench_config() {
    Config c;
    c.loc_min_inlier_3d = 2;
    return c;
}

// Ten consecutive keyframes around number 505, whose pose the two local queries use. The copy
// baseline takes the same window, which keeps the entry counts comparable.
const std::vector<unsigned> kWindow{500, 501, 502, 503, 504, 505, 506, 507, 508, 509};

void BM_LocalPoseBased(benchmark::State& state) {
    const Solution& map = large_map();
    const Config config = bench_config();
    std::size_t entries = 0;
    for (auto _ : state) {
        LocalBase base = map.local(map.poses[505], kWindow, {}, config, false);
        entries = base.local_map.i3ds.size();
        benchmark::DoNotOptimize(base.local_map.i3ds.data());
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LocalPoseBased)->Unit(benchmark::kMicrosecond);

void BM_LocalWithoutOutlier(benchmark::State& state) {
    const Solution& map = large_map();
    const Config config = bench_config();
    std::size_t entries = 0;
    for (auto _ : state) {
        LocalBase base = map.local_without_outlier({}, map.poses[505], kWindow, {}, config);
        entries = base.local_map.i3ds.size();
        benchmark::DoNotOptimize(base.local_map.i3ds.data());
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LocalWithoutOutlier)->Unit(benchmark::kMicrosecond);

// Baseline: the same passes over the same ranges, copying every qualifying entry up to the same
// budgets, without projection and without the per-camera point set.
void BM_LocalCopyBaseline(benchmark::State& state) {
    const Solution& map = large_map();
    // Looked up once before the loop, so the baseline's time covers the copying alone.
    const std::vector<unsigned> ranges = map.keyframes_to_ranges(kWindow);
    std::size_t entries = 0;
    for (auto _ : state) {
        LocalMap lm;
        for (std::size_t k = 0; k < map.ncam(); ++k) {
            const std::size_t first = lm.i3ds.size();
            // The first pass takes the ranges seen by camera k itself, the second those of the
            // other cameras. The count restarts for each pass, so camera k gets at most 512 + 512
            // = 1,024 entries.
            for (const bool own : {true, false}) {
                std::size_t count = 0;
                for (const unsigned r : ranges) {
                    const w::Range& range = map.ranges[r];
                    if ((range.camera == k) != own) continue;
                    // Once the budget is used up, the remaining ranges of the pass are still
                    // visited, but their loops end at once.
                    for (std::uint64_t i = range.first; i < range.end && count < 512; ++i) {
                        const std::int32_t j = map.i2d_to_i3d[i];
                        // The -1 of an observation without a map point must be tested first,
                        // because j is the index of the next lookup. Points with a single
                        // observation are skipped too.
                        if (j == -1 || map.i3d_to_i2d[j].size() < 2) continue;
                        lm.descriptors.push_back(map.descriptors[i]);
                        lm.p2ds.push_back(map.p2ds[i]);
                        lm.p3ds.push_back(map.p3ds[j].cast<float>());
                        lm.i3ds.push_back(std::uint64_t(j));
                        ++count;
                    }
                }
            }
            // Covers the entries of both passes for camera k, from first up to but not including
            // the current size.
            lm.ranges.emplace_back(0, k, first, lm.i3ds.size());
        }
        entries = lm.i3ds.size();
        benchmark::DoNotOptimize(lm.i3ds.data());
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LocalCopyBaseline)->Unit(benchmark::kMicrosecond);

std::size_t linked_observations(const Solution& map) {
    std::size_t n = 0;
    // The comparison adds 0 or 1: links 3, -1 and 7 count as 2.
    for (const std::int32_t j : map.i2d_to_i3d) n += j != -1;
    return n;
}

void BM_AccurateCountInliers(benchmark::State& state) {
    const Solution& map = large_map();
    const std::size_t n = linked_observations(map);
    for (auto _ : state) benchmark::DoNotOptimize(map.accurate_count_inliers(4.0));
    // The invariant rate multiplies n by the iterations and divides by the time; the inversion
    // turns that into seconds per observation. With 1,000,000 observations and 50 ms per iteration
    // the value is 5e-8, shown as 50n.
    state.counters["ns_per_observation"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AccurateCountInliers)->Unit(benchmark::kMillisecond);

// Baseline: UCM::project of every linked point in its observing camera, nothing else.
void BM_ProjectBaseline(benchmark::State& state) {
    const Solution& map = large_map();
    const std::size_t n = linked_observations(map);
    for (auto _ : state) {
        std::size_t inside = 0;
        for (const w::Range& r : map.ranges) {
            // The observations of a range share one camera pose, so the pose and the transposed
            // rotation are computed once per range and the inner loop holds little but the
            // projection.
            const CameraPose cam = map.camera_pose(r);
            const Eigen::Matrix3d Rt = cam.R.transpose();
            for (std::uint64_t i = r.first; i < r.end; ++i) {
                const std::int32_t j = map.i2d_to_i3d[i];
                if (j == -1) continue;
                Eigen::Vector2d px;
                // The transpose of a rotation is its inverse, so this takes the point from world
                // to camera coordinates. Summing the results gives the loop an output that keeps
                // the calls from being optimised away.
                inside += cam.ucm->project(Eigen::Vector3d(Rt * (map.p3ds[j] - cam.t)), px);
            }
        }
        benchmark::DoNotOptimize(inside);
    }
    state.counters["ns_per_observation"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProjectBaseline)->Unit(benchmark::kMillisecond);

std::vector<unsigned> hundred_keyframes() {
    std::vector<unsigned> k;
    for (unsigned i = 300; i < 400; ++i) k.push_back(i);
    return k;
}

void BM_ExtractKeyframes100(benchmark::State& state) {
    const Solution& map = large_map();
    const std::vector<unsigned> keyframes = hundred_keyframes();
    for (auto _ : state) {
        Solution out = map.extract_keyframes(keyframes);
        benchmark::DoNotOptimize(out.p2ds.data());
    }
}
BENCHMARK(BM_ExtractKeyframes100)->Unit(benchmark::kMillisecond);

void BM_RemoveUseless2dPoints100(benchmark::State& state) {
    // Extracted once, outside the timing. The part is const and the result is a new Solution, so
    // each iteration works on the same input.
    const Solution part = large_map().extract_keyframes(hundred_keyframes());
    state.counters["observations"] = double(part.nb_observation());
    for (auto _ : state) {
        Solution out = part.remove_useless_2d_points();
        benchmark::DoNotOptimize(out.p2ds.data());
    }
}
BENCHMARK(BM_RemoveUseless2dPoints100)->Unit(benchmark::kMillisecond);

}  // namespace
