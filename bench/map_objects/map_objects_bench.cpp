// Map objects, single thread: compute_rt on 100 pairs against Eigen::umeyama (aim: at most 20×),
// correct_drift_with_reprojection of a 500-point anchor against the 50 ms frame period (aim: at
// most 0.1 of it; counter ms_per_call in thread CPU time, beside BM_FramePeriod's 50 ms), and serialize_to_string of a 10,000-descriptor anchor against a memcpy of its
// payload (aim: at most 3×).
#include "slam/frame/result.h"
#include "slam/localisation/anchor_drift.h"
#include "slam/map/rigid_alignment.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

// The fixed seed gives both aligners the same pairs. Each second point is T applied to the first,
// plus Gaussian noise of 1 mm per axis, so no rigid transform fits all the pairs exactly.
w::PointPairs hundred_pairs() {
    const fq::Transform_<double> T(Eigen::AngleAxisd(0.05, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                   Eigen::Vector3d(0.02, -0.01, 0.03));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> g(0.0, 0.001);
    w::PointPairs pairs;
    for (int i = 0; i < 100; ++i) {
        const Eigen::Vector3d a(u(rng), u(rng), 3.0 + u(rng));
        pairs.emplace_back(a, T * a + Eigen::Vector3d(g(rng), g(rng), g(rng)));
    }
    return pairs;
}

void BM_ComputeRt100(benchmark::State& state) {
    const w::PointPairs pairs = hundred_pairs();
    for (auto _ : state) benchmark::DoNotOptimize(compute_rt(pairs, fq::Transform_<double>()));
}
BENCHMARK(BM_ComputeRt100);

void BM_Umeyama100(benchmark::State& state) {
    const w::PointPairs pairs = hundred_pairs();
    for (auto _ : state) {
        // Filling the two matrices belongs to the timed work, because Umeyama takes columns and
        // not a list of pairs. The last argument, false, turns off the scale estimate, so the
        // result is a rotation and a translation only.
        Eigen::Matrix3Xd a(3, pairs.size()), b(3, pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            a.col(Eigen::Index(i)) = pairs[i].first;
            b.col(Eigen::Index(i)) = pairs[i].second;
        }
        benchmark::DoNotOptimize(Eigen::umeyama(a, b, false));
    }
}
BENCHMARK(BM_Umeyama100);

// A finalised anchor of 500 builder-map points and the frame of keyframe 2 after a 1 cm drift.
struct ReprojectionSetup {
    Solution map;
    Anchor3D anchor{ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 100.0, 0.0, 1};
    ResultLoc frame;

    ReprojectionSetup() {
        wq::test::MapBuilderOptions o;
        o.points = 1200;
        map = wq::test::build_map(o);
        // Only points with at least one observation enter the anchor, in map order, until it holds
        // 500. The index i goes in with the position and ties the anchor point to its map point.
        for (std::size_t i = 0; i < map.p3ds.size() && anchor.size() < 500; ++i)
            if (!map.i3d_to_i2d[i].empty()) anchor.add(map.p3ds[i], std::int32_t(i));
        anchor.finalize(map);
        // T moves the points and the pose of keyframe 2 together, so the geometry seen by the
        // cameras stays the same, while the frame's world coordinates are 1 cm off the map's along
        // x.
        const fq::Transform_<double> T(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.01, 0, 0));
        std::vector<Eigen::Vector3d> moved;
        std::vector<int> ids;
        for (std::size_t i = 0; i < map.p3ds.size(); ++i) {
            moved.push_back(T * map.p3ds[i]);
            ids.push_back(int(i));
        }
        frame = wq::test::builder_frame(map.cameras, moved, ids, w::PoseT(T * wq::test::builder_pose(2, 0.25), 0.2))
                    .result;
    }
};

// CPU time of the calling thread, so time spent waiting or preempted does not count. A reading of
// 2 s and 500,000,000 ns gives 2.5.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void BM_CorrectDriftWithReprojection500(benchmark::State& state) {
    static ReprojectionSetup setup;  // built once, outside the timing
    w::AnchorPixelPairs pairs;
    bool ok = true;
    // Read after the static setup is built, so the first run's construction stays out of
    // ms_per_call as well.
    const double start = thread_seconds();
    for (auto _ : state) {
        // Each call must start from the identity shift; otherwise the second iteration would begin
        // with the correction found by the first.
        setup.anchor.shift = fq::Transform_<double>();
        // The call stands left of && so that it still runs after an earlier failure; with ok
        // first, the remaining iterations would skip the work and time nothing.
        ok = correct_drift_with_reprojection(setup.frame, setup.map, setup.anchor, pairs, 10) && ok;
    }
    // Example: 0.5 s of CPU time over 100 iterations gives 5 ms per call.
    state.counters["ms_per_call"] = 1e3 * (thread_seconds() - start) / double(state.iterations());
    state.counters["points"] = double(setup.anchor.size());
    if (!ok) state.SkipWithError("the correction failed");
}
BENCHMARK(BM_CorrectDriftWithReprojection500)->Unit(benchmark::kMillisecond);

// The 50 ms period of the 20 Hz cameras, as the reference of the per-call counter.
void BM_FramePeriod(benchmark::State& state) {
    constexpr double kFramePeriodMs = 50.0;
    // The loop does no work worth timing; only the counter set after it matters.
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    state.counters["ms_per_call"] = kFramePeriodMs;
}
BENCHMARK(BM_FramePeriod);

// Fills the anchor's containers directly: 2,500 points with 4 descriptors each make 10,000 rows.
Anchor3D large_anchor() {
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0, 1);
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    for (int p = 0; p < 2500; ++p) {
        Anchor3dPoint point{Eigen::Vector3d(p, 0, 0), {}};
        for (int k = 0; k < 4; ++k) {
            std::array<float, 16> v{};
            for (float& x : v) x = g(rng);
            point.descriptors.emplace_back(v);
            // row_descriptors and point_of_row grow in step, so one row number indexes both: row 9
            // belongs to point 2.
            anchor.row_descriptors.push_back(point.descriptors.back());
            anchor.point_of_row.push_back(p);
        }
        anchor.points.push_back(point);
        anchor.p3d_ids.insert(std::uint64_t(p));
    }
    return anchor;
}

void BM_SerializeAnchor10k(benchmark::State& state) {
    const Anchor3D anchor = large_anchor();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string record = Anchor3D::serialize_to_string(anchor);
        bytes = record.size();
        benchmark::DoNotOptimize(record.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeAnchor10k);

// The same number of bytes copied from one buffer into a new string.
void BM_MemcpyAnchorPayload10k(benchmark::State& state) {
    // The size is that of the serialised record, so the bytes per second of the two benchmarks
    // compare directly.
    const std::size_t bytes = Anchor3D::serialize_to_string(large_anchor()).size();
    const std::vector<char> payload(bytes, 1);
    for (auto _ : state) {
        // The string is allocated and filled with zeros before the copy, and both are timed along
        // with memcpy.
        std::string out(bytes, '\0');
        std::memcpy(out.data(), payload.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyAnchorPayload10k);

}  // namespace
