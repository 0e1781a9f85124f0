// Plane extraction on the map points of a host SLAM run over the synthetic room (one thread):
// our repeated RANSAC against Open3D's sequential SegmentPlane, and the run's horizontal updates
// against one SegmentPlane per batch.
#include "slam/planes/planes_detector.h"
#include "slam/planes/sampled_planes.h"
#include "tests/support/planes_slam_run.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace {

// The run happens once, on first use; its map and batches serve every benchmark.
const wq::test::PlanesSlamRun& slam_run() {
    static const wq::test::PlanesSlamRun run = [] {
        omp_set_num_threads(1);
        // The detector's timers and the library's log lines would swamp the table.
        std::streambuf* old = std::cout.rdbuf();
        std::stringstream sink;
        std::cout.rdbuf(sink.rdbuf());
        auto r = wq::test::run_with_planes(std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0");
        std::cout.rdbuf(old);
        return r;
    }();
    return run;
}

std::size_t our_plane_count() {
    static const std::size_t n = [] {
        std::srand(1);
        std::vector<int> labels;
        return w::compute_ransac_planes(slam_run().map_points, labels).size();
    }();
    return n;
}

void BM_ComputeRansacPlanes(benchmark::State& state) {
    const auto& points = slam_run().map_points;
    std::stringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());  // the sampling warning of the last round
    for (auto _ : state) {
        std::srand(1);
        std::vector<int> labels;
        benchmark::DoNotOptimize(w::compute_ransac_planes(points, labels));
    }
    std::cout.rdbuf(old);
    state.counters["planes"] = double(our_plane_count());
    state.counters["points"] = double(points.size());
}
BENCHMARK(BM_ComputeRansacPlanes)->Unit(benchmark::kMillisecond);

void BM_Open3DSequentialPlanes(benchmark::State& state) {
    const auto& points = slam_run().map_points;
    const std::size_t wanted = our_plane_count();
    omp_set_num_threads(1);
    open3d::utility::random::Seed(1);
    for (auto _ : state) {
        open3d::geometry::PointCloud cloud;
        cloud.points_.assign(points.begin(), points.end());
        for (std::size_t k = 0; k < wanted && cloud.points_.size() >= 3; ++k) {
            const auto [model, inliers] = cloud.SegmentPlane(0.02, 3, 1000);
            benchmark::DoNotOptimize(model);
            cloud = *cloud.SelectByIndex(inliers, true);
        }
    }
    state.counters["planes"] = double(wanted);
}
BENCHMARK(BM_Open3DSequentialPlanes)->Unit(benchmark::kMillisecond);

void BM_HorizontalUpdates(benchmark::State& state) {
    const auto& batches = slam_run().batches;
    for (auto _ : state) {
        w::PlanesDetector d;
        for (const auto& b : batches) d.update_horizontal_planes(b);
        benchmark::DoNotOptimize(d.planes);
    }
    state.counters["batches"] = double(batches.size());
}
BENCHMARK(BM_HorizontalUpdates)->Unit(benchmark::kMillisecond);

void BM_Open3DPlanePerBatch(benchmark::State& state) {
    const auto& batches = slam_run().batches;
    omp_set_num_threads(1);
    open3d::utility::random::Seed(1);
    for (auto _ : state) {
        for (const auto& b : batches) {
            if (b.size() < 3) continue;
            open3d::geometry::PointCloud cloud;
            cloud.points_.assign(b.begin(), b.end());
            benchmark::DoNotOptimize(cloud.SegmentPlane(0.02, 3, 1000));
        }
    }
    state.counters["batches"] = double(batches.size());
}
BENCHMARK(BM_Open3DPlanePerBatch)->Unit(benchmark::kMillisecond);

}  // namespace
