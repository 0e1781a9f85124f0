// The Kannala-Brandt model against OpenCV's fisheye functions on the same points and pixels
// (incidence below 90°, where OpenCV applies), and its maximum angle against Eigen's companion-matrix
// solver on the same quartic. Items are points, pixels or model builds.
#include "slam/cameras/kbcm.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <unsupported/Eigen/Polynomials>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kCount = 100000;
// Focal lengths and principal point sit at indices 2 to 5 and the four distortion coefficients at
// 6 to 9. kK and kD repeat them for OpenCV, so the three constants must be changed together.
const std::vector<double> kValues = {1280, 960, 300, 305, 638, 483, -0.02, 0.004, -0.0012, 0.0001};
const cv::Matx33d kK(300, 0, 638, 0, 305, 483, 0, 0, 1);
const cv::Vec4d kD(-0.02, 0.004, -0.0012, 0.0001);

// Points up to 80° from the axis, and their pixels.
std::vector<cv::Vec3d> kb_points() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<cv::Vec3d> points(kCount);
    for (auto& p : points) {
        // The angle reaches 1.4 rad, and depth is the distance along the ray, not z. The smallest
        // z is therefore about 0.5·cos(1.4) = 0.085, still in front of the camera. Separate
        // declarators are evaluated in order, so the three random draws have a fixed sequence.
        const double theta = 1.4 * u(rng), phi = 6.283185307179586 * u(rng), depth = 0.5 + 4 * u(rng);
        p = cv::Vec3d(depth * std::sin(theta) * std::cos(phi), depth * std::sin(theta) * std::sin(phi),
                      depth * std::cos(theta));
    }
    return points;
}

std::vector<cv::Vec2d> kb_pixels() {
    std::vector<cv::Vec2d> pixels;
    // Projecting known points gives pixels that do have a ray within the 80° range, so both
    // back-projection benchmarks get solvable input. The last argument is the skew, zero as in kK.
    cv::fisheye::projectPoints(kb_points(), pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kK, kD, 0.0);
    return pixels;
}

