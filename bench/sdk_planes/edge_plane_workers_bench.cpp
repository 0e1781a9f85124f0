// The edge ToF worker's step on one rendered frame of the room (640 × 480, a distortion-free VGA
// model given as the ToF camera's calibration), one thread, against Open3D's CreateFromDepthImage
// followed by three SegmentPlane extractions on the same frame, against the library's plane
// manager called directly, and its wall time per frame against the 33 ms period of a 30 Hz ToF
// camera.
#include "sdk/core/logger.h"
#include "sdk/slam/conversions.h"
#include "sdk/slam/edge_plane_workers.h"
#include "tests/support/tof_scene.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr double kFramePeriodMs = 1000.0 / 30.0;
constexpr double kFrameTime = 100.0;  // s, host time of the frame

struct Frame {
    std::vector<wq::CalibrationEx> calibration;
    wq::DepthImage image;
    wq::Pose before, after;  // 4 ms either side of the frame
    open3d::geometry::Image depth;
    open3d::camera::PinholeCameraIntrinsic intrinsic;

    Frame() {
        const std::vector<double> v{640, 480, 460, 460, 319.5, 239.5};
        wq::PolynomialDistortionCameraModel pdm;
        pdm.w = 640, pdm.h = 480, pdm.fx = v[2], pdm.fy = v[3], pdm.u0 = v[4], pdm.v0 = v[5];
        pdm.distor = {0, 0, 0, 0, 0};
        wq::CalibrationEx c;
        c.pdcm = {pdm};
        calibration = {c};
        const auto model = fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(v));
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        const fq::Transform_<double> T = wq::test::tofPathPose(3.0);
        const wq::test::TofFrame f = renderer.render(T, 3);
        auto bytes = std::shared_ptr<std::uint8_t>(new std::uint8_t[f.depth.size() * 4],
                                                   std::default_delete<std::uint8_t[]>());
        std::memcpy(bytes.get(), f.depth.data(), f.depth.size() * 4);
        image.type = wq::DepthImage::Type::Depth_32;
        image.width = 640;
        image.height = 480;
        image.data = bytes;
        image.dataSize = std::uint32_t(f.depth.size() * 4);
        image.hostTimestamp = kFrameTime;
        image.edgeTimestampUs = 100000000;
        // The renderer's world has z up, plane detection's y up: (x, y, z) → (x, z, −y).
        Eigen::Matrix3d A;
        A << 1, 0, 0, 0, 0, 1, 0, -1, 0;
        const Eigen::Matrix3d R = A * T.R;
        const Eigen::Vector3d t = A * T.t;
        for (wq::Pose* p : {&before, &after}) {
            for (int r = 0; r < 3; ++r) {
                p->translation[std::size_t(r)] = t[r];
                for (int k = 0; k < 3; ++k) p->rotation[std::size_t(3 * r + k)] = R(r, k);
            }
            p->confidence = 1.0;
        }
        before.hostTimestamp = kFrameTime - 0.004;
        after.hostTimestamp = kFrameTime + 0.004;
        after.translation[0] += 0.002;
        depth.Prepare(f.width, f.height, 1, 4);
        std::memcpy(depth.data_.data(), f.depth.data(), f.depth.size() * sizeof(float));
        for (float& d : std::span(depth.PointerAs<float>(), f.depth.size()))
            if (!(d > 0.0f)) d = 0.0f;
        intrinsic = open3d::camera::PinholeCameraIntrinsic(f.width, f.height, v[2], v[3], v[4], v[5]);
    }
    static const Frame& get() {
        static const Frame frame;
        return frame;
    }
};

// A stream's steady state: the planes of earlier frames are held.
struct Worker {
    wq::CallbackMap<wq::CallbackMaps::Planes> planes;
    wq::EdgeImpl::TofPlaneManagerWorker worker;
    explicit Worker(const Frame& f) : worker(planes, f.calibration) {
        wq::log::getLogger()->set_level(spdlog::level::warn);
        std::srand(1);
        worker.addPose(f.before);
        worker.addPose(f.after);
        for (int k = 0; k < 5; ++k) worker.processDepthImage(f.image);
    }
};

