// Bilinear sampling of a float image: bilinear_no_bound_check_dx_dy (value and both derivatives)
// and bilinear_no_bound_check, in ns per sample, against OpenCV's bilinear cv::remap of the same
// image at the same positions (value only, one thread). The OpenCV case is built when the
// benchmark target sees OpenCV's headers (include folder /usr/include/opencv4, libraries
// opencv_core and opencv_imgproc).
#include "slam/core/image.h"

#include <benchmark/benchmark.h>
#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define WQ_BENCH_WITH_OPENCV 1
#endif

#include <random>
#include <vector>

namespace {

constexpr int kRows = 480;
constexpr int kCols = 640;
constexpr int kMapRows = 240;
constexpr int kMapCols = 320;  // remap wants maps below 32767 columns
constexpr int kSamples = kMapRows * kMapCols;

struct Scene {
    std::vector<float> pixels;
    fqMat image;
    std::vector<float> u, v;  // interior positions: 0 <= u < cols - 1, 0 <= v < rows - 1

    Scene() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> grey(1.0f, 255.0f);
        pixels.resize(std::size_t(kRows) * kCols);
        for (float& p : pixels) p = grey(rng);
        image.create_by_copy(kRows, kCols, 5, pixels.data());
        std::uniform_real_distribution<float> ud(0.0f, kCols - 1.01f), vd(0.0f, kRows - 1.01f);
        for (int i = 0; i < kSamples; ++i) {
            u.push_back(ud(rng));
            v.push_back(vd(rng));
        }
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void BM_bilinear_no_bound_check_dx_dy(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            const auto [value, du, dv] = bilinear_no_bound_check_dx_dy(s.image, s.u[i], s.v[i]);
            sum += value + du + dv;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_bilinear_no_bound_check_dx_dy);

void BM_bilinear_no_bound_check(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kSamples; ++i) sum += bilinear_no_bound_check(s.image, s.u[i], s.v[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_bilinear_no_bound_check);

#ifdef WQ_BENCH_WITH_OPENCV
void BM_opencv_remap_linear(benchmark::State& state) {
    cv::setNumThreads(1);
    const Scene& s = scene();
    const cv::Mat src(kRows, kCols, CV_32FC1, const_cast<float*>(s.pixels.data()));
    const cv::Mat map_u(kMapRows, kMapCols, CV_32FC1, const_cast<float*>(s.u.data()));
    const cv::Mat map_v(kMapRows, kMapCols, CV_32FC1, const_cast<float*>(s.v.data()));
    cv::Mat dst(kMapRows, kMapCols, CV_32FC1);
    for (auto _ : state) {
        cv::remap(src, dst, map_u, map_v, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_opencv_remap_linear);
#endif

}  // namespace
