// The fisheye stream's cost per four-camera packet with 4 × 288 keypoints: the images, two-camera
// keypoint, four-camera keypoint and frame records built from it (the keypoint kinds copy the
// coordinates and descriptors), beside a memcpy of the packet's keypoint bytes. A 60 Hz stream
// leaves 16.7 ms per frame; the three kinds a device runs at once should stay far below 333 µs.
#include "sdk/sensors/fisheye_stream_records.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kKeypoints = 288;

FqSlam::stereo fourCameraPacket() {
    FqSlam::stereo packet;
    packet.hostTimestamp = 1'000'000;
    packet.edgeTimestamp = 500'000;
    packet.frameNumber = 7;
    for (int position = 0; position < 4; ++position) {
        FqSlam::stereo_image& image = packet.images[position];
        image.width = 640;
        image.height = 400;
        image.size = 640 * 400;
        image.data = FqSlam::makeZeroedByteBuffer(image.size);
        image.subpixel = true;
        image.keypoints.resize(kKeypoints);
        for (int j = 0; j < kKeypoints; ++j) {
            image.keypoints[j].x = static_cast<std::uint16_t>(32 * (j % 640));
            image.keypoints[j].y = static_cast<std::uint16_t>(32 * (j / 2));
            image.keypoints[j].descriptor.fill(static_cast<std::uint8_t>(j));
        }
    }
    return packet;
}

void BM_ImagesRecord(benchmark::State& state) {
    const FqSlam::stereo packet = fourCameraPacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::fisheyeImagesRecord(packet, 1.0, false));
    }
}
BENCHMARK(BM_ImagesRecord);

void BM_KeyPoints4Record(benchmark::State& state) {
    const FqSlam::stereo packet = fourCameraPacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::fisheyeKeyPointsRecord<4>(packet, 1.0));
    }
}
BENCHMARK(BM_KeyPoints4Record);

void BM_FramesRecord(benchmark::State& state) {
    const FqSlam::stereo packet = fourCameraPacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::fisheyeFramesRecord(packet, 1.0));
    }
}
BENCHMARK(BM_FramesRecord);

// The three kinds a device typically runs together on one packet.
void BM_ThreeKindsPerPacket(benchmark::State& state) {
    const FqSlam::stereo packet = fourCameraPacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::fisheyeImagesRecord(packet, 1.0, false));
        benchmark::DoNotOptimize(wq::detail::fisheyeKeyPointsRecord<4>(packet, 1.0));
        benchmark::DoNotOptimize(wq::detail::fisheyeFramesRecord(packet, 1.0));
    }
}
BENCHMARK(BM_ThreeKindsPerPacket)->Unit(benchmark::kMicrosecond);

// The lower bound: one copy of the packet's keypoint bytes (4 × 288 × 36).
void BM_MemcpyKeypointBytes(benchmark::State& state) {
    const FqSlam::stereo packet = fourCameraPacket();
    std::vector<std::uint8_t> target(4 * kKeypoints * sizeof(FqSlam::point_data));
    for (auto _ : state) {
        std::size_t at = 0;
        for (const auto& [position, image] : packet.images) {
            const std::size_t bytes = image.keypoints.size() * sizeof(FqSlam::point_data);
            std::memcpy(target.data() + at, image.keypoints.data(), bytes);
            at += bytes;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyKeypointBytes);

}  // namespace
