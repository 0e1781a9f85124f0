// Rectification meshes against OpenCV, single thread: unwarp against cv::remap (INTER_LINEAR) on the
// same source positions as float and as fixed-point maps, and the construction of a PDCM stereo
// mesh against cv::stereoRectify with two cv::initUndistortRectifyMap calls.
//
// A stereo mesh is built once per calibration or resolution switch, into memory the process gets
// afresh, so both builds run on fresh memory: each iteration hands what it freed back to the
// system (malloc_trim). Otherwise which side reuses warm pages would depend on the order the
// benchmarks run in (the allocator keeps more of its heap after larger blocks were freed).
#include <wq/stereo_rectification_mesh.h>
#include <wq/undistortion_mesh.h>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <cstring>
#include <memory>

namespace {

// A fisheye-like unified camera of the given size, undistorted at 0.8 of its focal: the border of
// the output has no source, as in a real undistortion.
wq::ImageWarpMesh undistortionMesh(int width, int height) {
    wq::Calibration calibration;
    calibration.ucm.push_back({width, height, 0.445 * width, 0.445 * width, width / 2.0 - 1.3, height / 2.0 + 0.7,
                               0.9});
    return wq::createImageWarpMeshWithUcm({calibration}, std::uint16_t(width), std::uint16_t(height), 0.8).first;
}

void maps(const wq::ImageWarpMesh& mesh, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(mesh.height(), mesh.width(), CV_32FC1);
    mapY.create(mesh.height(), mesh.width(), CV_32FC1);
    for (int i = 0; i < mesh.height(); ++i)
        for (int j = 0; j < mesh.width(); ++j) {
            mapX.at<float>(i, j) = mesh.pixel(j, i)[0];
            mapY.at<float>(i, j) = mesh.pixel(j, i)[1];
        }
}

cv::Mat noise(int width, int height, int type) {
    cv::Mat m(height, width, type);
    cv::RNG rng(3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

template <typename Image>
Image image(const cv::Mat& m) {
    auto bytes = std::make_shared_for_overwrite<std::uint8_t[]>(m.total() * m.elemSize());
    std::memcpy(bytes.get(), m.data, m.total() * m.elemSize());
    return {std::size_t(m.cols), std::size_t(m.rows), std::shared_ptr<const std::uint8_t>(bytes, bytes.get())};
}

// range(0), range(1): width, height; range(2): 1 grey, 3 RGB.
void BM_Unwarp(benchmark::State& state) {
    cv::setNumThreads(1);
    const int width = int(state.range(0)), height = int(state.range(1));
    const wq::ImageWarpMesh mesh = undistortionMesh(width, height);
    if (state.range(2) == 1) {
        const auto source = image<wq::GrayScaleImage>(noise(width, height, CV_8UC1));
        for (auto _ : state) benchmark::DoNotOptimize(mesh.unwarp(source));
    } else {
        const auto source = image<wq::RgbImage>(noise(width, height, CV_8UC3));
        for (auto _ : state) benchmark::DoNotOptimize(mesh.unwarp(source));
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// Fixed: the maps converted to CV_16SC2 with their interpolation table, else CV_32FC1.
template <bool Fixed>
void BM_Remap(benchmark::State& state) {
    cv::setNumThreads(1);
    const int width = int(state.range(0)), height = int(state.range(1));
    cv::Mat mapX, mapY;
    maps(undistortionMesh(width, height), mapX, mapY);
    if (Fixed) {
        cv::Mat fixedXY, fixedTable;
        cv::convertMaps(mapX, mapY, fixedXY, fixedTable, CV_16SC2);
        mapX = fixedXY;
        mapY = fixedTable;
    }
    const cv::Mat source = noise(width, height, state.range(2) == 1 ? CV_8UC1 : CV_8UC3);
    cv::Mat out;
    for (auto _ : state) {
        cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// Grey 640 × 400, 752 × 480 (a EuRoC frame's size) and 1280 × 800; RGB 640 × 400.
void imageSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "channels"});
    b->Args({640, 400, 1})->Args({752, 480, 1})->Args({1280, 800, 1})->Args({640, 400, 3});
}
BENCHMARK(BM_Unwarp)->Apply(imageSizes);
BENCHMARK_TEMPLATE(BM_Remap, false)->Apply(imageSizes);
BENCHMARK_TEMPLATE(BM_Remap, true)->Apply(imageSizes);

// EuRoC's pair: two PDCM cameras 11 cm apart with a small relative rotation.
struct EurocPair {
    wq::PolynomialDistortionCameraModel m0{752, 480, 458.654, 457.296, 367.215, 248.375,
                                           {-0.28340811, 0.07395907, 0.00019359, 1.76187114e-05, 0}};
    wq::PolynomialDistortionCameraModel m1{752, 480, 457.587, 456.134, 379.999, 255.238,
                                           {-0.28368365, 0.07451284, -0.00010473, -3.55590700e-05, 0}};
    wq::Transform P0{{-0.0216401454975, -0.064676986768, 0.00981073058949},
                     {0.0148655429818, -0.999880929698, 0.00414029679422, 0.999557249008, 0.0149672133247,
                      0.025715529948, -0.0257744366974, 0.00375618835797, 0.999660727178}};
    wq::Transform P1{{-0.0198435579556, 0.0453689425024, 0.00786212447038},
                     {0.0125552670891, -0.999755099723, 0.0182237714554, 0.999598781151, 0.0130119051815,
                      0.0251588363115, -0.0253898008918, 0.0179005838253, 0.999517347078}};
};

void BM_StereoMeshPdcm(benchmark::State& state) {
    cv::setNumThreads(1);
    const EurocPair pair;
    wq::Calibration c0, c1;
    c0.pose = pair.P0;
    c0.pdcm.push_back(pair.m0);
    c1.pose = pair.P1;
    c1.pdcm.push_back(pair.m1);
    const std::vector<wq::Calibration> calibrations{c0, c1};
    for (auto _ : state) {
        {
            wq::StereoRectificationMesh mesh(calibrations, false);
            benchmark::DoNotOptimize(mesh.leftWarp().pixels().data());
        }
        malloc_trim(0);
    }
}
BENCHMARK(BM_StereoMeshPdcm)->Unit(benchmark::kMillisecond);

void BM_OpenCVStereoRectifyAndMaps(benchmark::State& state) {
    cv::setNumThreads(1);
    const EurocPair pair;
    const wq::details::Transform_<double> T = wq::details::Transform_<double>(pair.P1.inverse()) * pair.P0;
    const cv::Matx33d R(T.rotation.data());
    const cv::Vec3d t(T.translation[0], T.translation[1], T.translation[2]);
    const cv::Matx33d K0(pair.m0.fx, 0, pair.m0.u0, 0, pair.m0.fy, pair.m0.v0, 0, 0, 1);
    const cv::Matx33d K1(pair.m1.fx, 0, pair.m1.u0, 0, pair.m1.fy, pair.m1.v0, 0, 0, 1);
    const std::vector<double> D0(pair.m0.distor.begin(), pair.m0.distor.end());
    const std::vector<double> D1(pair.m1.distor.begin(), pair.m1.distor.end());
    const cv::Size size(752, 480);
    for (auto _ : state) {
        {
            cv::Mat R1, R2, P1, P2, Q, x0, y0, x1, y1;
            cv::stereoRectify(K0, D0, K1, D1, size, R, t, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 0);
            cv::initUndistortRectifyMap(K0, D0, R1, P1, size, CV_32FC1, x0, y0);
            cv::initUndistortRectifyMap(K1, D1, R2, P2, size, CV_32FC1, x1, y1);
            benchmark::DoNotOptimize(x1.data);
        }
        malloc_trim(0);
    }
}
BENCHMARK(BM_OpenCVStereoRectifyAndMaps)->Unit(benchmark::kMillisecond);

}  // namespace
