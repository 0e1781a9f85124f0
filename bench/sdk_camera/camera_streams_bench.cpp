// The host-side work per frame of the VSC-fed camera streams, single thread, each beside its
// reference: the colour converter (shares the packet's bytes) and the eye-tracking split (copies
// two halves) against a memcpy of the frame, and depth to point cloud on a 640 × 400 image with the
// unified model against cv::omnidir::undistortPoints plus the scaling to the pixel's depth.
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/eyetracking_impl.h"
#include "sdk/streams/sgbm_camera_impl.h"
#include "transport/common/include/stream_records.h"

#include <wq/camera_model.h>
#include <wq/time_server.h>

#include <opencv2/ccalib/omnidir.hpp>
#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

FqSlam::ByteBuffer buffer(std::size_t bytes) {
    // Memory from new[] needs the array deleter, or its release would be undefined behaviour.
    // Filling it here also touches the pages before any timing starts.
    FqSlam::ByteBuffer data(new uint8_t[bytes], std::default_delete<uint8_t[]>());
    for (std::size_t i = 0; i < bytes; ++i) data.get()[i] = static_cast<uint8_t>(i * 7);
    return data;
}

void BM_ColorConverter1080p(benchmark::State& state) {
    FqSlam::rgb packet;
    packet.width = 1920;
    packet.height = 1080;
    packet.codec = FqSlam::rgb::YUV420p;
    // YUV 4:2:0 takes 1.5 bytes a pixel: 2,073,600 of luma plus two chroma planes of 518,400 make
    // 3,110,400.
    packet.dataSize = 1920 * 1080 * 3 / 2;
    packet.data = buffer(packet.dataSize);
    packet.deviceTimestamp = 1000;
    packet.hostTimestamp = 2000;
    wq::TimeServer server(wq::TimeServer::HostClock, 5000000);
    wq::detail::RateLimitedLog errors;
    for (auto _ : state) {
        auto image = wq::detail::colorImageFromPacket(packet, &server, "SN-BENCH", errors);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ColorConverter1080p);

void BM_CopyOf1080pFrame(benchmark::State& state) {
    const std::size_t bytes = 1920 * 1080 * 3 / 2;
    const auto source = buffer(bytes);
    // Allocated and zero-filled once before the loop, so the result is the cost of the copy alone.
    std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.get(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyOf1080pFrame);

void BM_EyetrackingSplit640x960(benchmark::State& state) {
    FqSlam::eyetracking packet;
    packet.width = 640;
    packet.height = 960;
    packet.dataSize = 640 * 960;
    packet.data = buffer(packet.dataSize);
    wq::TimeServer server(wq::TimeServer::HostClock, 5000000);
    wq::detail::RateLimitedLog errors;
    for (auto _ : state) {
        auto image = wq::detail::eyetrackingImageFromPacket(packet, &server, "SN-BENCH", errors);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_EyetrackingSplit640x960);

// The same bytes into two fresh buffers, as the split does.
void BM_CopyOf640x960Frame(benchmark::State& state) {
    const std::size_t bytes = 640 * 960;
    const auto source = buffer(bytes);
    for (auto _ : state) {
        // Allocation and release fall inside the timed loop. Plain new[] leaves the bytes
        // uninitialised, so no zero fill is counted.
        std::unique_ptr<uint8_t[]> first(new uint8_t[bytes / 2]);
        std::unique_ptr<uint8_t[]> second(new uint8_t[bytes / 2]);
        std::memcpy(first.get(), source.get(), bytes / 2);
        std::memcpy(second.get(), source.get() + bytes / 2, bytes / 2);
        benchmark::DoNotOptimize(first.get());
        benchmark::DoNotOptimize(second.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyOf640x960Frame);

// Shared by both point cloud benchmarks, once as wq::Ucm and once as K and xi, so a change here
// reaches both.
const wq::UnifiedCameraModel kUcm{640, 400, 280.5, 281.25, 320.75, 200.125, 0.75};

wq::SgbmImage depthImage() {
    wq::SgbmImage image;
    image.type = wq::SgbmImage::SGBM_DEPTH_DATA;
    image.width = 640;
    image.height = 400;
    image.dataSize = 640 * 400 * 2;
    // Two bytes a pixel, read low byte first by the reference. Pixel 0 holds 0 and 7, a depth of 7
    // * 256 = 1792. The two bytes of a pixel differ by 7 modulo 256, so no pixel has depth 0.
    image.data = buffer(static_cast<std::size_t>(image.dataSize));
    return image;
}

void BM_DepthToPointCloudUcm640x400(benchmark::State& state) {
    cv::setNumThreads(1);
    const wq::SgbmImage image = depthImage();
    const wq::Ucm model(kUcm);
    for (auto _ : state) {
        auto cloud = wq::detail::depthToPointCloud(image, model);
        benchmark::DoNotOptimize(cloud);
    }
}
BENCHMARK(BM_DepthToPointCloudUcm640x400)->Unit(benchmark::kMillisecond);

void BM_OmnidirUndistortAndScale640x400(benchmark::State& state) {
    // The setting is process-wide; each of the two point cloud benchmarks makes it for itself, so
    // neither depends on the other having run.
    cv::setNumThreads(1);
    const wq::SgbmImage image = depthImage();
    cv::Mat pixels(640 * 400, 1, CV_64FC2);
    for (int r = 0; r < 400; ++r) {
        // Row-major like the depth image, so one index i serves both: row 2, column 5 is point
        // 1285 and starts at depth byte 2570. The grid is built once, outside the timing.
        for (int c = 0; c < 640; ++c) pixels.at<cv::Vec2d>(r * 640 + c) = {double(c), double(r)};
    }
    const cv::Matx33d K(kUcm.fx, 0, kUcm.u0, 0, kUcm.fy, kUcm.v0, 0, 0, 1);
    const cv::Mat xi(1, 1, CV_64F, cv::Scalar(kUcm.xi));
    for (auto _ : state) {
        cv::Mat normalised;
        cv::omnidir::undistortPoints(pixels, normalised, K, cv::Vec4d(0, 0, 0, 0), xi, cv::Matx33d::eye());
        std::vector<std::array<float, 3>> points;
        points.reserve(640 * 400);
        const uint8_t* bytes = image.data.get();
        for (int i = 0; i < 640 * 400; ++i, bytes += 2) {
            const cv::Vec2d xy = normalised.at<cv::Vec2d>(i);
            // The divisor is the length of the ray (x, y, 1), so the depth is taken as distance
            // along the ray, not as z. With xy = (0.75, 0) and depth 1000 the length is 1.25, the
            // scale 800 and the point (600, 0, 800), again 1000 from the origin.
            const double scale = (bytes[0] | (bytes[1] << 8)) / std::sqrt(xy[0] * xy[0] + xy[1] * xy[1] + 1.0);
            points.push_back({float(xy[0] * scale), float(xy[1] * scale), float(scale)});
        }
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_OmnidirUndistortAndScale640x400)->Unit(benchmark::kMillisecond);

}  // namespace
