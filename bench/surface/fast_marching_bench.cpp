// Fast marching on a 752 × 480 recorded camera frame, one thread: the segmentation with the seeds
// at the centres of 7-pixel cells (step cost 5, as the multiview tangent planes run it), and the
// plain march from one pixel over a constant cost to the opposite corner, both against
// cv::watershed on a three-channel copy of the frame with the same seeds as markers. Items are
// pixels.
#include "slam/surface/fast_marching.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

constexpr int kCell = 7;

const cv::Mat& frame() {
    static const cv::Mat image = [] {
        const std::filesystem::path folder =
            std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0/cam0/data";
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.path().extension() == ".png") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files.empty() ? cv::Mat() : cv::imread(files[files.size() / 2].string(), cv::IMREAD_GRAYSCALE);
    }();
    return image;
}

std::vector<Eigen::Vector2i> cellSeeds(int w, int h) {
    std::vector<Eigen::Vector2i> seeds;
    for (int r = 0; r < h / kCell; ++r)
        for (int c = 0; c < w / kCell; ++c) seeds.emplace_back(kCell / 2 + kCell * c, kCell / 2 + kCell * r);
    return seeds;
}

void BM_FastMarchingSegmentation(benchmark::State& state) {
    const cv::Mat& m = frame();
    if (m.empty()) return state.SkipWithError("recorded frames not found (WQ_SHARED_DATA_DIR)");
    const int w = m.cols, h = m.rows;
    sr::Image<std::uint8_t> guide(w, h);
    for (int y = 0; y < h; ++y) std::copy(m.ptr<std::uint8_t>(y), m.ptr<std::uint8_t>(y) + w, guide.row(y));
    const sr::Image<const std::uint8_t> view = guide;
    const std::vector<Eigen::Vector2i> seeds = cellSeeds(w, h);
    sr::FastMarchingSegmentation<std::uint8_t> seg(w, h);
    sr::Image<std::uint32_t> labels(w, h);
    for (auto _ : state) {
        seg.compute(view, 5.0f, seeds, labels, nullptr);
        benchmark::DoNotOptimize(labels.data.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(seeds.size()) + " seeds");
}
BENCHMARK(BM_FastMarchingSegmentation)->Unit(benchmark::kMillisecond);

void BM_FastMarching(benchmark::State& state) {
    const cv::Mat& m = frame();
    if (m.empty()) return state.SkipWithError("recorded frames not found (WQ_SHARED_DATA_DIR)");
    const int w = m.cols, h = m.rows;
    const sr::Image<const float> cost = sr::Image<float>::filled(w, h, 1.0f);
    sr::Image<float> arrival(w, h);
    sr::FastMarching<float> fm(w, h);
    for (auto _ : state) {
        fm.compute(cost, Eigen::Vector2i(2, 2), Eigen::Vector2i(w - 3, h - 3), arrival);
        benchmark::DoNotOptimize(arrival.data.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_FastMarching)->Unit(benchmark::kMillisecond);

// The marker image is rebuilt each round (watershed writes into it), as the segmentation resets
// its label image.
void BM_CvWatershed(benchmark::State& state) {
    const cv::Mat& m = frame();
    if (m.empty()) return state.SkipWithError("recorded frames not found (WQ_SHARED_DATA_DIR)");
    cv::Mat colour;
    cv::cvtColor(m, colour, cv::COLOR_GRAY2BGR);
    cv::Mat seeded(m.rows, m.cols, CV_32SC1, cv::Scalar(0));
    const std::vector<Eigen::Vector2i> seeds = cellSeeds(m.cols, m.rows);
    for (std::size_t i = 0; i < seeds.size(); ++i) seeded.at<int>(seeds[i].y(), seeds[i].x()) = int(i) + 1;
    cv::Mat markers(m.rows, m.cols, CV_32SC1);
    for (auto _ : state) {
        seeded.copyTo(markers);
        cv::watershed(colour, markers);
        benchmark::DoNotOptimize(markers.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * m.cols * m.rows);
}
BENCHMARK(BM_CvWatershed)->Unit(benchmark::kMillisecond);

}  // namespace
