// Disparity to depth on a 1280 × 800 frame (the device's largest disparity frame): the facade's
// conversion with its neighbour-checking 3 × 3 filter, next to cv::divide plus cv::boxFilter
// (3 × 3, BORDER_REFLECT_101) on the same data, which averages without the checks.
#include "transport/vsc/include/vsc.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Smooth depth with holes and edges: a ramp of disparities, 5 % zeros, and a few steps.
FqSlam::ByteBuffer disparityField() {
    FqSlam::ByteBuffer bytes = FqSlam::makeByteBuffer(std::size_t{kWidth} * kHeight);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> hole(0, 19);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int d = 20 + (x + y) / 32 + ((x / 160) % 2) * 40;
            bytes.get()[y * kWidth + x] = static_cast<uint8_t>(hole(random) == 0 ? 0 : d);
        }
    }
    return bytes;
}

void BM_ConvertDisparityToDepth(benchmark::State& state) {
    FqSlam::VSC vsc(true);
    const FqSlam::ByteBuffer disparity = disparityField();
    for (auto _ : state) {
        auto frame = std::make_shared<FqSlam::stereo_depth>();
        frame->width = kWidth;
        frame->height = kHeight;
        frame->data = disparity;  // the conversion builds its output apart and leaves this buffer
        frame->dataSize = kWidth * kHeight;
        vsc.convertDisparityToDepth(frame);
        benchmark::DoNotOptimize(frame->data.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertDisparityToDepth)->Unit(benchmark::kMillisecond);

void BM_OpenCvDivideAndBoxFilter(benchmark::State& state) {
    const FqSlam::ByteBuffer disparity = disparityField();
    const cv::Mat d8(kHeight, kWidth, CV_8U, disparity.get());
    cv::Mat d32, depth, smoothed;
    for (auto _ : state) {
        d8.convertTo(d32, CV_32F);
        cv::divide(0.08 * 200.0, d32, depth);
        cv::boxFilter(depth, smoothed, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(smoothed.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvDivideAndBoxFilter)->Unit(benchmark::kMillisecond);

}  // namespace
