// SDK core hot paths against their yardsticks: the time server per sample against one mutex
// lock and two map look-ups, the YUV conversion against OpenCV, and a registry send against a
// plain loop over std::function.
#include <wq/callback_map.h>
#include <wq/color_image.h>
#include <wq/time_server.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// One device in steady state: an "imu" sample per iteration at 1 kHz and a "frame" every 33rd.
void BM_TimeServerNewSensorData(benchmark::State& state) {
    // At the info level the server reads the host clock only when built, so the system clock
    // serves: the samples carry their own reception times.
    wq::TimeServer server(wq::TimeServer::HostClock, 5000000);
    const std::string device = "SN0123456789", imu = "imu", frame = "frame";
    std::int64_t host = 10000000000, counter = 1000000;
    for (int i = 0; i < 2000; ++i, host += 1000, counter += 1000)
        server.newSensorData(device, imu, counter, host + (i * 37) % 300, 4294967295);
    std::int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.newSensorData(device, imu, counter, host + (calls * 37) % 300, 4294967295));
        ++calls;
        if (calls % 33 == 0) {
            benchmark::DoNotOptimize(server.newSensorData(device, frame, counter - 500, host + 800, 4294967295));
            ++calls;
        }
        host += 1000;
        counter += 1000;
        if (counter >= 4294967295) counter -= 4294967295;
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_TimeServerNewSensorData);

// The yardstick: one uncontended mutex plus two ordered-map look-ups by text.
void BM_MutexAndTwoMapLookups(benchmark::State& state) {
    std::mutex mutex;
    std::map<std::string, int> devices{{"SN0123456789", 1}, {"SN9", 2}};
    std::map<std::string, int> sensors{{"edge", 1}, {"frame", 2}, {"imu", 3}};
    const std::string device = "SN0123456789", sensor = "imu";
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(devices.find(device)->second + sensors.find(sensor)->second);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexAndTwoMapLookups);

std::vector<std::uint8_t> randomFrame(int w, int h) {
    std::vector<std::uint8_t> f(std::size_t(w) * h * 3 / 2);
    std::mt19937 rng(1);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    return f;
}

void BM_Yuv420pToRgb888_1080p(benchmark::State& state) {
    const int w = 1920, h = 1080;
    const auto src = randomFrame(w, h);
    std::vector<std::uint8_t> dst(std::size_t(w) * h * 3);
    wq::init_yuv420p_table();
    for (auto _ : state) {
        wq::yuv420p_to_rgb888(src.data(), dst.data(), w, h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(dst.size()));
}
BENCHMARK(BM_Yuv420pToRgb888_1080p)->Unit(benchmark::kMillisecond);

// Argument: OpenCV worker threads, 1 (like for like with the single-threaded tables) or -1
// (OpenCV's default pool).
void BM_OpenCvI420ToRgb_1080p(benchmark::State& state) {
    const int w = 1920, h = 1080;
    auto src = randomFrame(w, h);
    const cv::Mat yuv(h * 3 / 2, w, CV_8UC1, src.data());
    cv::Mat rgb(h, w, CV_8UC3);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(threads);
    state.SetBytesProcessed(state.iterations() * std::int64_t(rgb.total() * rgb.elemSize()));
}
BENCHMARK(BM_OpenCvI420ToRgb_1080p)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond);

struct Sample {
    double values[8];
};

void BM_CallbackMapSend(benchmark::State& state) {
    wq::CallbackMap<const Sample&> map;
    double sink = 0.0;
    for (int i = 0; i < state.range(0); ++i) map.registerCallback([&sink](const Sample& s) { sink += s.values[0]; });
    const Sample sample{{1.0}};
    for (auto _ : state) map.sendSignal(sample);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CallbackMapSend)->Arg(0)->Arg(3);

void BM_StdFunctionLoop(benchmark::State& state) {
    std::vector<std::function<void(const Sample&)>> callbacks;
    double sink = 0.0;
    for (int i = 0; i < state.range(0); ++i) callbacks.emplace_back([&sink](const Sample& s) { sink += s.values[0]; });
    const Sample sample{{1.0}};
    for (auto _ : state)
        for (const auto& f : callbacks) f(sample);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_StdFunctionLoop)->Arg(0)->Arg(3);

}  // namespace
