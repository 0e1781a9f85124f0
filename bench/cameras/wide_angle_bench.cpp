// Sequence projection and back-projection of 10^5 points with the wide-angle models: double sphere,
// extended unified and SEUCM against the pinhole (BM_pinhole_projectSeq), the polynomial distortion
// model against cv::projectPoints and cv::undistortPoints with ten iterations. Items are points.
#include "slam/cameras/camera_model.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <random>
#include <vector>

namespace {

constexpr int kCount = 100000;
// The models here share the first six values: image size, focal lengths and principal point. The
// model's own parameters follow, so their number differs from list to list.
const std::vector<double> kDscm = {640, 480, 350, 355, 320, 240, -0.2, 0.6};
const std::vector<double> kEucm = {640, 480, 250, 255, 320, 240, 0.6, 1.1};
const std::vector<double> kSeucm = {640, 480, 250, 255, 320, 240, 330.5, 231.25, 0.6, 1.1};
// 640 × 400 lens; k[5] = k[6] = 0 so that OpenCV's five coefficients describe the same camera.
const std::vector<double> kPdm = {640, 400, 400, 401, 318.5, 201.5, -0.28, 0.08, 2e-4, -3e-4, -0.01, 0, 0};
// The 0.6 and 1.1 of kEucm come first, then the distortion values in the order of kPdm, again with
// the last two zero.
const std::vector<double> kEucmPdm = {640, 400, 250, 251, 318.5, 201.5, 0.6, 1.1, -0.05, 0.01, 3e-4, -2e-4, -0.001, 0, 0};

// Points in front of the camera, up to about 50° off the axis (inside every model's domain).
std::vector<cv::Vec3d> points_in_front() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cv::Vec3d> points(kCount);
    // The widest ray has x = 1, y = 0.6 and z = 1, which is atan(1.166), about 49° off the axis.
    for (auto& p : points) p = cv::Vec3d(u(rng), 0.6 * u(rng), 2.0 + u(rng));
    return points;
}

// Pixels spread over the 640 × 400 image.
std::vector<cv::Vec2d> image_pixels() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<cv::Vec2d> pixels(kCount);
    // Models with 480 rows get pixels from their first 400 rows only; the same batch serves all
    // the back-projection benchmarks.
    for (auto& p : pixels) p = cv::Vec2d(640 * u(rng), 400 * u(rng));
    return pixels;
}

void project_seq(benchmark::State& state, fq::CameraModelTypeCodes::Type type, const std::vector<double>& values) {
    const auto model = fq::createCameraModel(type, values);
    const std::vector<cv::Vec3d> points = points_in_front();
    // The input view borrows points, three doubles each. The output is sized for two per point
    // before timing, so no allocation falls inside the loop.
    const std::span<const double> flat(&points[0][0], 3 * points.size());
    std::vector<double> pixels(2 * points.size());
    for (auto _ : state) {
        model->projectSeq(flat, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void raytrace_seq(benchmark::State& state, fq::CameraModelTypeCodes::Type type, const std::vector<double>& values) {
    const auto model = fq::createCameraModel(type, values);
    const std::vector<cv::Vec2d> pixels = image_pixels();
    const std::span<const double> flat(&pixels[0][0], 2 * pixels.size());
    // Back-projection reverses the sizes: two doubles in and three out per pixel.
    std::vector<double> rays(3 * pixels.size());
    for (auto _ : state) {
        model->raytraceSeq(flat, rays);
        benchmark::DoNotOptimize(rays.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The second macro argument becomes the name suffix, as in project_seq/dscm, and the rest is
// passed on after the state, in the order type then values.
BENCHMARK_CAPTURE(project_seq, dscm, fq::CameraModelTypeCodes::DSCM, kDscm);
BENCHMARK_CAPTURE(project_seq, eucm, fq::CameraModelTypeCodes::EUCM, kEucm);
BENCHMARK_CAPTURE(project_seq, seucm, fq::CameraModelTypeCodes::SEUCM, kSeucm);
BENCHMARK_CAPTURE(project_seq, eucm_pdm, fq::CameraModelTypeCodes::EUCM_PDM, kEucmPdm);
BENCHMARK_CAPTURE(project_seq, pdm, fq::CameraModelTypeCodes::PDM, kPdm);
// The counterpart of BM_opencv_undistortPoints_10_iterations, on the same pixels and the same
// lens.
BENCHMARK_CAPTURE(raytrace_seq, pdm, fq::CameraModelTypeCodes::PDM, kPdm);
BENCHMARK_CAPTURE(raytrace_seq, eucm_pdm, fq::CameraModelTypeCodes::EUCM_PDM, kEucmPdm);
BENCHMARK_CAPTURE(raytrace_seq, dscm, fq::CameraModelTypeCodes::DSCM, kDscm);
BENCHMARK_CAPTURE(raytrace_seq, eucm, fq::CameraModelTypeCodes::EUCM, kEucm);

// Taken from kPdm by index, so both sides follow one set of numbers. Globals in one source file
// are initialised from top to bottom, so kPdm must stay defined above these two constants.
const cv::Matx33d kPdmK(kPdm[2], 0, kPdm[4], 0, kPdm[3], kPdm[5], 0, 0, 1);
// Elements 6 to 10, that is -0.28, 0.08, 2e-4, -3e-4 and -0.01. The two zeros at the end are left
// out, because OpenCV accepts 5 coefficients but not 7.
const std::vector<double> kPdmDistortion(kPdm.begin() + 6, kPdm.begin() + 11);

void BM_opencv_projectPoints_5_coefficients(benchmark::State& state) {
    const std::vector<cv::Vec3d> points = points_in_front();
    // A one-row header over the vector's memory, with no copy; points must outlive it.
    const cv::Mat object(1, kCount, CV_64FC3, const_cast<cv::Vec3d*>(points.data()));
    cv::Mat pixels;
    for (auto _ : state) {
        cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kPdmK, kPdmDistortion, pixels);
        benchmark::DoNotOptimize(pixels.data);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_opencv_projectPoints_5_coefficients);

void BM_opencv_undistortPoints_10_iterations(benchmark::State& state) {
    const std::vector<cv::Vec2d> pixels = image_pixels();
    const cv::Mat distorted(1, kCount, CV_64FC2, const_cast<cv::Vec2d*>(pixels.data()));
    cv::Mat normalised;
    // With COUNT alone there is no early exit on a small error, so each point gets ten iterations
    // and the timing does not depend on convergence.
    const cv::TermCriteria ten(cv::TermCriteria::COUNT, 10, 0);
    for (auto _ : state) {
        // Without a rectification or a new camera matrix, the results stay in normalised
        // coordinates instead of being mapped back to pixels.
        cv::undistortPoints(distorted, normalised, kPdmK, kPdmDistortion, cv::noArray(), cv::noArray(), ten);
        benchmark::DoNotOptimize(normalised.data);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_opencv_undistortPoints_10_iterations);

}  // namespace
