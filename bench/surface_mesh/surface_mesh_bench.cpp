// Incremental meshing on the rendered room, one thread: a keyframe item's mesh update against
// Open3D's ExtractTriangleMesh after the same frames, a full block's clean-up against Open3D's
// merge and quadric decimation, and the meshing step with fast texturing against it untextured.
#include "slam/surface/marching_cubes.h"
#include "slam/surface/mesh_cleanup.h"
#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"
#include "slam/input/slam_records.h"
#include "tests/support/room_meshing.h"
#include "tests/support/tof_scene.h"
#include "tests/surface_mesh/reconstruction_access.h"
#include "tests/surface_tof/tof_fixture.h"

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>


namespace {

using Access = sr::SurfaceReconstructionAccess;

// Both the mesher and Open3D's volume are built with this size, so their triangle counts compare
// like with like.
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

    // Feeds the same 48 rendered frames to both pipelines. This is slow, so get() does it once and
    // the benchmarks share the result.
    Room() {
        // Open3D sizes its OpenMP teams from the environment, read when a loop starts.
        setenv("OMP_NUM_THREADS", "1", 1);
        omp_set_num_threads(1);
        surface = std::make_unique<sr::SurfaceReconstruction>(
            sr::SurfaceReconstructionConfig(wq::test::roomMeshingConfig(*model, kVoxel)), nullptr, nullptr);
        volume = std::make_unique<open3d::pipelines::integration::ScalableTSDFVolume>(
            kVoxel, 3 * kVoxel, open3d::pipelines::integration::TSDFVolumeColorType::NoColor);
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        // The centre 319.5, 239.5 is the midpoint of pixel indices 0 to 639 and 0 to 479.
        const open3d::camera::PinholeCameraIntrinsic intrinsic(640, 480, 460.0, 460.0, 319.5, 239.5);
        open3d::geometry::RGBDImage rgbd;
        // One channel of four bytes makes a float per pixel. Nothing is written to the colour
        // image, as the volume keeps no colour.
        rgbd.color_.Prepare(640, 480, 1, 4);
        rgbd.depth_.Prepare(640, 480, 1, 4);
        sr::MeshingData item;
        for (int k = 0; k < kKeyframes; ++k) {
            // Times run from 1.0 in steps of 20/48, about 0.417, to about 20.58 at k = 47; 21.0 is
            // left out. 20.0 comes first in the product, so the division is not an integer one.
            const double t = 1.0 + 20.0 * k / kKeyframes;
            const wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(t), std::uint32_t(k));
            auto kf = std::make_shared<sr::Keyframe>();
            kf->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(f.asFrame()), model,
                                                  surface->settings().tof);
            kf->id = k;
            kf->depthPose = w::PoseT(f.T_world_camera, t);
            kf->bodyPose = kf->depthPose;
            item.newKeyframe = kf;
            // The item carries its maps from pass to pass: at k = 5 they hold keyframes 0 to 5
            // while newKeyframe is number 5 alone.
            item.keyframes[k] = kf;
            item.safeKeyframes[k] = sr::SafeKeyframe(*kf);
            // Meshing gets a copy, so changes it makes to the item's own maps do not reach the one
            // that goes on growing in the next pass.
            sr::MeshingData step = item;
            Access::mesh(*surface, step);

            float* depth = rgbd.depth_.PointerAs<float>();
            // A NaN fails the comparison as a negative depth does, so both become 0, which
            // Open3D's integration skips as no measurement.
            for (std::size_t i = 0; i < f.depth.size(); ++i) depth[i] = f.depth[i] > 0.0f ? f.depth[i] : 0.0f;
            Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
            // Open3D wants world-to-camera, while the frame holds camera-to-world, so the pose is
            // inverted: the rotation is transposed and the translation becomes -Rᵀt. With no
            // rotation and t = (1, 2, 3), the extrinsic translation is (-1, -2, -3).
            extrinsic.topLeftCorner<3, 3>() = f.T_world_camera.R.transpose();
            extrinsic.topRightCorner<3, 1>() = -f.T_world_camera.R.transpose() * f.T_world_camera.t;
            volume->Integrate(rgbd, intrinsic, extrinsic);
        }
        // Holds all 48 keyframes with the last one as the new one, in the state before meshing,
        // ready to be meshed again.
        last = item;
    }
    static Room& get() {
        static Room room;
        return room;
    }
};

