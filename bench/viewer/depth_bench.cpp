// The viewer's per-frame depth work against OpenCV pipelines of the same shape on the same frame:
// SGBM hole filling and colouring, and the ToF millimetre conversion and colouring.
#include "viewer/src/colour_tables.h"
#include "viewer/src/sgbm_processing.h"
#include "viewer/src/tof_processing.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

namespace {

// A sloping floor from 0.5 m to 7 m with sensor noise and 5 % holes: single zero pixels and a few
// small blobs, as the device's SGBM and ToF output shows them.
cv::Mat depthFrame(int width, int height) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 15.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    cv::Mat depth(height, width, CV_16UC1);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double mm = 500.0 + 6500.0 * (height - r) / height + noise(rng);
            depth.at<std::uint16_t>(r, c) = unit(rng) < 0.04 ? 0 : static_cast<std::uint16_t>(mm);
        }
    for (int i = 0; i < width * height / 4000; ++i)
        cv::circle(depth, cv::Point(int(unit(rng) * width), int(unit(rng) * height)), 2, cv::Scalar(0), cv::FILLED);
    return depth;
}

void BM_SgbmDepth(benchmark::State& state) {
    const cv::Mat depth = depthFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const double farM = sgbmFarMetres(depth.cols, 8000);
    cv::Mat rgb;
    for (auto _ : state) {
        const cv::Mat filled = sgbmFillHoles(depth, 2, 200, 10000);
        sgbmColorize(filled, 0.1, farM, 0, rgb);
        benchmark::DoNotOptimize(rgb.data);
    }
}
BENCHMARK(BM_SgbmDepth)->Args({640, 400})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// OpenCV reference: close the valid mask, 5x5 median of the depth, scale to 8 bits, JET.
void BM_SgbmDepthOpenCvReference(benchmark::State& state) {
    const cv::Mat depth = depthFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::Mat valid, closed, median, grey, bgr;
    for (auto _ : state) {
        cv::inRange(depth, cv::Scalar(200), cv::Scalar(10000), valid);
        cv::morphologyEx(valid, closed, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 2);
        cv::medianBlur(depth, median, 5);
        median.convertTo(grey, CV_8U, 255.0 / 7900.0, -255.0 * 100.0 / 7900.0);
        cv::applyColorMap(grey, bgr, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(bgr.data);
    }
}
BENCHMARK(BM_SgbmDepthOpenCvReference)->Args({640, 400})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_TofColorize(benchmark::State& state) {
    const cv::Mat depth = depthFrame(640, 480);
    cv::Mat metres(depth.size(), CV_32FC1);
    for (auto _ : state) {
        tofMillimetresToMetres(depth.data, depth.total(), metres.ptr<float>());
        const cv::Mat bgr = tofColorize(metres, 0.1, 7.5);
        benchmark::DoNotOptimize(bgr.data);
    }
}
BENCHMARK(BM_TofColorize)->Unit(benchmark::kMillisecond);

// OpenCV reference: millimetres to metres, metres to 8 bits, and a three-channel table look-up.
void BM_TofColorizeOpenCvReference(benchmark::State& state) {
    const cv::Mat depth = depthFrame(640, 480);
    cv::Mat table(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        table.at<cv::Vec3b>(0, i) =
            cv::Vec3b(viewer::depthColourTable[i].b, viewer::depthColourTable[i].g, viewer::depthColourTable[i].r);
    cv::Mat metres, grey, grey3, bgr;
    for (auto _ : state) {
        depth.convertTo(metres, CV_32F, 0.001);
        metres.convertTo(grey, CV_8U, 255.0 / 7.4, -255.0 * 0.1 / 7.4);
        cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
        cv::LUT(grey3, table, bgr);
        benchmark::DoNotOptimize(bgr.data);
    }
}
BENCHMARK(BM_TofColorizeOpenCvReference)->Unit(benchmark::kMillisecond);

}  // namespace
