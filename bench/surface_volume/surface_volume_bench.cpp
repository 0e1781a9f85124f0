/*
 * Times two steps on one rendered ToF frame, tangent planes and integration into a voxel grid,
 * each beside an Open3D counterpart. Data renders the frame once and keeps it both as the shared
 * frame the project's functions take and as an Open3D depth image, so both sides start from the
 * same depths. The Open3D benchmarks first limit OpenMP to one thread. Both integrations start
 * from an empty volume in each iteration and use the same voxel size.
 */
#include "slam/surface/sdf_update.h"
#include "slam/surface/tof_tangent_planes.h"
#include "slam/surface/voxel_grid.h"

#include "tests/support/tof_scene.h"

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>

namespace {

struct Data {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofVgaModel();
    wq::test::TofFrame frame;
    std::shared_ptr<const w::Frame> wframe;
    open3d::geometry::Image depth;
    // Has to describe the same camera as model, or the two sides would work on different geometry.
    // The centre is that of a grid with pixel centres at whole numbers: (640 - 1) / 2 = 319.5 and
    // (480 - 1) / 2 = 239.5.
    open3d::camera::PinholeCameraIntrinsic intrinsic{640, 480, 460.0, 460.0, 319.5, 239.5};

    Data() {
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        frame = renderer.render(wq::test::tofPathPose(3.0), 3);
        wframe = std::make_shared<w::Frame>(frame.asFrame());
        // One channel of 4 bytes, a float per pixel. This allocates the 640 x 480 buffer that the
        // memcpy fills, so it has to come first, and the frame may hold no more values than that.
        depth.Prepare(640, 480, 1, 4);
        std::memcpy(depth.data_.data(), frame.depth.data(), frame.depth.size() * sizeof(float));
        // Open3D takes NaN as a depth; the frame holds 0 where none.
        for (float& d : std::span(depth.PointerAs<float>(), frame.depth.size()))
            if (!(d > 0.0f)) d = 0.0f;
    }
    static const Data& get() {
        static const Data data;
        return data;
    }
};

void BM_TangentPlanesFromTof(benchmark::State& state) {
    const Data& d = Data::get();
    for (auto _ : state) {
        auto planes = sr::tangentPlanesFromTof(d.wframe, d.model, sr::TofPreProcessingConfig{});
        benchmark::DoNotOptimize(planes.planeCount);
    }
}
BENCHMARK(BM_TangentPlanesFromTof)->Unit(benchmark::kMillisecond);

void BM_Open3DNormals(benchmark::State& state) {
    // The setting belongs to OpenMP and not to this benchmark, so it stays in force for OpenMP
    // work started later from this thread.
    omp_set_num_threads(1);
    const Data& d = Data::get();
    for (auto _ : state) {
        auto cloud = open3d::geometry::PointCloud::CreateFromDepthImage(d.depth, d.intrinsic,
                                                                       Eigen::Matrix4d::Identity(), 1.0, 7.0);
        // Each normal is fitted to the 30 nearest points found through a k-d tree; the cloud
        // itself is rebuilt from the depth image in every iteration and is part of the time.
        cloud->EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(30));
        benchmark::DoNotOptimize(cloud->normals_.data());
    }
}
BENCHMARK(BM_Open3DNormals)->Unit(benchmark::kMillisecond);

