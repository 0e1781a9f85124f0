// Exponential and logarithm maps against Eigen's angle-axis conversions.
#include "slam/core/rotation.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

namespace {

// Times w::rotation_exp and w::rotation_log beside Eigen's conversions, with the inputs built
// before each timed loop. Both matrix-to-vector benchmarks start from the same rotation_exp
// result. The vector's length is sqrt(1.79), about 1.338 rad, which keeps the logarithm well away
// from the angles 0 and pi.
const Eigen::Vector3d kRotationVector(0.3, -0.7, 1.1);

void BM_rotation_exp(benchmark::State& state) {
    const Eigen::Matrix3d W = w::skew_matrixd(kRotationVector);
    for (auto _ : state) benchmark::DoNotOptimize(w::rotation_exp(W));
}
BENCHMARK(BM_rotation_exp);

void BM_eigen_angle_axis_to_matrix(benchmark::State& state) {
    const Eigen::AngleAxisd aa(kRotationVector.norm(), kRotationVector.normalized());
    for (auto _ : state) benchmark::DoNotOptimize(aa.toRotationMatrix());
}
BENCHMARK(BM_eigen_angle_axis_to_matrix);

void BM_rotation_log(benchmark::State& state) {
    const Eigen::Matrix3d R = w::rotation_exp(w::skew_matrixd(kRotationVector));
    for (auto _ : state) benchmark::DoNotOptimize(w::rotation_log(R));
}
BENCHMARK(BM_rotation_log);

void BM_eigen_matrix_to_angle_axis(benchmark::State& state) {
    const Eigen::Matrix3d R = w::rotation_exp(w::skew_matrixd(kRotationVector));
    for (auto _ : state) {
        // The conversion happens in this constructor, so it has to stay inside the loop.
        Eigen::AngleAxisd aa(R);
        benchmark::DoNotOptimize(aa);
    }
}
BENCHMARK(BM_eigen_matrix_to_angle_axis);

}  // namespace
