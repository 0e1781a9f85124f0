/*
 * Times one plane segmentation of the rendered room's block meshes against Open3D's RANSAC applied
 * again and again to the same vertices. The room is meshed once, on first use, and shared: our
 * side takes the blocks, Open3D the flat list of their vertices. Both report how many planes they
 * found.
 */
#include "slam/surface/plane_segmentation.h"

#include "tests/surface_planes/room_meshing.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <benchmark/benchmark.h>
#include <omp.h>

namespace {

// The rendered room's block meshes, as the rendered-room test makes them.
struct RoomMeshes {
    std::map<std::uint64_t, std::shared_ptr<sr::Surface>> blocks;
    std::vector<Eigen::Vector3d> vertices;

    RoomMeshes() {
        plane_test::RoomMeshing room(false);
        room.meshRoomAndBoxes();
        blocks = room.blocks();
        for (const auto& [id, mesh] : blocks)
            for (const Eigen::Vector3f& v : mesh->vertices) vertices.push_back(v.cast<double>());
    }
    static const RoomMeshes& get() {
        static const RoomMeshes data;
        return data;
    }
};

void BM_PlaneSegmentationStep(benchmark::State& state) {
    const RoomMeshes& d = RoomMeshes::get();
    sr::PlaneSegmentationSettings settings;
    settings.thresholds = sr::planeThresholds(60.0f, 0.05f);
    std::size_t published = 0;
    for (auto _ : state) {
        // A new object per pass, so no planes carry over from the pass before and each one
        // segments from scratch.
        sr::PlaneSegmentation segmentation(settings);
        sr::Chrono chrono;
        segmentation.segment(d.blocks, chrono, "bench");
        published = segmentation.published(0.25f).size();
        benchmark::DoNotOptimize(published);
    }
    state.counters["planes"] = double(published);
    state.counters["vertices"] = double(d.vertices.size());
}
BENCHMARK(BM_PlaneSegmentationStep)->Unit(benchmark::kMillisecond);

// SegmentPlane (2 cm, 3 points, 1,000 iterations) until fewer than 500 points remain.
void BM_Open3DRepeatedSegmentPlane(benchmark::State& state) {
    omp_set_num_threads(1);
    const RoomMeshes& d = RoomMeshes::get();
    std::size_t planes = 0;
    for (auto _ : state) {
        // Seeded inside the loop, so each pass draws the same random samples and does the same
        // work.
        open3d::utility::random::Seed(1);
        open3d::geometry::PointCloud cloud;
        cloud.points_ = d.vertices;
        planes = 0;
        while (cloud.points_.size() >= 500) {
            const auto [model, inliers] = cloud.SegmentPlane(0.02, 3, 1000);
            // Without this exit, a fit with no inliers would remove nothing and the loop would not
            // end.
            if (inliers.size() < 3) break;
            // The true inverts the selection and keeps the points off the plane: 4,000 inliers out
            // of 10,000 leave 6,000 for the next round.
            cloud = *cloud.SelectByIndex(inliers, true);
            ++planes;
        }
        benchmark::DoNotOptimize(planes);
    }
    state.counters["planes"] = double(planes);
}
BENCHMARK(BM_Open3DRepeatedSegmentPlane)->Unit(benchmark::kMillisecond);

}  // namespace
