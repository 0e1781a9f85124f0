// Sub-pixel corners, the grid match filter and 13 x 13 batch descriptors, each beside the work an
// OpenCV program would do for the same result. Run single-threaded (cv::setNumThreads(1)).
#include "slam/features/descriptor16f.h"
#include "slam/features/match_filter.h"
#include "slam/features/subpixel_corners.h"
#include "slam/features/ufacd.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Core>

#include <cmath>
#include <random>

namespace {

// A 640 x 480 checkerboard of 40-pixel squares, softened, whose inner corners lie at
// (100 + 40 k, 100 + 40 l) shifted by (0.3, 0.6).
const cv::Mat& board() {
    // Built once, on the first call, and returned by reference, so both corner benchmarks share
    // one image and its rendering is not repeated.
    static const cv::Mat image = [] {
        cv::Mat m(480, 640, CV_32FC1);
        for (int r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.cols; ++c) {
                // floor, not a plain cast: column 0 gives -20.3 / 40 = -0.51, hence square -1.
                // Truncation would give 0 and merge the partial border square with its neighbour.
                const long u = long(std::floor((c - 20.3) / 40.0)), v = long(std::floor((r - 20.6) / 40.0));
                m.at<float>(r, c) = ((u + v) & 1) ? 200.0f : 50.0f;
            }
        // A zero size lets OpenCV derive the kernel from the sigma of 1.2.
        cv::GaussianBlur(m, m, cv::Size(0, 0), 1.2);
        cv::Mat out;
        m.convertTo(out, CV_8U);
        return out;
    }();
    return image;
}

// No row step is passed, so the rows of m must be contiguous, as in the freshly allocated images
// used here; a view into a wider image would not qualify.
fqMat to_fq(const cv::Mat& m) {
    fqMat out;
    out.create_by_copy(m.rows, m.cols, 0, m.data);
    return out;
}

// Each start lies less than two pixels from its corner, well inside the search window of half-size
// 5.
const fqcv::Corners kStart = {Eigen::Vector2d(101.5, 99.1), Eigen::Vector2d(139.2, 101.3), Eigen::Vector2d(100.7, 141.6),
                              Eigen::Vector2d(141.0, 139.4)};

void BM_CornerSubPix3(benchmark::State& state) {
    const fqMat image = to_fq(board());
    for (auto _ : state) {
        // A fresh copy per iteration, so that no iteration can start from corners an earlier one
        // has refined.
        fqcv::Corners c = kStart;
        benchmark::DoNotOptimize(fqcv::cornerSubPix3(image, c, {5, 5}, {3, 30, 0.01}));
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_CornerSubPix3);

void BM_OpenCvCornerSubPix(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat& image = board();
    for (auto _ : state) {
        std::vector<cv::Point2f> c;
        for (const auto& p : kStart) c.emplace_back(float(p.x()), float(p.y()));
        // Half-size 5 means an 11 x 11 window, and (-1, -1) means no dead zone. Type 3 is COUNT +
        // EPS: stop after 30 iterations or once a corner moves less than 0.01.
        cv::cornerSubPix(image, c, cv::Size(5, 5), cv::Size(-1, -1), cv::TermCriteria(3, 30, 0.01));
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_OpenCvCornerSubPix);

// 1000 matches between 640 x 480 and 752 x 480 images, 30 % of them outliers.
struct MatchSet {
    MatchFilter::Points p1, p2;
    MatchFilter::Matches matches;
    MatchSet() {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> x1(0, 640), y1(0, 480), x2(0, 752), u(0, 1);
        for (int i = 0; i < 1000; ++i) {
            const Eigen::Vector2f a(x1(rng), y1(rng));
            p1.push_back(a);
            // Inliers follow one scale and shift that stays inside the second image: x = 640 maps
            // to 724 and y = 480 to 466. Outliers are drawn independently of a.
            p2.push_back(u(rng) < 0.3f ? Eigen::Vector2f(x2(rng), y1(rng))
                                       : Eigen::Vector2f(1.1f * a.x() + 20.0f, 0.95f * a.y() + 10.0f));
            matches.emplace_back(i, i);
        }
    }
};

void BM_MatchFilter(benchmark::State& state) {
    const MatchSet s;
    const bool options = state.range(0) != 0;
    for (auto _ : state) {
        // Constructed inside the loop, so the figure covers the setup from points and matches as
        // well as the mask.
        MatchFilter filter(s.p1, {640, 480}, s.p2, {752, 480}, s.matches);
        std::vector<bool> mask;
        benchmark::DoNotOptimize(filter.GetInlierMask(mask, options, options));
    }
}
BENCHMARK(BM_MatchFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 500 points of a textured 752 x 480 image.
struct DescriptorSet {
    cv::Mat image;
    fq::Points2f points;
    DescriptorSet() : image(480, 752, CV_8UC1) {
        cv::randu(image, 0, 256);
        std::mt19937 rng(2);
        // A margin of 6 keeps every 13 x 13 patch inside the image: 745 + 6 = 751 and 473 + 6 =
        // 479 are the last column and row.
        std::uniform_int_distribution<int> x(6, 745), y(6, 473);
        for (int i = 0; i < 500; ++i) points.emplace_back(float(x(rng)), float(y(rng)));
    }
};

void BM_Descriptor16fBulkLoad(benchmark::State& state) {
    const DescriptorSet s;
    const fqMat image = to_fq(s.image);
    for (auto _ : state) {
        fq::Descriptor16f::List out;
        out.reserve(500);
        fq::Descriptor16f::bulk_load(image, s.points, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Descriptor16fBulkLoad)->Unit(benchmark::kMicrosecond);

// The same result the OpenCV way: 500 ROI copies into a 500 x 169 float matrix, one Eigen product
// with the 169 x 16 base.
void BM_OpenCvRoisAndEigenProduct(benchmark::State& state) {
    cv::setNumThreads(1);
    const DescriptorSet s;
    const Eigen::MatrixXf& base = w::UFACD::base(0.0f);
    Eigen::Matrix<float, 169, 16> base13;
    // Takes the inner 13 x 13 rows of a 15 x 15 grid stored row by row, skipping a one-cell
    // border: (0, 0) reads row 16 and (12, 12) reads row 208.
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) base13.row(r * 13 + c) = base.row((r + 1) * 15 + c + 1);
    // Row-major, so that each patch is 169 consecutive floats that a cv::Mat header can wrap.
    Eigen::Matrix<float, Eigen::Dynamic, 169, Eigen::RowMajor> patches(500, 169);
    Eigen::Matrix<float, Eigen::Dynamic, 16, Eigen::RowMajor> values(500, 16);
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) {
            const Eigen::Vector2f& p = s.points[std::size_t(i)];
            cv::Mat row(13, 13, CV_32FC1, patches.row(i).data());
            // row already has the right size and type, so convertTo does not reallocate and writes
            // straight into patches.
            s.image(cv::Rect(int(p.x()) - 6, int(p.y()) - 6, 13, 13)).convertTo(row, CV_32F);
        }
        values.noalias() = patches * base13;
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_OpenCvRoisAndEigenProduct)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