// Each pass meshes the last item again into the same object, which keeps its grid and blocks
// between passes. This therefore measures an update of a filled room and not a first build.
void BM_UpdateMeshIncremental(benchmark::State& state) {
    Room& room = Room::get();
    std::size_t triangles = 0;
    for (auto _ : state) {
        // Copied on each pass because mesh takes its item by non-const reference; the copy of the
        // maps is inside the measured time.
        sr::MeshingData item = room.last;
        Access::mesh(*room.surface, item);
        benchmark::ClobberMemory();
    }
    // Counted after the loop to stay out of the timing, over all blocks that have a mesh and not
    // just those the last item touched.
    for (const auto& [id, mesh] : Access::blocks(*room.surface))
        if (mesh) triangles += mesh->triangles.size();
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_UpdateMeshIncremental)->Unit(benchmark::kMillisecond);

// Extraction goes through the whole volume on each call, since Open3D keeps no mesh from one call
// to the next. That is the cost the incremental update is set against.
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

    // Triangulates each meshed block of the shared room afresh, keeps the one with the most
    // triangles, then cleans a copy once to learn the count that Open3D will have to reach.
    FullBlock() {
        Room& room = Room::get();
        sr::VoxelGrid& grid = Access::grid(*room.surface);
        const int m = Access::blockVoxels(*room.surface);
        const auto at = [&grid](const Eigen::Vector3f& p) { return sr::sampleAt(grid, p); };
        std::vector<std::uint64_t> numbers;
        for (const auto& [number, mesh] : Access::blocks(*room.surface))
            if (mesh) numbers.push_back(number);
        for (std::uint64_t number : numbers) {
            // A block's number decodes to the key of its lowest voxel; the block spans m voxels
            // from there along each axis.
            const sr::VoxelKey first = sr::voxelKeyOf(number);
            sr::Surface mesh;
            // The counters are int so that first.x + m cannot wrap at 16 bits when a block lies at
            // the top of the key range; the key is narrowed back inside the loop.
            for (int x = first.x; x < first.x + m; ++x)
                for (int y = first.y; y < first.y + m; ++y)
                    for (int z = first.z; z < first.z + m; ++z) {
                        const sr::VoxelKey k{std::uint16_t(x), std::uint16_t(y), std::uint16_t(z)};
                        const auto v = grid.voxels.find(sr::voxelNumber(k));
                        // Voxels that are absent or at most half occupied give no triangles.
                        // Writing the test as a negated "greater than" also drops a NaN occupancy.
                        if (v == grid.voxels.end() || !(v->second.occupancy > 0.5f)) continue;
                        const Eigen::Vector3f lo = sr::samplePosition(grid, k);
                        // The cell is the cube from this voxel's sample position to one cell size
                        // further on each axis. The outer Vector3f turns Eigen's lazy sum into a
                        // real vector.
                        sr::triangulateVect3f(mesh, at, 0.0f, lo, Eigen::Vector3f(lo + Eigen::Vector3f::Constant(grid.cellSize)));
                    }
            // The strict comparison keeps the first of equally full blocks and never takes an
            // empty one. Moving is fine because mesh is a new object on the next pass.
            if (mesh.triangles.size() > raw.triangles.size()) raw = std::move(mesh);
        }
        sr::Surface cleaned = raw;
        sr::DecimationStatistics stats;
        // Uses the same last argument as the timed clean-up, so the count stored here matches what
        // that benchmark produces.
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
        // The clean-up works in place, so each pass needs a fresh copy of the raw block. The copy
        // is timed, as it is on the Open3D side.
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
    // Open3D stores doubles and int indices; the conversion is done once, outside the timing.
    for (const Eigen::Vector3f& v : block.raw.vertices) raw.vertices_.push_back(v.cast<double>());
    for (const Eigen::Vector3f& n : block.raw.normals) raw.vertex_normals_.push_back(n.cast<double>());
    for (const auto& t : block.raw.triangles) raw.triangles_.emplace_back(int(t[0]), int(t[1]), int(t[2]));
    std::size_t triangles = 0;
    for (auto _ : state) {
        open3d::geometry::TriangleMesh mesh = raw;
        // Merging has to come first: with vertices of their own the triangles share no edges, and
        // decimation could not collapse across them. The distance is 1 mm against 5 cm voxels.
        mesh.MergeCloseVertices(0.001);
        // The target is our own cleaned count, and the infinite error bound lets that count decide
        // when to stop, so both sides simplify the block to a comparable size.
        const auto simplified = mesh.SimplifyQuadricDecimation(int(block.cleanedTriangles), std::numeric_limits<double>::infinity(), 1.0);
        triangles = simplified->triangles_.size();
    }
    state.counters["before"] = double(block.raw.triangles.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_Open3DMergeAndSimplify)->Unit(benchmark::kMicrosecond);

// One meshing item of a noisy VGA ToF frame of the rendered room (5 cm voxels, a fresh object per
// item): the whole step with fast texturing from the frame's colour image, against the same step
// with texturing off. Setting up the object and the keyframe is not timed.
struct TexturedRoomFrame {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofVgaModel();
    wq::test::TofFrame frame;
    sr::TangentPlanes planes;
    // YUV 4:2:0 of the renderer's grey surface texture, the colour camera being the depth camera.
    std::shared_ptr<const std::uint8_t> yuv;

    TexturedRoomFrame() {
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        frame = renderer.render(wq::test::tofPathPose(3.0), 3);
        planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(frame.asFrame()), model, sr::TofPreProcessingConfig{});
        const std::vector<std::uint8_t> grey = renderer.renderGrey(frame.T_world_camera);
        std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[640 * 480 * 3 / 2]);
        // The luma plane is the first 640 * 480 = 307,200 bytes, so the grey image must have
        // exactly that many pixels.
        std::copy(grey.begin(), grey.end(), bytes.get());
        // The remaining 153,600 bytes are both chroma planes; 128 is neutral chroma, so the
        // picture stays grey.
        std::fill_n(bytes.get() + 640 * 480, 640 * 480 / 2, std::uint8_t(128));
        // This aliasing constructor shares ownership with the array, so the bytes are still freed
        // as an array although the pointer's type is a single const byte.
        yuv = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    }
    static const TexturedRoomFrame& get() {
        static const TexturedRoomFrame data;
        return data;
    }
};

