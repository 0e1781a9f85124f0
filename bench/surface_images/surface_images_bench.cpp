// The surface stages' image operations, one thread, against OpenCV on the same work. Items are
// pixels.
#include "slam/surface/image_conversions.h"
#include "slam/surface/image_unwarpper.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

namespace {

std::shared_ptr<fq::CameraModel_<double>> fisheye640x400() {
    const double values[] = {640, 400, 280.5, 280.1, 321.2, 198.7, -0.0128, 0.0187, -0.0131, 0.0027};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::KBCM, values);
}

// The fixed seed gives the same bytes on each call, so the benchmark of our code and its OpenCV
// counterpart read identical pixels. The cast keeps the low 8 bits of each draw.
sr::Image<std::uint8_t> randomImage(int w, int h) {
    sr::Image<std::uint8_t> img(w, h);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < img.pixelCount(); ++i) img.data[i] = std::uint8_t(rng());
    return img;
}

void BM_Unwarp(benchmark::State& state) {
    const sr::ImageUnwarpper u(fisheye640x400(), -1);
    const sr::Image<const std::uint8_t> in = randomImage(640, 400);
    for (auto _ : state) {
        // The output image is created inside the timed loop, so its allocation counts; the remap
        // benchmark declares its output inside the loop too.
        sr::Image<std::uint8_t> out = u.unwarp(in);
        benchmark::DoNotOptimize(out.data.get());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 400);
}
BENCHMARK(BM_Unwarp);

// The unwarper's own source positions as the map.
void BM_CvRemap(benchmark::State& state) {
    const sr::ImageUnwarpper u(fisheye640x400(), -1);
    cv::Mat mapx(400, 640, CV_32FC1), mapy(400, 640, CV_32FC1);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            // The map is filled before the loop, so only the remap itself is timed. cv::Mat::at
            // takes the row first, hence (y, x) against pixel(x, y).
            mapx.at<float>(y, x) = u.pixel(x, y).x();
            mapy.at<float>(y, x) = u.pixel(x, y).y();
        }
    sr::Image<std::uint8_t> in = randomImage(640, 400);
    // The Mat wraps the image's buffer without copying it, so the image has to outlive it and its
    // rows must lie back to back.
    const cv::Mat src(400, 640, CV_8UC1, in.data.get());
    for (auto _ : state) {
        cv::Mat out;
        cv::remap(src, out, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * 640 * 400);
}
BENCHMARK(BM_CvRemap);

std::vector<std::uint8_t> yuvFrame(int w, int h) {
    std::vector<std::uint8_t> src(std::size_t(w) * h * 3 / 2);
    std::mt19937 rng(2);
    // Values run from 16 to 235 (16 + 219), in the chroma planes as well as in luma.
    for (auto& b : src) b = std::uint8_t(16 + rng() % 220);
    return src;
}

void BM_Yuv420pToRgbf(benchmark::State& state) {
    const std::vector<std::uint8_t> src = yuvFrame(1280, 720);
    std::vector<float> dst(1280 * 720 * 3);
    for (auto _ : state) {
        sr::yuv420p_to_rgbf(src.data(), dst.data(), 1280, 720);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_Yuv420pToRgbf);

void BM_CvI420ToRgbFloat(benchmark::State& state) {
    std::vector<std::uint8_t> src = yuvFrame(1280, 720);
    // I420 goes to OpenCV as one channel of 1080 rows: 720 of luma, then the two quarter-size
    // chroma planes in the 360 rows below.
    const cv::Mat yuv(720 * 3 / 2, 1280, CV_8UC1, src.data());
    cv::Mat rgb, rgbf;
    for (auto _ : state) {
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
        // cvtColor gives 8-bit RGB here, so floats need this second pass; without a scale factor
        // they stay in 0 to 255.
        rgb.convertTo(rgbf, CV_32F);
        benchmark::DoNotOptimize(rgbf.data);
    }
    state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_CvI420ToRgbFloat);

void BM_GradX(benchmark::State& state) {
    const sr::Image<const std::uint8_t> in = randomImage(640, 480);
    for (auto _ : state) {
        sr::Image<std::int16_t> g = sr::gradX(in);
        benchmark::DoNotOptimize(g.data.get());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_GradX);

void BM_CvFilter2DGradX(benchmark::State& state) {
    sr::Image<std::uint8_t> in = randomImage(640, 480);
    const cv::Mat src(480, 640, CV_8UC1, in.data.get());
    const cv::Mat kernel(cv::Matx13f(-1, 0, 1));
    for (auto _ : state) {
        cv::Mat g;
        // filter2D correlates, so each pixel gets right neighbour minus left: 10 and 30 on either
        // side give 20. Differences span -255 to 255, which is why the output is 16-bit signed.
        cv::filter2D(src, g, CV_16S, kernel);
        benchmark::DoNotOptimize(g.data);
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_CvFilter2DGradX);

}  // namespace
