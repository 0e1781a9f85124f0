// One frame set of the controller tracker for the pair of controllers on 2 × 640 × 400 stereo
// images, tracked and relocalised from lost, against the 33 ms frame period (process CPU: the
// frame's task threads count); the hypothesis search of one controller in one image against its
// 4 ms budget (the excess is the sweep that runs past it); and the blob stage of relocalisation on
// one full image against cv::SimpleBlobDetector with the same area and brightness limits.
#include "bench/controller/cpu_period.h"
#include "slam/controller/controller.h"
#include "slam/controller/controller_private.h"
#include "slam/impl/time/clock.h"
#include "tests/support/led_images.h"

#include <benchmark/benchmark.h>
#include <opencv2/features2d.hpp>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using ctrl::Controller;
using wq::test::led_rotation;

constexpr double kFrameTime = 10.0;  // seconds
constexpr double kFramePeriod = 0.033;

// Both controllers of the pair 40 and 43 cm in front of the stereo rig, 14 cm apart, each drawn
// with its own pattern into the same two images.
struct PairScene {
    fq::Transform_<double> H{led_rotation({0, 1, 0}, 5), Eigen::Vector3d(0.02, -0.01, 0.03)};  // body → world
    std::array<fq::Transform_<double>, 2> C;  // controller → world
    std::atomic<int> localised{0};
    std::unique_ptr<Controller> tracker;
    std::vector<fqMat> images;

    PairScene() {
        C[0] = H * fq::Transform_<double>(led_rotation({1, 0, 0}, 20), Eigen::Vector3d(-0.07, 0, 0.40));
        C[1] = H * fq::Transform_<double>(led_rotation({1, 0, 0}, 20), Eigen::Vector3d(0.07, 0.01, 0.43));
        tracker = std::make_unique<Controller>(
            1, wq::test::pdm_stereo_calibration(), [this](double t) { return w::PoseT(H, t); },
            [this](Controller::ControllerId, const w::PoseT&, double) { ++localised; }, false, 0);
        const Controller::Private& s = state();
        // The second pattern expressed in the first controller's frame, so one draw holds both.
        ctrl::Leds both = s.leds[0];
        const fq::Transform_<double> oneInZero = C[0].inverse() * C[1];
        for (const ctrl::LED& led : s.leds[1]) {
            ctrl::LED moved;
            moved.position = oneInZero * led.position;
            moved.normal = oneInZero.R * led.normal;
            both.push_back(moved);
        }
        images = wq::test::render_controller(s.cameras, both, s.ledRadius, C[0], H, 235, 8, 5).images;
    }
    Controller::Private& state() { return tracker->state(); }

    // Both controllers fresh on their IMU; tracked: localised one frame ago at a pose 2 mm and 1°
    // off the truth, their filters reset 0.1 s ago so that this pose is the prediction; lost:
    // never localised.
    void prepare(bool tracked) {
        Controller::Private& s = state();
        for (std::size_t i = 0; i < 2; ++i) {
            {
                std::lock_guard<std::mutex> lock(s.imuStatus[i].mutex);
                s.imuStatus[i].arrivalTime = s.hostClock();
                s.imuStatus[i].lastImuTime = kFrameTime;
            }
            Controller::Private::LocStatus& loc = s.locStatus[i];
            loc.lastLocTime = tracked ? kFrameTime - kFramePeriod : -1;
            loc.resetTime = tracked ? kFrameTime - 0.1 : -1;
            loc.lastPose = fq::Transform_<double>(C[i].R * led_rotation({0.3, 1, -0.2}, 1),
                                                  C[i].t + Eigen::Vector3d(0.002, 0, -0.001));
        }
    }

    void frame(benchmark::State& state, bool tracked) {
        const Controller::Private::LedFramesData frames{images, kFrameTime};
        localised = 0;
        for (auto _ : state) {
            state.PauseTiming();
            prepare(tracked);
            state.ResumeTiming();
            this->state().processLedFrames(frames);
        }
        state.counters["localised_per_frame"] = double(localised.load()) / double(state.iterations());
    }
};

