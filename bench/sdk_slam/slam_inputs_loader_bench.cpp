// The input loader's handlers on the delivery threads, each beside a reference in the same run:
// a two-camera set of 500 keypoints per camera against a memcpy of its bytes, and a 640 × 480
// 16-bit ToF frame against cv::Mat::convertTo(CV_32F, 0.001).
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/slam/slam_inputs_loader.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times the loader's handlers by calling them directly on one thread, with a callback that keeps
// the latest result in a local variable. VirtualDevice supplies the device that the loader needs,
// and keypoints() and depthBytes() make random input from fixed seeds, so a handler and its
// reference process the same bytes. The references allocate fresh output on each pass, so their
// times include allocation as well as the copy or conversion.
constexpr int kFeatures = 500;

// Holds a driver and a device calibrated with two 640 x 400 cameras. The driver is declared first
// because the device is constructed from it. On destruction dispose() runs while both still exist,
// then the device reference is released before the driver's. The log level is raised to warn, for
// the whole process, before the device is made.
struct VirtualDevice {
    std::shared_ptr<wq::DeviceDriver> driver = std::make_shared<wq::DeviceDriver>();
    std::shared_ptr<wq::DeviceImpl> device;
    VirtualDevice() {
        wq::log::getLogger()->set_level(spdlog::level::warn);
        device = std::make_shared<wq::DeviceImpl>(driver, "bench");
        std::vector<wq::CalibrationEx> cameras(2);
        for (auto& c : cameras) c.ucm.push_back({640, 400, 320, 320, 320, 200, 0.8});
        device->setFisheyeCalibration(cameras, 0.0);
    }
    ~VirtualDevice() { driver->dispose(); }
};

wq::FisheyeKeyPoints<2, 32> keypoints() {
    std::mt19937 random(7);
    // The ranges keep every keypoint inside the 640 x 400 images of the calibration.
    std::uniform_real_distribution<float> x(0.0f, 639.0f), y(0.0f, 399.0f);
    wq::FisheyeKeyPoints<2, 32> set;
    set.hostTimestamp = 1.0;
    for (auto& f : set.descriptors) {
        std::shared_ptr<float[]> xy(new float[2 * kFeatures]);
        std::shared_ptr<std::uint8_t[]> d(new std::uint8_t[32 * kFeatures]);
        for (int k = 0; k < kFeatures; ++k) {
            // x and y are interleaved, so a camera has 2 * 500 floats, 4000 bytes, beside 32 * 500
            // = 16000 descriptor bytes.
            xy[2 * k] = x(random);
            xy[2 * k + 1] = y(random);
        }
        for (int k = 0; k < 32 * kFeatures; ++k) d[k] = static_cast<std::uint8_t>(random());
        f.size = kFeatures;
        f.keypoints = std::shared_ptr<const float>(xy, xy.get());
        f.descriptors = std::shared_ptr<const std::uint8_t>(d, d.get());
    }
    return set;
}

void KeypointHandler(benchmark::State& state) {
    VirtualDevice v;
    // The loader gets a raw pointer, so v is declared before it and outlives it.
    wq::SlamInputsLoader loader(v.device.get(), false, false, false, false, false);
    std::shared_ptr<fq::GrayscaleImages> last;
    loader.fisheyesInput = [&last](std::shared_ptr<fq::GrayscaleImages> set) { last = std::move(set); };
    const auto set = keypoints();
    for (auto _ : state) {
        loader.onKeyPoints(set);
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(KeypointHandler);

// The reference: the same keypoint and descriptor bytes copied into fresh buffers.
void KeypointMemcpy(benchmark::State& state) {
    const auto set = keypoints();
    for (auto _ : state) {
        for (const auto& f : set.descriptors) {
            std::unique_ptr<float[]> xy(new float[2 * kFeatures]);
            std::unique_ptr<std::uint8_t[]> d(new std::uint8_t[32 * kFeatures]);
            std::memcpy(xy.get(), f.keypoints.get(), sizeof(float) * 2 * kFeatures);
            std::memcpy(d.get(), f.descriptors.get(), 32 * kFeatures);
            benchmark::DoNotOptimize(xy.get());
            benchmark::DoNotOptimize(d.get());
        }
    }
}
BENCHMARK(KeypointMemcpy);

std::shared_ptr<const std::uint8_t> depthBytes(int w, int h) {
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t(w) * h * 2]);
    std::mt19937 random(3);
    // Two neighbouring bytes form one depth value: on a little-endian machine E8 03 is 1000, which
    // the scale of 0.001 turns into 1.0.
    for (int i = 0; i < w * h * 2; ++i) bytes[i] = static_cast<std::uint8_t>(random());
    return std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
}

void Tof16Handler(benchmark::State& state) {
    VirtualDevice v;
    wq::SlamInputsLoader loader(v.device.get(), false, false, true, false, false);
    std::shared_ptr<fq::ToF> last;
    loader.tofInput = [&last](std::shared_ptr<fq::ToF> tof) { last = std::move(tof); };
    wq::DepthImage image;
    image.type = wq::DepthImage::Type::Depth_16;
    image.width = 640;
    image.height = 480;
    image.data = depthBytes(640, 480);
    image.dataSize = 640 * 480 * 2;
    for (auto _ : state) {
        loader.onTof(image);
        // Reading last straight after onTof relies on tofInput having been called before onTof
        // returns; otherwise last would be null here.
        benchmark::DoNotOptimize(last->data.get());
        last.reset();  // released before the next frame, as the reference's matrix is
    }
}
BENCHMARK(Tof16Handler);

void Tof16OpenCv(benchmark::State& state) {
    const auto bytes = depthBytes(640, 480);
    // The matrix wraps the bytes without copying them, so bytes must outlive it. The cast is
    // needed because this constructor takes a non-const pointer; convertTo only reads from it.
    const cv::Mat depth(480, 640, CV_16S, const_cast<std::uint8_t*>(bytes.get()));
    for (auto _ : state) {
        cv::Mat metres;  // a new buffer per frame, as the handler makes
        depth.convertTo(metres, CV_32F, 0.001);
        benchmark::DoNotOptimize(metres.data);
    }
}
BENCHMARK(Tof16OpenCv);

}  // namespace

