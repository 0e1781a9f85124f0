// Cost of the raw ToF step: the clockwise rotation of a 640 × 480 depth and IR pair against
// OpenCV's, and the step's own work per frame (working copy, rotation, two record copies) with a
// pass-through processor against a plain copy of the same bytes; the stand-in's decode for
// information.
#include "tests/support/tof_frames.h"
#include "transport/vsc/src/platform/tof_data_path.h"
#include "transport/vsc/src/tof_processor.h"
#include "transport/vsc/src/vsc_private.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstring>

namespace {

using wq::test::tof::Bytes;
using namespace FqSlam::platform;

// Both benchmark families use one landscape geometry, so their times compare directly.
constexpr int kColumns = 640;
constexpr int kRows = 480;
// The braces make the first factor a std::size_t, so the product and the sizes derived from it are
// computed in that type: 640 × 480 = 307200 pixels, or 614400 bytes for one 16-bit image.
constexpr std::size_t kPixels = std::size_t{kColumns} * kRows;

// The same buffers go round on each iteration, still described as 640 × 480 although a quarter
// turn swaps the sides. The element count stays the same and each image holds one uniform value,
// so repeated passes do equal work. `scratch` lives outside the loop, so storage it gains in one
// pass is there for the next.
void BM_RotatePair(benchmark::State& state) {
    std::vector<uint16_t> depth(kPixels, 1), ir(kPixels, 2), scratch;
    for (auto _ : state) {
        FqSlam::rotateClockwise(depth.data(), kColumns, kRows, scratch);
        FqSlam::rotateClockwise(ir.data(), kColumns, kRows, scratch);
        benchmark::DoNotOptimize(depth.data());
        benchmark::DoNotOptimize(ir.data());
    }
}
BENCHMARK(BM_RotatePair)->Unit(benchmark::kMicrosecond);

void BM_CvRotatePair(benchmark::State& state) {
    cv::Mat depth(kRows, kColumns, CV_16U, cv::Scalar(1)), ir(kRows, kColumns, CV_16U, cv::Scalar(2));
    // Declared outside the loop: cv::rotate allocates the 480-wide, 640-high outputs on the first
    // iteration and reuses them afterwards, as their size and type no longer change.
    cv::Mat depthOut, irOut;
    for (auto _ : state) {
        cv::rotate(depth, depthOut, cv::ROTATE_90_CLOCKWISE);
        cv::rotate(ir, irOut, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(depthOut.data);
        benchmark::DoNotOptimize(irOut.data);
    }
}
BENCHMARK(BM_CvRotatePair)->Unit(benchmark::kMicrosecond);

// Answers every frame with its own 640 × 480 images, without reading the frame.
class PassThrough final : public TofDataPath {
public:
    bool create(TofDataPathHandle* h, const int32_t*, const std::string&, const uint8_t*, std::size_t,
                TofDataPathError*) override {
        *h = reinterpret_cast<TofDataPathHandle>(&m_output);
        return true;
    }
    bool set_completement_embedded_property_state(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_filtering(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_console_log_property_state(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_int16_depth_calculation(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_float_depth_calculation(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_confidence_filtering(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_transformation_mode(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool set_uid_confirm_state(TofDataPathHandle, int32_t, TofDataPathError*) override { return true; }
    bool configure(TofDataPathHandle, int32_t, TofDataPathError*, std::vector<uint8_t>, bool) override { return true; }
    bool process(TofDataPathHandle, const uint8_t*, std::size_t, const uint8_t*, std::size_t, TofDataPathOutput** output,
                 TofDataPathError*) override {
        *output = &m_output;
        return true;
    }
    bool mix_mode_process(TofDataPathHandle, const uint8_t*, std::size_t, uint8_t, TofDataPathOutput** output,
                          TofDataPathError*) override {
        *output = &m_output;
        return true;
    }
    bool destroy(TofDataPathHandle, TofDataPathError*) override { return true; }

private:
    // Both image vectors must stay declared above `m_output`: members are initialised in
    // declaration order, and its initialiser takes their data pointers. Resizing either vector
    // later would leave those pointers dangling.
    std::vector<uint16_t> m_depth = std::vector<uint16_t>(kPixels, 1);
    std::vector<uint16_t> m_ir = std::vector<uint16_t>(kPixels, 2);
    TofDataPathOutput m_output{kColumns, kRows, m_ir.data(), kPixels, m_depth.data(), kPixels};
};

// A raw frame of four 640 × 480 phase planes.
std::shared_ptr<FqSlam::sony_tof> rawFrame() {
    // 4 planes × 2 bytes × 307200 pixels = 2457600 bytes.
    const Bytes planes(4 * 2 * kPixels, 0x80);
    const Bytes bytes = wq::test::tof::rawFrameBytes({0, 1, 7, planes});
    auto frame = std::make_shared<FqSlam::sony_tof>();
    // `bytes` ends with this function, so the frame gets a buffer of its own.
    frame->data = FqSlam::copyToByteBuffer(bytes.data(), bytes.size());
    frame->dataSize = static_cast<uint32_t>(bytes.size());
    return frame;
}

// Times processSonyTof() from the raw frame to the record delivered through the signal. `path` is
// declared before the engine and outside its block, so it outlives the engine that works with it.
void BM_StepPerFrame(benchmark::State& state) {
    PassThrough path;
    setTofDataPath(&path);
    {
        FqSlam::VSC_Private engine;
        // The override is in place just while the engine is constructed, so the constructor has to
        // be what picks it up. Clearing it here keeps the global setting from pointing at the
        // local `path` after the benchmark returns.
        setTofDataPath(nullptr);
        // One byte is enough for this processor, because PassThrough::create() ignores the
        // calibration.
        const Bytes calibration{1};
        engine.initSonyTof(1, calibration.data(), calibration.size(), "", {1});
        engine.setSonyTofFaceId(true);
        std::shared_ptr<const FqSlam::tof> last;
        // Keeps the newest record alive for DoNotOptimize. Assigning it drops the reference to the
        // previous one, so records do not pile up over the iterations.
        engine.m_tof_signal.connect([&](std::shared_ptr<const FqSlam::tof> record) { last = std::move(record); });
        const auto frame = rawFrame();
        // Run before the loop so that this one-time cost is not timed.
        engine.processSonyTof(frame);  // creates the processor
        for (auto _ : state) {
            engine.processSonyTof(frame);
            benchmark::DoNotOptimize(last.get());
        }
        // The frame plus two 16-bit images, 4 × 307200 = 1228800 bytes. BM_MemcpySameBytes uses
        // the same formula, which makes the two throughput figures comparable.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (frame->dataSize + 4 * kPixels)));
    }
}
BENCHMARK(BM_StepPerFrame)->Unit(benchmark::kMicrosecond);

// The bytes the step copies: the working copy of the frame and the two records.
void BM_MemcpySameBytes(benchmark::State& state) {
    const auto frame = rawFrame();
    // Allocated and zeroed before timing starts, so the loop measures copying alone.
    std::vector<uint8_t> working(frame->dataSize), depth(2 * kPixels), ir(2 * kPixels);
    const std::vector<uint8_t> images(2 * kPixels, 3);
    for (auto _ : state) {
        std::memcpy(working.data(), frame->data.get(), frame->dataSize);
        std::memcpy(depth.data(), images.data(), images.size());
        std::memcpy(ir.data(), images.data(), images.size());
        benchmark::DoNotOptimize(working.data());
        benchmark::DoNotOptimize(depth.data());
        benchmark::DoNotOptimize(ir.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (frame->dataSize + 4 * kPixels)));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);

void BM_StandInDecode(benchmark::State& state) {
    TofDataPath& standIn = standInTofDataPath();
    const Bytes calibration = wq::test::tof::calibrationBlob();
    TofDataPathHandle handle = nullptr;
    TofDataPathError error;
    const int32_t id = 0;
    // The || matters: the depth setting is tried only on a handle that create() has filled in.
    // Either failure ends the benchmark with the error text before a frame is timed.
    if (!standIn.create(&handle, &id, "", calibration.data(), calibration.size(), &error) ||
        !standIn.set_int16_depth_calculation(handle, 1, &error)) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    // The scene and its phase planes are generated once, outside the loop, so only process() is
    // measured.
    const auto maps = wq::test::tof::phaseMaps(kRows);
    const Bytes planes = wq::test::tof::phasePlanes(maps.depth_mm, maps.amplitude, kRows);
    TofDataPathOutput* output = nullptr;
    for (auto _ : state) {
        standIn.process(handle, nullptr, 0, planes.data(), planes.size(), &output, &error);
        benchmark::DoNotOptimize(output);
    }
    // Released after the last use of `output`, which process() supplied for this handle.
    standIn.destroy(handle, &error);
}
BENCHMARK(BM_StandInDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
