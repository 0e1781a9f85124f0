// The session's input handlers, single thread, each beside its reference: the IMU handler (check,
// convert, queue, and the hand-out) against a std::mutex + std::deque push and pop; the fisheye
// handler on a set of 2 × 500 keypoints against a memcpy of those points and descriptors; a
// MutexFunction call against a bare std::function call.
#include "bench/imu_queue_reference.h"
#include "slam/input/scheduler.h"
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/src/new_loader/new_loader.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Supplies no calibration and a constant clock, so the device adds next to nothing to the timings.
// The benchmarks feed samples through its inherited input calls and read them back from the
// loader. They declare it before the loader, which holds on to it, so that it is destroyed last.
class BenchDevice : public fq::SlamDevice {
public:
    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override { return nullptr; }
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override { return nullptr; }
    fq::Timestamp getTimestamp() override { return fq::Timestamp{100.0}; }
};

// A replay loader hands every sample out without waiting for a frame set.
std::unique_ptr<fq::NewLoader> make_loader(BenchDevice& device) {
    // The flag is shared by all loaders, so it is lowered just for this construction and raised
    // again before returning.
    fq::wait_for_fisheye = false;
    auto loader = std::make_unique<fq::NewLoader>(device, true, false, true, 0, "", false, false);
    fq::wait_for_fisheye = true;
    return loader;
}

void BM_LoaderImuHandler(benchmark::State& state) {
    BenchDevice device;
    auto loader = make_loader(device);
    auto imu = std::make_shared<fq::Imu>();
    imu->accel[2] = 1.0;
    ImuData out;
    double t = 1.0;
    for (auto _ : state) {
        imu->timestamp = t;
        // One sample object is reused, and its time moves on by 1 ms so that each input is newer
        // than the last.
        t += 0.001;
        device.imuInput(imu);
        // Each iteration takes out the sample it put in. Without this the queue would grow with
        // the iteration count and the timing would drift.
        benchmark::DoNotOptimize(loader->get_next_datatype());
        loader->imu(out);
        benchmark::DoNotOptimize(out.time);
    }
}
BENCHMARK(BM_LoaderImuHandler);

void BM_MutexDequeImuPushPop(benchmark::State& state) { mutex_deque_imu_round_trip(state); }
BENCHMARK(BM_MutexDequeImuPushPop);

constexpr int kPoints = 500;

std::shared_ptr<fq::GrayscaleImages> make_set(int seed) {
    auto set = std::make_shared<fq::GrayscaleImages>();
    for (int c = 0; c < 2; ++c) {
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[640 * 400], std::default_delete<std::uint8_t[]>());
        // Seeds 1 and 7 fill the images with 1, 2 and 7, 8, so the two sets share no image
        // content.
        std::memset(pixels.get(), seed + c, 640 * 400);
        fq::GrayscaleImage image(640, 400, pixels);
        for (int k = 0; k < kPoints; ++k) {
            // With k below 500, x runs from 10 to 509 and y wraps at k = 380, staying within 10 to
            // 389: k = 400 gives (410, 30). All points lie inside the 640 × 400 image.
            image.points.push_back({{float(k % 600 + 10), float(k % 380 + 10)}});
            fq::Array<short, 16> d;
            for (int j = 0; j < 16; ++j) d[std::size_t(j)] = short(k + j);
            image.descriptors.push_back(d);
        }
        set->images.push_back(std::move(image));
    }
    return set;
}

void BM_LoaderFisheyeHandler(benchmark::State& state) {
    BenchDevice device;
    auto loader = make_loader(device);
    // Two sets with different pixels alternate, so none is a duplicate of the previous one.
    const std::shared_ptr<fq::GrayscaleImages> sets[2] = {make_set(1), make_set(7)};
    std::shared_ptr<w::Frames> out;
    double t = 1.0;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& set = sets[i++ & 1];
        // The time is written into the shared set itself, so a set gets a new stamp each time its
        // turn comes, 30 ms after the other one.
        set->timestamp = t;
        t += 0.03;
        device.fisheyesInput(set);
        benchmark::DoNotOptimize(loader->get_next_datatype());
        loader->stereo_fisheye(out);
        benchmark::DoNotOptimize(out.get());
        // Releasing the frames here puts their destruction inside the measured time and leaves
        // none alive for the next round.
        out.reset();
    }
}
BENCHMARK(BM_LoaderFisheyeHandler);

void BM_MemcpyKeypoints(benchmark::State& state) {
    const auto set = make_set(1);
    std::vector<fq::Array<float, 2>> points(kPoints);
    std::vector<fq::Array<short, 16>> descriptors(kPoints);
    for (auto _ : state) {
        for (const auto& image : set->images) {
            // Per image this moves 500 pairs of floats and 500 × 16 shorts, 20000 bytes, so 40000
            // per set. Both images go to the same destination, which is allocated before the loop.
            std::memcpy(points.data(), image.points.data(), kPoints * sizeof(points[0]));
            std::memcpy(descriptors.data(), image.descriptors.data(), kPoints * sizeof(descriptors[0]));
            benchmark::DoNotOptimize(points.data());
            benchmark::DoNotOptimize(descriptors.data());
        }
    }
}
BENCHMARK(BM_MemcpyKeypoints);

void BM_MutexFunctionCall(benchmark::State& state) {
    fq::MutexFunction<void(int)> slot;
    int sum = 0;
    // The same lambda is used in BM_StdFunctionCall, so the difference between the two timings is
    // the cost of the wrapper.
    slot = [&sum](int v) { sum += v; };
    for (auto _ : state) {
        slot(1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_MutexFunctionCall);

void BM_StdFunctionCall(benchmark::State& state) {
    int sum = 0;
    std::function<void(int)> f = [&sum](int v) { sum += v; };
    for (auto _ : state) {
        f(1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StdFunctionCall);

}  // namespace
