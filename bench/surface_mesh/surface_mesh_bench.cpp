#include "slam/surface/marching_cubes.h"
#include "slam/surface/mesh_cleanup.h"
#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"

#include "tests/support/room_meshing.h"

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace sr {
struct SurfaceReconstructionAccess {
    static void mesh(SurfaceReconstruction& s, MeshingData& item) { s.updateMeshIncremental(item); }
    static VoxelGrid& grid(SurfaceReconstruction& s) { return s.voxelGrid; }
    static const std::unordered_map<std::uint64_t, std::shared_ptr<Surface>>& blocks(const SurfaceReconstruction& s) {
        return s.blockMeshes;
    }
    static int blockVoxels(const SurfaceReconstruction& s) { return s.config.blockVoxels; }
};
}  // namespace sr

namespace {

using Access = sr::SurfaceReconstructionAccess;

constexpr double kVoxel = 0.05;
// Keyframes once round the path, as the ToF road keeps them (about one per 0.4 s).
constexpr int kKeyframes = 48;

// The room's noisy VGA frames at their true poses, meshed item by item into an object (texturing
// off) and integrated into Open3D's scalable TSDF (truncation 3 voxels, no colour); then the last
// item again is the measured update.
struct Room {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofVgaModel();
    std::unique_ptr<sr::SurfaceReconstruction> surface;
    sr::MeshingData last;
    std::unique_ptr<open3d::pipelines::integration::ScalableTSDFVolume> volume;

    Room() {
        // Open3D sizes its OpenMP teams from the environment, read when a loop starts.
        setenv("OMP_NUM_THREADS", "1", 1);
        omp_set_num_threads(1);
        surface = std::make_unique<sr::SurfaceReconstruction>(
            sr::SurfaceReconstructionConfig(wq::test::roomMeshingConfig(*model, kVoxel)), nullptr, nullptr);
        volume = std::make_unique<open3d::pipelines::integration::ScalableTSDFVolume>(
            kVoxel, 3 * kVoxel, open3d::pipelines::integration::TSDFVolumeColorType::NoColor);
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        const open3d::camera::PinholeCameraIntrinsic intrinsic(640, 480, 460.0, 460.0, 319.5, 239.5);
        open3d::geometry::RGBDImage rgbd;
        rgbd.color_.Prepare(640, 480, 1, 4);
        rgbd.depth_.Prepare(640, 480, 1, 4);
        sr::MeshingData item;
        for (int k = 0; k < kKeyframes; ++k) {
            const double t = 1.0 + 20.0 * k / kKeyframes;
            const wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t), std::uint32_t(k));
            auto kf = std::make_shared<sr::Keyframe>();
            kf->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(f.asFrame()), model,
                                                  surface->settings().tof);
            kf->id = k;
            kf->depthPose = w::PoseT(f.T_world_camera, t);
            kf->bodyPose = kf->depthPose;
            item.newKeyframe = kf;
            item.keyframes[k] = kf;
            item.safeKeyframes[k] = sr::SafeKeyframe(*kf);
            sr::MeshingData step = item;
            Access::mesh(*surface, step);

            float* depth = rgbd.depth_.PointerAs<float>();
            for (std::size_t i = 0; i < f.depth.size(); ++i) depth[i] = f.depth[i] > 0.0f ? f.depth[i] : 0.0f;
            Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
            extrinsic.topLeftCorner<3, 3>() = f.T_world_camera.R.transpose();
            extrinsic.topRightCorner<3, 1>() = -f.T_world_camera.R.transpose() * f.T_world_camera.t;
            volume->Integrate(rgbd, intrinsic, extrinsic);
        }
        last = item;
    }
    static Room& get() {
        static Room room;
        return room;
    }
};

void BM_UpdateMeshIncremental(benchmark::State& state) {
    Room& room = Room::get();
    std::size_t triangles = 0;
    for (auto _ : state) {
        sr::MeshingData item = room.last;
        Access::mesh(*room.surface, item);
        benchmark::ClobberMemory();
    }
    for (const auto& [id, mesh] : Access::blocks(*room.surface))
        if (mesh) triangles += mesh->triangles.size();
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_UpdateMeshIncremental)->Unit(benchmark::kMillisecond);