void BM_kbcm_raytraceSeq(benchmark::State& state) {
    const auto model = fq::createCameraModel(fq::CameraModelTypeCodes::KBCM, kValues);
    const std::vector<cv::Vec2d> pixels = kb_pixels();
    // Views the packed pairs as one flat array of doubles; pixels must stay alive and unresized
    // while the view is used.
    const std::span<const double> flat(&pixels[0][0], 2 * pixels.size());
    std::vector<double> rays(3 * pixels.size());
    for (auto _ : state) {
        model->raytraceSeq(flat, rays);
        benchmark::DoNotOptimize(rays.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_kbcm_raytraceSeq);

// The same through the SSE2 lanes only (what a processor without AVX2 runs).
void BM_kbcm_raytraceSeqSse2(benchmark::State& state) {
    // The concrete class is built directly, because the lane function needs its constants and the
    // remainder its scalar raytrace_.
    const fq::KBCM_<double, 1> model{std::span<const double>(kValues)};
    const std::vector<cv::Vec2d> pixels = kb_pixels();
    std::vector<double> rays(3 * pixels.size());
    for (auto _ : state) {
        // The lane function returns how many pixels it has finished. The scalar loop continues
        // from that index, so the whole batch is written even when the count does not fill the
        // last lane.
        const std::size_t done =
            fq::details::kbcmRaytraceLanesSse2(model.raytraceConstants_(), &pixels[0][0], pixels.size(), rays.data());
        for (std::size_t i = done; i < pixels.size(); ++i) model.raytrace_(&pixels[i][0], &rays[3 * i]);
        benchmark::DoNotOptimize(rays.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_kbcm_raytraceSeqSse2);

void BM_opencv_fisheye_undistortPoints(benchmark::State& state) {
    const std::vector<cv::Vec2d> pixels = kb_pixels();
    std::vector<cv::Vec2d> undistorted;
    for (auto _ : state) {
        // OpenCV returns two normalised coordinates per pixel, while raytraceSeq fills three
        // values per ray, so the outputs differ in form though the input is the same.
        cv::fisheye::undistortPoints(pixels, undistorted, kK, kD);
        benchmark::DoNotOptimize(undistorted.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_opencv_fisheye_undistortPoints);

void BM_kbcm_projectSeq(benchmark::State& state) {
    const auto model = fq::createCameraModel(fq::CameraModelTypeCodes::KBCM, kValues);
    const std::vector<cv::Vec3d> points = kb_points();
    const std::span<const double> flat(&points[0][0], 3 * points.size());
    std::vector<double> pixels(2 * points.size());
    for (auto _ : state) {
        model->projectSeq(flat, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_kbcm_projectSeq);

void BM_opencv_fisheye_projectPoints(benchmark::State& state) {
    const std::vector<cv::Vec3d> points = kb_points();
    std::vector<cv::Vec2d> pixels;
    for (auto _ : state) {
        // Same points, intrinsics and coefficients as BM_kbcm_projectSeq; the output vector keeps
        // its storage between runs.
        cv::fisheye::projectPoints(points, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kK, kD, 0.0);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_opencv_fisheye_projectPoints);

// Coefficients with a maximum angle below π, so that the search finds a root.
constexpr double kLimited[4] = {-0.08, 0.002, -0.0004, 0.00002};

void BM_kbcm_model_build(benchmark::State& state) {
    std::vector<double> values = kValues;
    // Replaces only the four distortion coefficients, which start at index 6, and keeps the rest
    // of kValues.
    std::copy(std::begin(kLimited), std::end(kLimited), values.begin() + 6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(values.data());
        // The model is released at the end of each pass, so the time covers its allocation and
        // destruction as well as the search for the maximum angle.
        auto model = fq::createCameraModel(fq::CameraModelTypeCodes::KBCM, values);
        benchmark::DoNotOptimize(model.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kbcm_model_build);

void BM_kbcmThetaMax(benchmark::State& state) {
    // A mutable copy, exposed in the loop, since the constexpr values could otherwise be folded at
    // compile time.
    double k[4] = {kLimited[0], kLimited[1], kLimited[2], kLimited[3]};
    for (auto _ : state) {
        benchmark::DoNotOptimize(k);
        benchmark::DoNotOptimize(fq::kbcmThetaMax(k[0], k[1], k[2], k[3]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kbcmThetaMax);

// The same answer from the eigenvalues of the companion matrix: the smallest real root in (0, π²].
void BM_eigen_PolynomialSolver_thetaMax(benchmark::State& state) {
    Eigen::Matrix<double, 5, 1> c;
    // The distorted radius θ(1 + k₁θ² + k₂θ⁴ + k₃θ⁶ + k₄θ⁸) stops growing where its derivative is
    // zero. With s = θ² that derivative is a quartic with these coefficients, lowest degree first
    // as the solver expects: 1, -0.24, 0.01, -0.0028, 0.00018.
    c << 1.0, 3 * kLimited[0], 5 * kLimited[1], 7 * kLimited[2], 9 * kLimited[3];
    std::vector<double> real;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.data());
        Eigen::PolynomialSolver<double, 4> solver(c);
        real.clear();
        // The tolerance bounds the imaginary part up to which an eigenvalue still counts as a real
        // root.
        solver.realRoots(real, 1e-8);
        // Starting from π² makes the answer π when no root lies in range. For kLimited the
        // smallest root is near 4.27, which gives an angle of about 2.07 rad.
        double smallest = 9.869604401089358;
        for (double r : real)
            if (r > 0 && r < smallest) smallest = r;
        benchmark::DoNotOptimize(std::sqrt(smallest));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_eigen_PolynomialSolver_thetaMax);

}  // namespace