// One frame into a fresh grid: the occupancy update, then the samples at the corners of its
// occupied voxels from the frame itself.
void BM_IntegrateFrame(benchmark::State& state) {
    const Data& d = Data::get();
    sr::SurfaceReconstructionConfig config{Config()};
    // The same 0.05 as the voxel length given to Open3D's volume below.
    config.voxelSize = 0.05;
    config.depthModel = d.model;
    auto kf = std::make_shared<sr::Keyframe>();
    kf->planes = sr::tangentPlanesFromTof(d.wframe, d.model, config.tof);
    kf->id = 0;
    kf->depthPose = w::PoseT(d.frame.T_world_camera, 0.0);
    sr::MeshingData item;
    item.keyframes[0] = kf;
    // Made only after the planes, id and pose of kf are set, so that it is built from the finished
    // keyframe. The key 0 here, in item.keyframes and in poses has to agree with kf->id.
    item.safeKeyframes[0] = sr::SafeKeyframe(*kf);
    const std::map<std::int32_t, w::PoseT> poses{{0, kf->depthPose}};
    const fq::Transform_<float> pose = d.frame.T_world_camera.cast<float>();
    std::mutex mutex;
    std::size_t occupied = 0;
    int observed = 0;
    for (auto _ : state) {
        sr::VoxelGrid grid(config.voxelSize);
        sr::VoxelSet changed;
        sr::integrateKeyframe(grid, mutex, *kf, pose, changed);
        sr::VoxelSet corners;
        for (const auto& [number, key] : changed) {
            // An occupancy of exactly 0.5 does not count as occupied. The lookup throws for a
            // missing number, so changed may list only voxels the grid holds.
            if (grid.voxels.at(number).occupancy <= 0.5f) continue;
            for (int c = 0; c < 8; ++c) {
                // Bits 0, 1 and 2 of c are the steps in x, y and z: c = 5 gives (x + 1, y, z + 1).
                // The sums are ints, so the casts are needed inside the braces, and 65535 + 1
                // would wrap to 0.
                const sr::VoxelKey q{std::uint16_t(key.x + (c & 1)), std::uint16_t(key.y + ((c >> 1) & 1)),
                                     std::uint16_t(key.z + ((c >> 2) & 1))};
                // Keyed by voxel number, so a corner shared by neighbours is sampled once: two
                // voxels side by side give 12 corners, not 16.
                corners.emplace(sr::voxelNumber(q), q);
            }
        }
        observed = sr::updateSamples(grid, corners, poses, item, config);
        // Counts distinct corners, reported as samples, and not the occupied voxels they came
        // from.
        occupied = corners.size();
    }
    state.counters["samples"] = double(occupied);
    state.counters["observed"] = double(observed);
}
BENCHMARK(BM_IntegrateFrame)->Unit(benchmark::kMillisecond);

void BM_Open3DScalableTsdf(benchmark::State& state) {
    omp_set_num_threads(1);
    const Data& d = Data::get();
    // An RGBDImage needs a colour image beside the depth; the volume is created with NoColor and
    // stores nothing from this one.
    open3d::geometry::Image grey;
    grey.Prepare(640, 480, 1, 4);
    const open3d::geometry::RGBDImage rgbd(grey, d.depth);
    // Open3D's extrinsic maps world to camera.
    Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
    // The inverse of the camera's pose: rotation Rᵀ and translation -Rᵀt. With no rotation and the
    // camera at (0, 0, 1), the translation becomes (0, 0, -1).
    extrinsic.topLeftCorner<3, 3>() = d.frame.T_world_camera.R.transpose();
    extrinsic.topRightCorner<3, 1>() = -d.frame.T_world_camera.R.transpose() * d.frame.T_world_camera.t;
    std::size_t units = 0;
    for (auto _ : state) {
        // Voxels of 0.05 and a truncation distance of 0.15, three voxels to either side of the
        // surface.
        open3d::pipelines::integration::ScalableTSDFVolume volume(
            0.05, 0.15, open3d::pipelines::integration::TSDFVolumeColorType::NoColor);
        volume.Integrate(rgbd, d.intrinsic, extrinsic);
        units = volume.volume_units_.size();
        benchmark::ClobberMemory();
    }
    // Blocks of 16³ voxels the frame touched: a check that the frame was integrated.
    state.counters["volume_units"] = double(units);
}
BENCHMARK(BM_Open3DScalableTsdf)->Unit(benchmark::kMillisecond);

}  // namespace
