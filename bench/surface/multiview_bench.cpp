// The multiview tangent planes and the multi-scale stereo depth of one 752 × 480 keyframe of the
// rendered room with three views (stereo partner and two earlier keyframes), one thread, against
// cv::StereoSGBM (64 disparities, block 5, one thread) on the same rectified pair. Items are pixels.
#include "slam/frame/result.h"
#include "slam/surface/multiview.h"
#include "slam/surface/multiview2.h"
#include "tests/support/rendered_keyframes.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace {

struct Keyframe752 {
    wq::test::RenderedKeyframes scene =
        wq::test::renderKeyframes(752, 480, 420, 0.1,
                                  {Eigen::Vector3d(0.25, -0.03, 0.0), Eigen::Vector3d(-0.4, 0.02, -0.05),
                                   Eigen::Vector3d(0, 0, 0)},
                                  300, 0.01);
    ResultLoc result;
    sr::MultiviewPreProcessingConfig settings;
    Keyframe752() {
        result.pose.R.setIdentity();
        result.pose.t.setZero();
    }
};

const Keyframe752& keyframe() {
    static const Keyframe752 k;
    return k;
}

void BM_TangentPlanesMultiview(benchmark::State& state) {
    const Keyframe752& k = keyframe();
    for (auto _ : state) {
        sr::TangentPlanes tp = sr::tangentPlanesMultiview(k.scene.cameras, k.scene.points, k.result, k.scene.graph,
                                                          k.scene.keyframes, k.scene.id, k.settings);
        benchmark::DoNotOptimize(tp.points.data());
    }
    state.SetItemsProcessed(state.iterations() * 752 * 480);
}
BENCHMARK(BM_TangentPlanesMultiview)->Unit(benchmark::kMillisecond);

void BM_TangentPlanesMultiview2(benchmark::State& state) {
    const Keyframe752& k = keyframe();
    for (auto _ : state) {
        sr::TangentPlanes tp = sr::tangentPlanesMultiview2(k.scene.cameras, k.scene.points, k.result, k.scene.graph,
                                                           k.scene.keyframes, k.scene.id, k.settings);
        benchmark::DoNotOptimize(tp.points.data());
    }
    state.SetItemsProcessed(state.iterations() * 752 * 480);
}
BENCHMARK(BM_TangentPlanesMultiview2)->Unit(benchmark::kMillisecond);

// The pinhole pair differs by a translation along x only, so it is its own rectification.
void BM_CvStereoSGBM(benchmark::State& state) {
    const Keyframe752& k = keyframe();
    const sr::Keyframe& kf = *k.scene.keyframes.at(k.scene.id);
    const cv::Mat left(480, 752, CV_8UC1, const_cast<std::uint8_t*>(kf.images[0].data.get()));
    const cv::Mat right(480, 752, CV_8UC1, const_cast<std::uint8_t*>(kf.images[1].data.get()));
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    auto sgbm = cv::StereoSGBM::create(0, 64, 5, 8 * 25, 32 * 25);
    cv::Mat disparity;
    for (auto _ : state) {
        sgbm->compute(left, right, disparity);
        benchmark::DoNotOptimize(disparity.data);
    }
    cv::setNumThreads(threads);
    state.SetItemsProcessed(state.iterations() * 752 * 480);
}
BENCHMARK(BM_CvStereoSGBM)->Unit(benchmark::kMillisecond);

}  // namespace