PairScene& scene() {
    static PairScene s;
    return s;
}

void BM_TrackedFramePair(benchmark::State& state) { scene().frame(state, true); }
BENCHMARK(BM_TrackedFramePair)->MeasureProcessCPUTime();

void BM_RelocalisationFramePair(benchmark::State& state) { scene().frame(state, false); }
BENCHMARK(BM_RelocalisationFramePair)->MeasureProcessCPUTime();

void BM_LedFramePeriod(benchmark::State& state) {
    for (auto _ : state) bench_controller::spendProcessCpu(kFramePeriod);
}
BENCHMARK(BM_LedFramePeriod)->MeasureProcessCPUTime();

// The first controller lost, searched for in the first image on this thread alone.
void BM_RelocHypothesisSearch(benchmark::State& state) {
    PairScene& s = scene();
    const Controller::Private& p = s.state();
    Controller::Private::RelocImage image;
    p.prepareRelocImage(s.images[0], 0, image);
    Controller::Private::ControllerData lost;
    lost.index = 0;
    lost.angularTolerance = std::numeric_limits<double>::max();
    std::vector<Controller::Private::RelocHypothesis> hypotheses;
    for (auto _ : state) {
        hypotheses.clear();
        p.searchHypotheses(image, 0, s.H, lost, 640, 400, p.seeds.next(w::SeedStream::controller_relocalisation),
                           hypotheses);
        benchmark::DoNotOptimize(hypotheses.data());
    }
    state.counters["triplets"] = double(image.triplets.size());
    state.counters["hypotheses"] = double(hypotheses.size());
}
BENCHMARK(BM_RelocHypothesisSearch)->MeasureProcessCPUTime();

void BM_RelocTimeBudget(benchmark::State& state) {
    const double budget = scene().state().relocTimeBudget;
    for (auto _ : state) bench_controller::spendProcessCpu(budget);
}
BENCHMARK(BM_RelocTimeBudget)->MeasureProcessCPUTime();

void BM_RelocBlobStage(benchmark::State& state) {
    PairScene& s = scene();
    Controller::Private::RelocImage image;
    for (auto _ : state) {
        image = Controller::Private::RelocImage();
        s.state().prepareRelocImage(s.images[0], 0, image);
        benchmark::DoNotOptimize(image.triplets.data());
    }
    state.counters["blobs"] = double(image.blobs.size());
}
BENCHMARK(BM_RelocBlobStage);

// One binarisation at the blob threshold (grey 70 and above), bright blobs of the same area range
// (3 to 1256), no shape filters.
void BM_CvSimpleBlobDetector(benchmark::State& state) {
    const PairScene& s = scene();
    const fqMat& image = s.images[0];
    const ctrl::BlobParams limits;
    cv::SimpleBlobDetector::Params params;
    params.minThreshold = float(limits.blobThreshold - 1);
    params.maxThreshold = float(limits.blobThreshold);
    params.thresholdStep = 1;
    params.minRepeatability = 1;
    params.minDistBetweenBlobs = 1;
    params.filterByColor = true;
    params.blobColor = 255;
    params.filterByArea = true;
    params.minArea = 3;
    params.maxArea = float(limits.blobMaxArea);
    params.filterByCircularity = params.filterByInertia = params.filterByConvexity = false;
    const cv::Ptr<cv::SimpleBlobDetector> detector = cv::SimpleBlobDetector::create(params);
    const cv::Mat view(image.rows, image.cols, CV_8U, const_cast<std::uint8_t*>(image.data.get()));
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        keypoints.clear();
        detector->detect(view, keypoints);
        benchmark::DoNotOptimize(keypoints.data());
    }
    state.counters["blobs"] = double(keypoints.size());
}
BENCHMARK(BM_CvSimpleBlobDetector);

}  // namespace
