// Cutting a 640 × 800 IMAGES_AND_DATA frame (two 640 × 400 images and the device-data block with
// 768 keypoints and 1,152 3-D points) into its packet and reading the block, as the frame thread
// does 60 times per second, against a plain copy of the same bytes.
#include "tests/support/stereo_frames.h"
#include "transport/uvc/src/stereo_frame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

namespace frames = wq::test::frames;

std::vector<uint8_t> fullFrame() {
    frames::BlockSpec block;
    block.frameNumber = 1;
    block.deviceTime = 123456;
    block.ranges = {0, 384, 384, 768};  // two cameras of 384 keypoints
    for (int slot = 0; slot < 768; ++slot) {
        block.keypoints.push_back({slot, static_cast<uint16_t>(slot % 640), static_cast<uint16_t>(slot % 400)});
    }
    block.pointCount = 1152;
    for (int j = 0; j < 1152; ++j) {
        block.points.push_back({0.1f * j, 0.2f * j, 1.0f + j});
        block.ids.push_back(static_cast<uint32_t>(j));
    }
    frames::FrameSpec spec;
    spec.bytes = 768000;
    spec.block = frames::stereoBlock(block);
    spec.blockOffset = 512000;
    return frames::stereoFrame(spec);
}

void BM_DecodeStereoFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = fullFrame();
    std::atomic<int32_t> resolution{256000};
    FqSlam::uvc::StereoFrameInput input;
    input.frame = frame.data();
    input.n = static_cast<int64_t>(frame.size());
    input.stereoResolution = &resolution;
    for (auto _ : state) {
        auto packet = FqSlam::uvc::decodeStereoFrame(input);
        benchmark::DoNotOptimize(packet);
        if (!packet || packet->images.at(0).keypoints.size() != 384 || !packet->points) {
            state.SkipWithError("frame not decoded");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeStereoFrame)->Unit(benchmark::kMicrosecond);

// What the frame thread does per frame: the frame read once into a fresh buffer (the capture
// layer's copy), then cut into a packet that shares that buffer.
void BM_ReadAndDecodeStereoFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = fullFrame();
    std::atomic<int32_t> resolution{256000};
    FqSlam::uvc::StereoFrameInput input;
    input.n = static_cast<int64_t>(frame.size());
    input.stereoResolution = &resolution;
    for (auto _ : state) {
        FqSlam::ByteBuffer read = FqSlam::makeByteBuffer(frame.size());
        std::memcpy(read.get(), frame.data(), frame.size());
        input.frame = read.get();
        input.owner = std::move(read);
        auto packet = FqSlam::uvc::decodeStereoFrame(input);
        input.owner.reset();
        benchmark::DoNotOptimize(packet);
        if (!packet || packet->images.at(0).keypoints.size() != 384 || !packet->points) {
            state.SkipWithError("frame not decoded");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReadAndDecodeStereoFrame)->Unit(benchmark::kMicrosecond);

// The floor: one copy of the frame into a fresh buffer.
void BM_MemcpyFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = fullFrame();
    for (auto _ : state) {
        auto copy = FqSlam::makeByteBuffer(frame.size());
        std::memcpy(copy.get(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
