// Cost per payload of the VSC demultiplexer on a stereo fisheye frame (640 × 800, format 3,
// 768,032 bytes) and of the publisher's block read (768 keypoints, 1,152 points), against a plain
// copy of the same bytes; and the publisher's idle wake-ups per second.
#include "tests/support/stereo_frames.h"
#include "tests/support/vsc_payloads.h"
#include "transport/vsc/src/vsc_private.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using wq::test::vsc::Bytes;

void ignoreStereo(std::shared_ptr<const FqSlam::stereo>) {}

// The block is the same on every call, so the demultiplexer and the plain copy work on equal
// bytes. The ranges split the 768 slots at 384.
Bytes blockWithKeypoints() {
    wq::test::frames::BlockSpec spec;
    spec.frameNumber = 1;
    spec.deviceTime = 2;
    spec.ranges = {0, 384, 384, 768};
    for (int slot = 0; slot < 768; ++slot) {
        // The remainders keep both values inside a 640 × 400 image: slot 700 gives 60 and 300.
        spec.keypoints.push_back({slot, static_cast<uint16_t>(slot % 640), static_cast<uint16_t>(slot % 400)});
    }
    spec.pointCount = 1152;
    for (int j = 0; j < 1152; ++j) {
        spec.points.push_back({1.0f * j, 2.0f, 3.0f});
        spec.ids.push_back(static_cast<uint32_t>(j));
    }
    return wq::test::frames::stereoBlock(spec);
}

void BM_DemuxStereoPayload(benchmark::State& state) {
    FqSlam::VSC_Private engine;
    engine.m_stereo_signal.connect(&ignoreStereo);
    // Built once before the loop, so the cost of making the payload is not timed.
    Bytes payload = wq::test::vsc::fisheye(14, 640, 800, 3, blockWithKeypoints());
    for (auto _ : state) {
        engine.process_payload(payload.data(), static_cast<unsigned>(payload.size()));
        // Taking the frame out in each iteration keeps the queue from growing over the run; the
        // pop is part of the measured time.
        benchmark::DoNotOptimize(engine.m_stereo_queue.pop());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DemuxStereoPayload)->Unit(benchmark::kMicrosecond);

void BM_ReadStereoBlock(benchmark::State& state) {
    const Bytes block = blockWithKeypoints();
    FqSlam::stereo packet;
    packet.images[0].width = 640;
    packet.images[0].height = 400;
    // Copies the size set just above, so it has to come after both assignments.
    packet.images[1] = packet.images[0];
    packet.data = FqSlam::copyToByteBuffer(block.data(), block.size());
    packet.dataSize = static_cast<uint32_t>(block.size());
    for (auto _ : state) {
        // Each iteration reads the same packet again, so from the second one on it has already
        // been through a read.
        FqSlam::readVscStereoBlock(packet, 640, 400);
        benchmark::DoNotOptimize(packet.images[0].keypoints.data());
    }
}
BENCHMARK(BM_ReadStereoBlock)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPayload(benchmark::State& state) {
    const Bytes payload = wq::test::vsc::fisheye(14, 640, 800, 3, blockWithKeypoints());
    for (auto _ : state) {
        // The copy is released at the end of each iteration, so the time includes giving up the
        // buffer as well as filling it.
        auto copy = FqSlam::copyToByteBuffer(payload.data(), payload.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_MemcpyPayload)->Unit(benchmark::kMicrosecond);

// Idle passes of a publisher with every queue empty, counted over 200 ms of real time.
void BM_PublisherIdleWakeups(benchmark::State& state) {
    for (auto _ : state) {
        FqSlam::VSC_Private engine;
        int passes = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < end) {
            // Sleeps only after a pass that reports no work. With at least 1 ms per idle pass,
            // about 200 passes fit the window.
            if (!engine.publishPass()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++passes;
        }
        // Scales the 200 ms window to one second, so 180 passes give 900; the factor must change
        // with the window.
        state.counters["wakeups_per_s"] = passes * 5.0;
    }
}
BENCHMARK(BM_PublisherIdleWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
