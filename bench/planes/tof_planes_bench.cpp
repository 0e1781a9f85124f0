// The plane manager's ToF path on one rendered frame of the room (224 × 172 with the default ToF
// model, 640 × 480 with a VGA pinhole), one thread, against Open3D's CreateFromDepthImage followed
// by three SegmentPlane extractions on the same frame.
#include "slam/calibration/calibration.h"
#include "slam/planes/planes_manager.h"
#include "tests/support/tof_scene.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <cstring>
#include <span>

namespace {

struct TofData {
    std::shared_ptr<fq::CameraModel_<double>> model;
    std::shared_ptr<CalibrationXModel> calibration;
    std::shared_ptr<w::Frame> frame;
    w::PoseT pose;
    open3d::geometry::Image depth;
    open3d::camera::PinholeCameraIntrinsic intrinsic;

    explicit TofData(bool vga) {
        std::vector<double> v = vga ? std::vector<double>{640, 480, 460, 460, 319.5, 239.5}
                                    : std::vector<double>{224, 172, 190, 190, 112, 86, 0, 0, 0, 0, 0, 0, 0};
        const auto type = vga ? fq::CameraModelTypeCodes::PINHOLE : fq::CameraModelTypeCodes::PDM;
        model = fq::CameraModel_<double>::create(type, std::span<const double>(v));
        calibration = std::make_shared<CalibrationXModel>(1);
        const std::vector<float> k(v.begin(), v.end());
        calibration->setK(0, type, k.data(), int(k.size()));
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        calibration->setR(0, identity, 9);
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        const fq::Transform_<double> T = wq::test::tofPathPose(3.0);
        const wq::test::TofFrame f = renderer.render(T, 3);
        frame = std::make_shared<w::Frame>(f.asFrame());
        // The renderer's world has z up, plane detection's y up: (x, y, z) → (x, z, −y).
        Eigen::Matrix3d A;
        A << 1, 0, 0, 0, 0, 1, 0, -1, 0;
        pose = w::PoseT(fq::Transform_<double>(A * T.R, A * T.t), 0.0);
        depth.Prepare(f.width, f.height, 1, 4);
        std::memcpy(depth.data_.data(), f.depth.data(), f.depth.size() * sizeof(float));
        for (float& d : std::span(depth.PointerAs<float>(), f.depth.size()))
            if (!(d > 0.0f)) d = 0.0f;
        intrinsic = open3d::camera::PinholeCameraIntrinsic(f.width, f.height, v[2], v[3], v[4], v[5]);
    }
    static const TofData& get(bool vga) {
        static const TofData small(false), large(true);
        return vga ? large : small;
    }
};

// A stream's steady state: the planes of earlier frames are held (a single frame seeds at most one
// vertical plane, too small to survive the merge on its own).
void BM_DetectTof(benchmark::State& state) {
    const TofData& d = TofData::get(state.range(0) == 640);
    PlanesManager manager;
    manager.setToFCalibration(d.calibration);
    for (int k = 0; k < 5; ++k) manager.detect_tof(d.frame, d.pose);
    std::size_t planes = 0;
    for (auto _ : state) {
        manager.detect_tof(d.frame, d.pose);
        planes = manager.tof_planes.size();
        benchmark::DoNotOptimize(manager.tof_cloud.data());
    }
    state.counters["planes"] = double(planes);
    state.counters["cloud"] = double(manager.tof_cloud.size());
}
BENCHMARK(BM_DetectTof)->Arg(224)->Arg(640)->Unit(benchmark::kMillisecond);

void BM_Open3DDepthPlanes(benchmark::State& state) {
    omp_set_num_threads(1);
    const TofData& d = TofData::get(state.range(0) == 640);
    for (auto _ : state) {
        open3d::utility::random::Seed(1);
        auto cloud = open3d::geometry::PointCloud::CreateFromDepthImage(d.depth, d.intrinsic, Eigen::Matrix4d::Identity(),
                                                                        1.0, 5.0);
        for (int k = 0; k < 3 && cloud->points_.size() >= 3; ++k) {
            const auto [model, inliers] = cloud->SegmentPlane(0.02, 3, 1000);
            cloud = cloud->SelectByIndex(inliers, true);
        }
        benchmark::DoNotOptimize(cloud->points_.data());
    }
}
BENCHMARK(BM_Open3DDepthPlanes)->Arg(224)->Arg(640)->Unit(benchmark::kMillisecond);

}  // namespace
