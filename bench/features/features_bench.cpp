// Feature extraction, single thread, on the recorded 752x480 camera frames: DFast (threshold 20,
// no adaptation, target 500) with its patch descriptors against cv::FAST (20, non-maximum
// suppression) + KeyPointsFilter::retainBest (500) + ORB descriptors, detection and descriptors
// apart; batch against single descriptors, detection of two cameras in parallel against one
// after the other, and the first request of a new descriptor base. Items are frames or points.
#include "slam/core/descriptor_facd.h"
#include "slam/features/detector.h"
#include "slam/features/ufacd.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numbers>
#include <vector>

namespace {

// Holds each picture twice, as cv::Mat for the OpenCV rows and as w::Frame for the detectors under
// test.
struct Image {
    cv::Mat mat;
    w::Frame frame;
};

const std::vector<Image>& frames() {
    // Loaded on the first call and kept, so reading and decoding happen once. A missing folder
    // leaves the list empty, which have_frames reports.
    static const std::vector<Image> images = [] {
        std::vector<std::filesystem::path> files;
        const std::filesystem::path folder =
            std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro/mav0/cam0/data";
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.path().extension() == ".png") files.push_back(e.path());
        // Sorted because directory iteration has no defined order, and BM_DetecteAndAdd pairs
        // neighbouring entries.
        std::sort(files.begin(), files.end());
        std::vector<Image> out;
        for (const auto& f : files) {
            Image i;
            i.mat = cv::imread(f.string(), cv::IMREAD_GRAYSCALE);
            // imread returns an empty matrix for a file it cannot decode; such files are left out,
            // so every stored frame has pixels.
            if (i.mat.empty()) continue;
            i.frame.image.create_by_copy(i.mat.rows, i.mat.cols, 0, i.mat.data);
            out.push_back(i);
        }
        return out;
    }();
    return images;
}

// Width and height come from the image given, and the benchmarks pass the first frame. The
// detector built from these settings then runs on all frames, so they must share one size.
ConfigDetection dfast_settings(const Image& i) {
    ConfigDetection c;
    c.detector_mode = DFast;
    c.width = unsigned(i.mat.cols);
    c.height = unsigned(i.mat.rows);
    c.threshold = 20;
    c.target = 500;
    return c;
}

// A benchmark has to return when this gives false: SkipWithError does not leave the function, and
// frames()[0] would be out of range on an empty list.
bool have_frames(benchmark::State& state) {
    if (!frames().empty()) return true;
    state.SkipWithError("recorded frames not found");
    return false;
}

