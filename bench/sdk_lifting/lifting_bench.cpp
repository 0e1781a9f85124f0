// Single thread. slow2dTo3dHand over a VGA float depth image with 21 keypoints against
// cv::undistortPoints + cv::projectPoints over the same pixels; fast2dTo3dHand per keypoint against
// 750 points through cv::projectPoints; one pixel lookup over a VGA cloud with 10 pixels against
// cv::projectPoints of the cloud.
#include "sdk/streams/rgb_pixel_pose_with_tof_impl.h"

#include <wq/hand_lifting.h>
#include <wq/projection.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times each SDK search beside an OpenCV reference of comparable work. kModel stands for every
// camera: the SDK takes it as it is, OpenCV through matrix() and distortion(), so both sides
// compute with the same numbers. The inputs are synthetic and built before the timed loops: a flat
// depth image at 1, a cloud at z = 1 and a diagonal row of keypoints. The slow search and the
// pixel lookup share a shift of 0.05 along x with their references, and changing it on one side
// only would make the pair compute different things.
const wq::PolynomialDistortionCameraModel kModel{640, 480, 500.0, 502.0, 321.0, 239.0, {0.05, -0.02, 0.001, 0.0005, 0.0}};

cv::Matx33d matrix() { return {kModel.fx, 0, kModel.u0, 0, kModel.fy, kModel.v0, 0, 0, 1}; }
// The coefficients go over in their stored order, which OpenCV reads as k1, k2, p1, p2, k3 when
// there are five.
std::vector<double> distortion() { return {kModel.distor.begin(), kModel.distor.end()}; }

wq::DepthImage wall() {
    const std::size_t n = 640 * 480;
    auto bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[n * 4]);
    const float z = 1.0f;
    // The buffer is made of bytes, so the float is copied in with memcpy; writing through a cast
    // float pointer would break the aliasing rules.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(bytes.get() + 4 * i, &z, 4);
    wq::DepthImage image;
    image.width = 640;
    image.height = 480;
    // Shares ownership with the array pointer, so the buffer lives as long as the image and is
    // still freed with delete[].
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    image.dataSize = static_cast<std::uint32_t>(n * 4);
    return image;
}

std::vector<std::array<double, 2>> keypoints(int n) {
    std::vector<std::array<double, 2>> points;
    // 21 points run from (100, 80) to (500, 380). Up to 27 stay inside 640 x 480; the 28th would
    // be (640, 485).
    for (int i = 0; i < n; ++i) points.push_back({100.0 + 20 * i, 80.0 + 15 * i});
    return points;
}

std::vector<cv::Point2d> allPixels() {
    std::vector<cv::Point2d> pixels;
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c) pixels.emplace_back(c, r);
    return pixels;
}

void BM_SlowSearch(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto image = wall();
    const auto points = keypoints(21);
    const wq::Transform extrinsic({0.05, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            wq::slow2dTo3dHand(points, kModel, wq::Transform(), kModel, extrinsic, wq::Pose(), wq::Pose(), image));
    }
}
BENCHMARK(BM_SlowSearch)->Unit(benchmark::kMillisecond);

void BM_SlowSearchReference(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto pixels = allPixels();
    std::vector<cv::Point2d> normalised;
    std::vector<cv::Point3d> points(pixels.size());
    std::vector<cv::Point2d> projected;
    for (auto _ : state) {
        cv::undistortPoints(pixels, normalised, matrix(), distortion());
        // Without a new camera matrix undistortPoints returns normalised coordinates, which are x
        // and y at depth 1, the wall's depth. Pixel (321, 239) gives (0, 0), moves to (0.05, 0, 1)
        // and projects to about (346, 239).
        for (std::size_t i = 0; i < pixels.size(); ++i) points[i] = {normalised[i].x + 0.05, normalised[i].y, 1.0};
        cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix(), distortion(), projected);
        benchmark::DoNotOptimize(projected.data());
    }
}
BENCHMARK(BM_SlowSearchReference)->Unit(benchmark::kMillisecond);

void BM_FastSearchPerKeypoint(benchmark::State& state) {
    const auto image = wall();
    // A single keypoint, so the time of one call reads as time per keypoint.
    const auto points = keypoints(1);
    const wq::Transform tof({0.05, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::fast2dTo3dHand(kModel, kModel, points, wq::Transform(), image, tof, true));
    }
}
BENCHMARK(BM_FastSearchPerKeypoint)->Unit(benchmark::kMicrosecond);

void BM_FastSearchReference(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<cv::Point3d> points;
    // One fixed x and y at 750 depths, from 0.1 to 0.1 + 0.002 * 749 = 1.598.
    for (int i = 0; i < 750; ++i) points.emplace_back(0.1, 0.05, 0.1 + 0.002 * i);
    std::vector<cv::Point2d> projected;
    for (auto _ : state) {
        cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix(), distortion(), projected);
        benchmark::DoNotOptimize(projected.data());
    }
}
BENCHMARK(BM_FastSearchReference)->Unit(benchmark::kMicrosecond);

std::vector<std::array<float, 3>> vgaCloud() {
    std::vector<std::array<float, 3>> cloud;
    for (int r = 0; r < 480; ++r) {
        for (int c = 0; c < 640; ++c) {
            std::array<double, 3> ray{};
            // A pixel whose ray tracing fails is left out, so the cloud can hold fewer than 640 *
            // 480 = 307200 points.
            if (wq::raytrace(kModel, std::array<double, 2>{double(c), double(r)}, ray)) {
                cloud.push_back({float(ray[0]), float(ray[1]), 1.0f});
            }
        }
    }
    return cloud;
}

void BM_PixelLookup(benchmark::State& state) {
    const auto cloud = vgaCloud();
    const auto model = std::make_shared<wq::Pdcm>(kModel);
    const auto pixels = keypoints(10);
    const wq::Transform shift({0.05, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::resolvePixelsFromCloud(cloud, 1.0f, shift, wq::Transform(), model, pixels, 3.0));
    }
}
BENCHMARK(BM_PixelLookup)->Unit(benchmark::kMillisecond);

void BM_PixelLookupReference(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto cloud = vgaCloud();
    std::vector<cv::Point3d> points;
    // The lookup's shift is added here once, ahead of the timed loop, so the reference times the
    // projection alone.
    for (const auto& p : cloud) points.emplace_back(p[0] + 0.05, p[1], p[2]);
    std::vector<cv::Point2d> projected;
    for (auto _ : state) {
        cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix(), distortion(), projected);
        benchmark::DoNotOptimize(projected.data());
    }
}
BENCHMARK(BM_PixelLookupReference)->Unit(benchmark::kMillisecond);

}  // namespace