// Shared body of the two benchmarks below, which differ in the texturing flag alone, so the gap
// between their times is the cost of texturing.
void meshOneItem(benchmark::State& state, bool texturing) {
    const TexturedRoomFrame& d = TexturedRoomFrame::get();
    Config c = tof_test::tofConfig();
    c.tof_calibration = tof_test::pinholeCalibration(640, 480, 460);
    c.surface_enable_texturing = texturing;
    c.surface_use_fisheyes_texturing = false;
    c.rgb_calibrations = {tof_test::pinholeCalibration(640, 480, 460)};
    sr::SurfaceReconstructionConfig settings(c);
    settings.voxelSize = 0.05;
    std::size_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new object per pass makes each item mesh into an empty grid; a kept one would measure
        // an update from the second pass on.
        auto s = std::make_unique<sr::SurfaceReconstruction>(settings, nullptr, nullptr);
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = 0;
        kf->planes = d.planes;
        kf->depthPose = w::PoseT(d.frame.T_world_camera, 0.0);
        // Depth and colour share one pose, as the grey image was rendered from the depth camera's
        // own pose.
        kf->textureCameraPose = kf->depthPose;
        auto rgb = std::make_shared<FqSlamRGB>();
        rgb->width = 640;
        rgb->height = 480;
        rgb->codec = 1;
        rgb->data = d.yuv;
        rgb->data_size = 640 * 480 * 3 / 2;
        kf->rgb = rgb;
        sr::MeshingData item;
        item.newKeyframe = kf;
        item.keyframes[0] = kf;
        item.safeKeyframes[0] = sr::SafeKeyframe(*kf);
        item.updatedIds = {{0, 1}};
        state.ResumeTiming();
        sr::SurfaceReconstructionAccess::mesh(*s, item);
        state.PauseTiming();
        // Reset on each pass, so the counter reports one item's triangles and not a sum over
        // passes.
        triangles = 0;
        for (const auto& [id, e] : s->getSurface()->surfaces) triangles += e.triangleCount;
        // Destroyed while the clock is stopped; left to the end of the loop body, the destructor
        // would run after ResumeTiming and be timed.
        s.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
}

void BM_UpdateMeshFastTexturing(benchmark::State& state) { meshOneItem(state, true); }
BENCHMARK(BM_UpdateMeshFastTexturing)->Unit(benchmark::kMillisecond);

void BM_UpdateMeshUntextured(benchmark::State& state) { meshOneItem(state, false); }
BENCHMARK(BM_UpdateMeshUntextured)->Unit(benchmark::kMillisecond);

}  // namespace