// Detection only (the tiled selector), then detection with descriptors.
void BM_DFastDetection(benchmark::State& state) {
    if (!have_frames(state)) return;
    // The word class is needed because DFast also names the detector mode assigned in
    // dfast_settings, and that name would hide the type.
    class DFast d(dfast_settings(frames()[0]));
    std::size_t k = 0, corners = 0;
    for (auto _ : state) {
        const Image& i = frames()[k++ % frames().size()];
        d.points.clear();
        // This benchmark calls distributed_fast on the detector's own members instead of going
        // through detecte, so it must empty the points and reset the tiles itself before each
        // frame.
        d.tiles.reset();
        distributed_fast(i.frame.image, d.points, d.tiles, d.area, false);
        corners += d.points.size();
    }
    // Mean corners per frame. Read it beside the time, since the detectors compared do not have to
    // return equally many.
    state.counters["corners"] = double(corners) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_DFastWithDescriptors(benchmark::State& state) {
    if (!have_frames(state)) return;
    class DFast d(dfast_settings(frames()[0]));
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
    std::size_t k = 0, corners = 0;
    for (auto _ : state) {
        points.clear();
        descriptors.clear();
        // The time covers detection and description together; subtracting the BM_DFastDetection
        // row gives a rough cost of the descriptors.
        d.detecte(frames()[k++ % frames().size()].frame, {&points, &descriptors, &ranges});
        corners += points.size();
    }
    state.counters["corners"] = double(corners) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_CvFastDetection(benchmark::State& state) {
    if (!have_frames(state)) return;
    std::vector<cv::KeyPoint> kps;
    std::size_t k = 0, corners = 0;
    for (auto _ : state) {
        cv::FAST(frames()[k++ % frames().size()].mat, kps, 20, true);
        // Keeps the 500 strongest responses. Keypoints that tie with the weakest one kept stay
        // too, so the count can exceed 500.
        cv::KeyPointsFilter::retainBest(kps, 500);
        corners += kps.size();
    }
    state.counters["corners"] = double(corners) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_CvFastWithOrb(benchmark::State& state) {
    if (!have_frames(state)) return;
    // One pyramid level, so ORB describes the corners at the original scale only, as cv::FAST
    // found them.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 1.2f, 1);
    std::vector<cv::KeyPoint> kps;
    cv::Mat descriptors;
    std::size_t k = 0, corners = 0;
    for (auto _ : state) {
        const cv::Mat& m = frames()[k++ % frames().size()].mat;
        cv::FAST(m, kps, 20, true);
        cv::KeyPointsFilter::retainBest(kps, 500);
        orb->compute(m, kps, descriptors);
        // Counted after compute, which removes keypoints too close to the border to be described.
        // The mean can therefore be lower than in BM_CvFastDetection.
        corners += kps.size();
    }
    state.counters["corners"] = double(corners) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// 500 corners of the first frame; argument 1: batches of 32, 0: one at a time.
void BM_BulkLoad(benchmark::State& state) {
    if (!have_frames(state)) return;
    class DFast d(dfast_settings(frames()[0]));
    w::Points2f points;
    w::Descriptors scratch;
    std::vector<w::Range> ranges;
    d.detecte(frames()[0].frame, {&points, &scratch, &ranges});
    // The minimum keeps resize from padding the list with invented points when fewer than 500
    // corners were found.
    points.resize(std::min<std::size_t>(points.size(), 500));
    // Fetched before the loop, so building the base for angle 0 is not part of the time.
    const w::Base& base = w::UFACD::base(0.0f);
    const fqMat& image = frames()[0].frame.image;
    w::Descriptors out;
    // Room for all descriptors is reserved here and clear keeps it, so the loop does not time
    // reallocations.
    out.reserve(points.size());
    for (auto _ : state) {
        out.clear();
        if (state.range(0))
            w::DescriptorFACD::bulk_load(image, points, 0, out, base);
        else
            for (const auto& p : points) out.emplace_back(image, int(p.x()), int(p.y()), base);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are points here, counted from the actual list, so the rate stays right with fewer than
    // 500 corners.
    state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
}

// Two cameras (consecutive frames); argument 1: parallel, 0: sequential.
void BM_DetecteAndAdd(benchmark::State& state) {
    if (!have_frames(state) || frames().size() < 2) return;
    std::vector<std::shared_ptr<Detector>> detectors;
    // One detector per camera, equal in settings except for the camera index.
    for (int i = 0; i < 2; ++i) detectors.push_back(create(dfast_settings(frames()[0]).set_icam(i)));
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
    std::size_t k = 0;
    for (auto _ : state) {
        w::Frames set;
        // Pairs each frame with its successor and wraps round: three frames give (0,1), (1,2),
        // (2,0). Assembling the set is part of the timed work in both modes.
        set.frames = {frames()[k % frames().size()].frame, frames()[(k + 1) % frames().size()].frame};
        ++k;
        points.clear();
        descriptors.clear();
        ranges.clear();
        detecte_and_add(detectors, set, {&points, &descriptors, &ranges}, state.range(0) != 0);
    }
    // One item is a pair of frames, not a single frame.
    state.SetItemsProcessed(state.iterations());
}

// Each iteration asks for an angle never asked before (keys are even degrees).
void BM_FirstBaseOfNewAngle(benchmark::State& state) {
    // Static because the library may call this function several times; a local counter would start
    // over and ask for angles already requested. Atomic increments keep the values distinct
    // between threads as well.
    static std::atomic<int> next{1000};
    for (auto _ : state) {
        // Converts an even number of degrees to radians: the first value, 1000, gives 2000°, about
        // 34.907 rad. At this size a float still resolves steps far finer than the 2° between
        // requests.
        const float angle = float(2.0 * next++ * std::numbers::pi / 180.0);
        benchmark::DoNotOptimize(&w::UFACD::base(angle));
    }
}

BENCHMARK(BM_DFastDetection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvFastDetection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DFastWithDescriptors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvFastWithOrb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulkLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
// Real time is used because the parallel mode works on other threads, whose share would be absent
// from the CPU time of the calling thread.
BENCHMARK(BM_DetecteAndAdd)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The fixed count limits how many new angles are requested. Otherwise the library would choose the
// number of iterations, and each one asks for another base.
BENCHMARK(BM_FirstBaseOfNewAngle)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace and may appear only once in a
// program.
BENCHMARK_MAIN();