void BM_EdgeTofPlaneStep(benchmark::State& state) {
    const Frame& f = Frame::get();
    Worker w(f);
    std::size_t planes = 0;
    w.planes.registerCallback([&](wq::CallbackMaps::Planes p) { planes = p->size(); });
    double ms = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(w.worker.processDepthImage(f.image));
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    state.counters["planes"] = double(planes);
    state.counters["ms_per_frame"] = ms / double(n);
}
BENCHMARK(BM_EdgeTofPlaneStep)->Unit(benchmark::kMillisecond);

// The plane manager alone on the same frame, calibration and pose: the step less the worker's share.
void BM_PlaneManagerTofUpdate(benchmark::State& state) {
    const Frame& f = Frame::get();
    wq::log::getLogger()->set_level(spdlog::level::warn);
    fq::PlaneManager manager;
    manager.setTofCalibration(wq::convert(f.calibration));
    const auto frame = wq::tofFrameOf(f.image);
    boost::circular_buffer<wq::Pose> poses(2);
    poses.push_back(f.before);
    poses.push_back(f.after);
    // The pose the worker places the frame at.
    const fq::Pose pose = wq::convertTo<fq::Pose>(*wq::interpolatePoseAt(poses, kFrameTime, f.image.edgeTimestampUs));
    std::srand(1);
    for (int k = 0; k < 5; ++k) manager.updateTofPlanes(frame, pose);
    for (auto _ : state) benchmark::DoNotOptimize(manager.updateTofPlanes(frame, pose));
}
BENCHMARK(BM_PlaneManagerTofUpdate)->Unit(benchmark::kMillisecond);

// The publication of the step: the manager's plane list copied out and converted to the SDK's.
void BM_EdgeTofPlanesPublication(benchmark::State& state) {
    const Frame& f = Frame::get();
    fq::PlaneManager manager;
    manager.setTofCalibration(wq::convert(f.calibration));
    std::srand(1);
    for (int k = 0; k < 5; ++k) manager.updateTofPlanes(wq::tofFrameOf(f.image), wq::convertTo<fq::Pose>(f.before));
    std::size_t vertices = 0;
    for (auto _ : state) {
        std::vector<wq::Plane> planes;
        wq::convert(planes, *manager.tofPlanes());
        vertices = 0;
        for (const wq::Plane& p : planes) vertices += p.vertices.size() + p.points.size();
        benchmark::DoNotOptimize(planes.data());
    }
    state.counters["points"] = double(vertices);
}
BENCHMARK(BM_EdgeTofPlanesPublication)->Unit(benchmark::kMillisecond);

// The worker's own share of the step: the frame conversion and the placement between the poses.
void BM_EdgeTofPlacement(benchmark::State& state) {
    const Frame& f = Frame::get();
    boost::circular_buffer<wq::Pose> poses(wq::EdgeImpl::TofPlaneManagerWorker::kPoseCapacity);
    for (int k = 0; k < 98; ++k) poses.push_back(f.before);
    poses.push_back(f.before);
    poses.push_back(f.after);
    for (auto _ : state) {
        const auto frame = wq::tofFrameOf(f.image);
        const auto pose = wq::interpolatePoseAt(poses, f.image.hostTimestamp, f.image.edgeTimestampUs);
        benchmark::DoNotOptimize(frame.get());
        benchmark::DoNotOptimize(wq::convertTo<fq::Pose>(*pose));
    }
}
BENCHMARK(BM_EdgeTofPlacement);

void BM_Open3DDepthPlanes(benchmark::State& state) {
    omp_set_num_threads(1);
    const Frame& f = Frame::get();
    for (auto _ : state) {
        open3d::utility::random::Seed(1);
        auto cloud = open3d::geometry::PointCloud::CreateFromDepthImage(f.depth, f.intrinsic, Eigen::Matrix4d::Identity(),
                                                                        1.0, 5.0);
        for (int k = 0; k < 3 && cloud->points_.size() >= 3; ++k) {
            const auto [model, inliers] = cloud->SegmentPlane(0.02, 3, 1000);
            cloud = cloud->SelectByIndex(inliers, true);
        }
        benchmark::DoNotOptimize(cloud->points_.data());
    }
}
BENCHMARK(BM_Open3DDepthPlanes)->Unit(benchmark::kMillisecond);

// The budget of one frame: the period of a 30 Hz ToF camera.
void BM_TofFramePeriod(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kFramePeriodMs);
    state.counters["ms_per_frame"] = kFramePeriodMs;
}
BENCHMARK(BM_TofFramePeriod);

}  // namespace