void BM_Open3DExtractTriangleMesh(benchmark::State& state) {
    Room& room = Room::get();
    omp_set_num_threads(1);
    std::size_t triangles = 0;
    for (auto _ : state) {
        const auto mesh = room.volume->ExtractTriangleMesh();
        triangles = mesh->triangles_.size();
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_Open3DExtractTriangleMesh)->Unit(benchmark::kMillisecond);

// The fullest block of the room as marching cubes gives it (every triangle with vertices of its
// own), and the triangle count our clean-up leaves of it.
struct FullBlock {
    sr::Surface raw;
    std::size_t cleanedTriangles = 0;

    FullBlock() {
        Room& room = Room::get();
        sr::VoxelGrid& grid = Access::grid(*room.surface);
        const int m = Access::blockVoxels(*room.surface);
        const auto at = [&grid](const Eigen::Vector3f& p) { return sr::sampleAt(grid, p); };
        std::vector<std::uint64_t> numbers;
        for (const auto& [number, mesh] : Access::blocks(*room.surface))
            if (mesh) numbers.push_back(number);
        for (std::uint64_t number : numbers) {
            const sr::VoxelKey first = sr::voxelKeyOf(number);
            sr::Surface mesh;
            for (int x = first.x; x < first.x + m; ++x)
                for (int y = first.y; y < first.y + m; ++y)
                    for (int z = first.z; z < first.z + m; ++z) {
                        const sr::VoxelKey k{std::uint16_t(x), std::uint16_t(y), std::uint16_t(z)};
                        const auto v = grid.voxels.find(sr::voxelNumber(k));
                        if (v == grid.voxels.end() || !(v->second.occupancy > 0.5f)) continue;
                        const Eigen::Vector3f lo = sr::samplePosition(grid, k);
                        sr::triangulateVect3f(mesh, at, 0.0f, lo, Eigen::Vector3f(lo + Eigen::Vector3f::Constant(grid.cellSize)));
                    }
            if (mesh.triangles.size() > raw.triangles.size()) raw = std::move(mesh);
        }
        sr::Surface cleaned = raw;
        sr::DecimationStatistics stats;
        sr::cleanAndDecimate(cleaned, stats, false);
        cleanedTriangles = cleaned.triangles.size();
    }
    static const FullBlock& get() {
        static const FullBlock block;
        return block;
    }
};

void BM_CleanAndDecimate(benchmark::State& state) {
    const FullBlock& block = FullBlock::get();
    std::size_t triangles = 0;
    for (auto _ : state) {
        sr::Surface mesh = block.raw;
        sr::DecimationStatistics stats;
        sr::cleanAndDecimate(mesh, stats, false);
        triangles = mesh.triangles.size();
    }
    state.counters["before"] = double(block.raw.triangles.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_CleanAndDecimate)->Unit(benchmark::kMicrosecond);

void BM_Open3DMergeAndSimplify(benchmark::State& state) {
    const FullBlock& block = FullBlock::get();
    omp_set_num_threads(1);
    open3d::geometry::TriangleMesh raw;
    for (const Eigen::Vector3f& v : block.raw.vertices) raw.vertices_.push_back(v.cast<double>());
    for (const Eigen::Vector3f& n : block.raw.normals) raw.vertex_normals_.push_back(n.cast<double>());
    for (const auto& t : block.raw.triangles) raw.triangles_.emplace_back(int(t[0]), int(t[1]), int(t[2]));
    std::size_t triangles = 0;
    for (auto _ : state) {
        open3d::geometry::TriangleMesh mesh = raw;
        mesh.MergeCloseVertices(0.001);
        const auto simplified = mesh.SimplifyQuadricDecimation(int(block.cleanedTriangles), std::numeric_limits<double>::infinity(), 1.0);
        triangles = simplified->triangles_.size();
    }
    state.counters["before"] = double(block.raw.triangles.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_Open3DMergeAndSimplify)->Unit(benchmark::kMicrosecond);

}  // namespace
