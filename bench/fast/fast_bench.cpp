// FAST corner detection and detector smoothing, single thread, on 640x400 images: the central
// crops of the recorded camera frames (argument 0) and a synthetic texture (argument 1). Items
// are pixels, so items_per_second reads as pixels per second. Each routine has its OpenCV
// counterpart on the same images: cv::FAST (same threshold, non-maximum suppression, 9 of 16),
// cv::filter2D (3x3, 8-bit) and cv::GaussianBlur (3x3).
#include "slam/features/area_threshold.h"
#include "slam/features/detector_blur.h"
#include "slam/features/detector_tiles.h"
#include "slam/features/detector_tiles2.h"
#include "slam/features/gaussian_blur.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

namespace {

// The crop size is also the size given to each detector and used for the pixel rate, so these
// constants must change together with the images.
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kThreshold = 7;
constexpr int kTarget = 500;

// The same pixels in both containers, so that each routine and its OpenCV counterpart read
// identical input.
struct Image {
    cv::Mat mat;
    fqMat fq;
};

// The clone has to come first: a crop keeps the row step of its parent image, while create_by_copy
// is given only the sizes and the data pointer. Cloning packs the rows without gaps.
Image make_image(const cv::Mat& m) {
    Image i;
    i.mat = m.clone();
    i.fq.create_by_copy(m.rows, m.cols, 0, i.mat.data);
    return i;
}

std::vector<Image> recorded_crops() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder =
        std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0/cam0/data";
    if (std::filesystem::exists(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".png") files.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the sequence of images the same
    // between runs.
    std::sort(files.begin(), files.end());
    std::vector<Image> images;
    for (const auto& f : files) {
        const cv::Mat m = cv::imread(f.string(), cv::IMREAD_GRAYSCALE);
        // Also drops files that could not be decoded, since imread then returns an empty matrix
        // with zero columns.
        if (m.cols < kWidth || m.rows < kHeight) continue;
        // Centres the crop: a 752x480 frame gives the offsets (752 - 640) / 2 = 56 and (480 - 400)
        // / 2 = 40.
        images.push_back(make_image(
            m(cv::Rect((m.cols - kWidth) / 2, (m.rows - kHeight) / 2, kWidth, kHeight))));
    }
    return images;
}

std::vector<Image> synthetic() {
    cv::Mat small(kHeight / 4, kWidth / 4, CV_8UC1);
    // The fixed seed gives the same texture on every run.
    std::mt19937 rng(11);
    for (int i = 0; i < small.rows * small.cols; ++i) small.data[i] = std::uint8_t(rng());
    cv::Mat big;
    // Enlarging 160x100 noise four times turns single random pixels into patches several pixels
    // wide, with smooth transitions between them.
    cv::resize(small, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(big, big, cv::Size(3, 3), 0);
    return {make_image(big)};
}

const std::vector<Image>& images(benchmark::State& state) {
    // Both sets are built on the first call, whichever argument asks for it, and are then shared
    // by all benchmarks here.
    static const std::vector<Image> sets[2] = {recorded_crops(), synthetic()};
    const auto& set = sets[state.range(0)];
    // SkipWithError only marks the run as failed and does not leave the function. The empty set is
    // still returned, so callers must test it before indexing.
    if (set.empty()) state.SkipWithError("recorded frames not found (WQ_SHARED_DATA_DIR)");
    state.SetLabel(state.range(0) == 0 ? "recorded" : "texture");
    return set;
}

// Strict ordering by row, then by column within a row; equal points compare as not less, as a sort
// predicate requires.
bool row_major(const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

template <typename F>
void run(benchmark::State& state, F&& body) {
    // Keeps OpenCV on one thread, so that its rows compare with the single-threaded routines.
    cv::setNumThreads(1);
    const auto& set = images(state);
    if (set.empty()) return;
    std::size_t i = 0;
    long corners = 0;
    for (auto _ : state) {
        // The body handles one image and returns its corner count, or 0 for the filters. Images
        // are taken in turn and wrap round at the end of the set.
        corners += body(set[i]);
        i = (i + 1) % set.size();
    }
    // One iteration is one image, so it counts as 640 × 400 = 256000 items.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // kAvgIterations divides the sum by the iteration count, which gives the mean number of
    // corners per image.
    state.counters["corners"] = benchmark::Counter(double(corners), benchmark::Counter::kAvgIterations);
}

const AreaDetect kArea(-1, -1, -1, -1, kWidth, kHeight);

void BM_OpenCvFast(benchmark::State& state) {
    std::vector<cv::KeyPoint> kps;
    run(state, [&](const Image& im) {
        kps.clear();
        // No target count is passed here, while the other detectors are built with kTarget.
        // Compare the corners counters together with the times.
        cv::FAST(im.mat, kps, kThreshold, true, cv::FastFeatureDetector::TYPE_9_16);
        return long(kps.size());
    });
}

void BM_DistributedFast(benchmark::State& state) {
    DetectorTiles<Eigen::Vector2f> tiles(kThreshold, kWidth, kHeight, kTarget, row_major, 6);
    w::Points2f out;
    run(state, [&](const Image& im) {
        out.clear();
        // The tiles object is built once and serves all images, so it is reset before each one.
        tiles.reset();
        distributed_fast(im.fq, out, tiles, kArea, false);
        return long(out.size());
    });
}

void BM_DistributedFast2(benchmark::State& state) {
    DetectorTiles2<Eigen::Vector2f> tiles(kThreshold, kWidth, kHeight, kTarget, row_major, 6, 20);
    w::Points2f out;
    run(state, [&](const Image& im) {
        out.clear();
        // The corner count is the call's return value here, not the size of out.
        return long(distributed_fast2(im.fq, out, tiles, kArea, false));
    });
}

// Every quarter at the benchmark threshold: the same corners as cv::FAST.
void BM_UfastFixed(benchmark::State& state) {
    // Four cells in a 2 by 2 grid, each 320x200 pixels. The object is const and gets no update
    // call, so the thresholds stay at the value given here.
    const w::AreaThreshold cells(kThreshold, kWidth, kHeight, 2, 2, kTarget);
    w::Points2f out;
    run(state, [&](const Image& im) {
        out.clear();
        UFAST_t(im.fq, out, cells, kArea);
        return long(out.size());
    });
}

// After the 15 warm-up runs of the per-quarter detector on the first image, thresholds held.
void BM_UfastWarmedUp(benchmark::State& state) {
    w::AreaThreshold cells(30, kWidth, kHeight, 2, 2, kTarget);
    w::Points2f out;
    // Fetched before run because the warm-up needs an image. With an empty set the warm-up is
    // skipped and run returns early.
    const auto& set = images(state);
    if (!set.empty())
        for (int i = 0; i < 15; ++i) {
            out.clear();
            UFAST_t(set[0].fq, out, cells, kArea);
            // Counts are zeroed in each round so that an update sees only the corners of the
            // current detection.
            for (auto& c : cells.cells) c.count = 0;
            // The cell lookup takes the row first, hence y before x.
            for (const auto& p : out) ++cells.cpt(int(p.y()), int(p.x()));
            cells.update_thresholds(kThreshold);
            cells.update_tabs();
        }
    run(state, [&](const Image& im) {
        out.clear();
        // No update follows in the timed loop, so thresholds adapted to the first image are
        // applied to every image of the set.
        UFAST_t(im.fq, out, cells, kArea);
        return long(out.size());
    });
}

void BM_BlurFilter(benchmark::State& state) {
    fqMat2 dst(kHeight, kWidth, 0);
    run(state, [&](const Image& im) {
        blurfilter_33_11(im.fq, dst, 0);
        benchmark::DoNotOptimize(dst.data.get());
        return 0L;
    });
}

void BM_OpenCvFilter2D(benchmark::State& state) {
    // Kernel 0 is also the one BM_BlurFilter selects. Its nine entries are stored row by row, so
    // index 5 goes to row 1, column 2; dividing by 256 turns an entry of 64 into 0.25.
    const BlurKernel& k = get_kernels()[0];
    cv::Mat weights(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i) weights.at<float>(i / 3, i % 3) = float(k[std::size_t(i)]) / 256.0f;
    cv::Mat dst;
    run(state, [&](const Image& im) {
        cv::filter2D(im.mat, dst, CV_8U, weights);
        return 0L;
    });
}

void BM_GaussianBlur3x3(benchmark::State& state) {
    // Allocated up front because the routine receives raw pointers and cannot size its output. It
    // gets no row step either, so both buffers must have packed rows.
    cv::Mat dst(kHeight, kWidth, CV_8UC1);
    run(state, [&](const Image& im) {
        fq::gaussianBlur3x3(im.mat.data, dst.data, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.data);
        return 0L;
    });
}

void BM_OpenCvGaussianBlur(benchmark::State& state) {
    cv::Mat dst;
    run(state, [&](const Image& im) {
        // With sigma 0 OpenCV derives the kernel from the size; for 3 it is 1/4, 1/2, 1/4 in each
        // direction.
        cv::GaussianBlur(im.mat, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
        return 0L;
    });
}

// Which vector code OpenCV may dispatch to on this machine (its FAST has an AVX2 form).
const bool kContext = [] {
    // The lambda runs during static initialisation, before main, so the entries are there when the
    // benchmark context is printed. The bool exists only to trigger it.
    benchmark::AddCustomContext("opencv_avx2", cv::checkHardwareSupport(CV_CPU_AVX2) ? "yes" : "no");
    benchmark::AddCustomContext("opencv_cpu_features", cv::getCPUFeaturesLine());
    return true;
}();

// The argument is the index into the image sets: 0 for the recorded crops, 1 for the texture.
BENCHMARK(BM_OpenCvFast)->Arg(0)->Arg(1);
BENCHMARK(BM_DistributedFast)->Arg(0)->Arg(1);
BENCHMARK(BM_DistributedFast2)->Arg(0)->Arg(1);
BENCHMARK(BM_UfastFixed)->Arg(0)->Arg(1);
BENCHMARK(BM_UfastWarmedUp)->Arg(0)->Arg(1);
BENCHMARK(BM_BlurFilter)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenCvFilter2D)->Arg(0)->Arg(1);
BENCHMARK(BM_GaussianBlur3x3)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenCvGaussianBlur)->Arg(0)->Arg(1);

}  // namespace
