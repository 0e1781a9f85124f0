// Two-ray IRMP against OpenCV's linear triangulation of the same pairs, one pair per call.
#include "slam/core/triangulation.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <random>
#include <vector>

namespace {

// Camera 0 at the origin, camera 1 on a 10 cm baseline along x, both looking along z; each pair
// sees one random point 0.5 to 5 m away, its rays slightly perturbed so that they do not meet.
struct Pairs {
    std::vector<w::Ray> r1, r2;
    std::vector<cv::Mat> x1, x2;  // normalised pixels (2×1)
    cv::Mat P1, P2;

    Pairs() {
        P1 = (cv::Mat_<double>(3, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
        P2 = (cv::Mat_<double>(3, 4) << 1, 0, 0, -0.1, 0, 1, 0, 0, 0, 0, 1, 0);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 1e-3);
        const Eigen::Vector3d c1(0, 0, 0), c2(0.1, 0, 0);
        for (int i = 0; i < 256; ++i) {
            const double z = 2.75 + 2.25 * u(rng);
            const Eigen::Vector3d X(0.5 * z * u(rng), 0.4 * z * u(rng), z);
            Eigen::Vector3d d1 = (X - c1) / (X - c1).z(), d2 = (X - c2) / (X - c2).z();
            d1.head<2>() += Eigen::Vector2d(noise(rng), noise(rng));
            d2.head<2>() += Eigen::Vector2d(noise(rng), noise(rng));
            x1.push_back((cv::Mat_<double>(2, 1) << d1.x(), d1.y()));
            x2.push_back((cv::Mat_<double>(2, 1) << d2.x(), d2.y()));
            w::Ray a, b;
            a.origin = c1;
            a.direction = d1.normalized();
            b.origin = c2;
            b.direction = d2.normalized();
            r1.push_back(a);
            r2.push_back(b);
        }
    }
};

const Pairs& pairs() {
    static const Pairs p;
    return p;
}

void BM_triangulate_IRMP(benchmark::State& state) {
    const Pairs& p = pairs();
    std::size_t i = 0;
    Eigen::Vector3d M;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w::triangulate_IRMP(p.r1[i], p.r2[i], M));
        benchmark::DoNotOptimize(M);
        i = (i + 1) % p.r1.size();
    }
}
BENCHMARK(BM_triangulate_IRMP);

void BM_opencv_triangulatePoints(benchmark::State& state) {
    const Pairs& p = pairs();
    std::size_t i = 0;
    cv::Mat X;
    for (auto _ : state) {
        cv::triangulatePoints(p.P1, p.P2, p.x1[i], p.x2[i], X);
        benchmark::DoNotOptimize(X.data);
        i = (i + 1) % p.x1.size();
    }
}
BENCHMARK(BM_opencv_triangulatePoints);

}  // namespace
