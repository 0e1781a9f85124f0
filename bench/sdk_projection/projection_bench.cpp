// Polynomial-distortion projection and ray tracing of 10^5 points or pixels, one call each,
// against OpenCV's batch cv::projectPoints and cv::undistortPoints (8 iterations). Items are
// points or pixels, so the figures read as time per point.
#include <wq/projection.h>

#include "tests/sdk/camera_records.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <random>
#include <vector>

namespace {

// Times projection and ray tracing, each through the SDK and through OpenCV, on identical input:
// points() and pixels() use fixed seeds, so both sides of a pair get the same values on every run.
// The SDK functions are called once per element in a loop, while OpenCV takes the whole vector in
// one call. Output vectors are allocated before timing starts.
constexpr int kCount = 100000;

wq::PolynomialDistortionCameraModel model() { return wq::test::polynomialRecord(); }

cv::Matx33d cameraMatrix(const wq::PolynomialDistortionCameraModel& m) {
    return {m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1};
}

std::vector<cv::Point3d> points() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cv::Point3d> out(kCount);
    // z lies between 1 and 3, so the perspective division stays clear of zero and x / z and y / z
    // stay within -1 to 1.
    for (auto& p : out) p = cv::Point3d(u(rng), u(rng), 2.0 + u(rng));
    return out;
}

std::vector<cv::Point2d> pixels() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 640.0), v(0.0, 480.0);
    std::vector<cv::Point2d> out(kCount);
    for (auto& p : out) p = cv::Point2d(u(rng), v(rng));
    return out;
}

void BM_wq_project(benchmark::State& state) {
    const auto m = model();
    const auto in = points();
    std::vector<cv::Point2d> out(kCount);
    for (auto _ : state) {
        // The address of x serves as the address of the whole point, since cv::Point3d and
        // cv::Point2d hold their doubles one after another.
        for (int i = 0; i < kCount; ++i) wq::project(m, &in[i].x, &out[i].x);
        benchmark::DoNotOptimize(out.data());
        // Together with the escaped data pointer this makes the compiler carry out the writes to
        // out, which nothing else reads.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_wq_project)->Unit(benchmark::kMillisecond);

void BM_cv_projectPoints(benchmark::State& state) {
    const auto m = model();
    const auto in = points();
    const std::vector<double> distortion(m.distor.begin(), m.distor.end());
    std::vector<cv::Point2d> out(kCount);
    for (auto _ : state) {
        // Zero rotation and translation leave the points in the camera frame, as wq::project takes
        // them.
        cv::projectPoints(in, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix(m), distortion, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_cv_projectPoints)->Unit(benchmark::kMillisecond);

void BM_wq_raytrace(benchmark::State& state) {
    const auto m = model();
    const auto in = pixels();
    std::vector<cv::Point3d> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) wq::raytrace(m, &in[i].x, &out[i].x);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_wq_raytrace)->Unit(benchmark::kMillisecond);

void BM_cv_undistortPoints(benchmark::State& state) {
    const auto m = model();
    const auto in = pixels();
    const std::vector<double> distortion(m.distor.begin(), m.distor.end());
    std::vector<cv::Point2d> out(kCount);
    for (auto _ : state) {
        // The two empty arrays mean no rectification and no new camera matrix, so the results are
        // normalised coordinates, not pixels. COUNT alone makes the solver run its 8 iterations
        // without an early stop on accuracy.
        cv::undistortPoints(in, out, cameraMatrix(m), distortion, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 8, 0));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_cv_undistortPoints)->Unit(benchmark::kMillisecond);

}  // namespace
