// One tag detection pass of the SDK on the rendered 640 x 400 stereo pair of two tags (the frame
// set copied as a detection thread copies it, then the adapter's detection) against libapriltag's
// detector, with the tag detector's settings, on the same two images, each copied first; and the
// SLAM library's public detector called directly, which leaves the SDK adapter's own share.
#include "sdk/slam/conversions.h"
#include "sdk/slam/tag_detection.h"
#include "tests/support/apriltag_reference.h"
#include "tests/sdk_slam/tag_scene.h"

#include <wq/tag_detector.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using wq::test::TagScene;

const TagScene& scene() {
    static const TagScene s = TagScene::twoTags();
    return s;
}

// The corners of both images, as the detection threads' pose passes start.
void BM_SdkTagCorners(benchmark::State& state) {
    wq::AprilTagDetector detector(scene().calibrations(), "36h11", false);
    const wq::FisheyeImages frames = scene().frameSet();
    if (detector.detect(frames).size() != 2) state.SkipWithError("the render does not show two tags");
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frames));
}
BENCHMARK(BM_SdkTagCorners)->Unit(benchmark::kMillisecond);

// A thread's pass: the latest frame set copied, then the tag poses of the rig.
void BM_SdkTagPass(benchmark::State& state) {
    wq::AprilTagDetector detector(scene().calibrations(), "36h11", false);
    const wq::FisheyeImages frames = scene().frameSet();
    if (detector.detect(frames, TagScene::kSide).size() != 2) state.SkipWithError("no two tag poses");
    for (auto _ : state) {
        wq::FisheyeImages copy;
        double time = 0.0;
        wq::detail::fisheyeToGray(frames, copy, time);
        benchmark::DoNotOptimize(detector.detect(copy, TagScene::kSide));
    }
}
BENCHMARK(BM_SdkTagPass)->Unit(benchmark::kMillisecond);

// The same pass on the SLAM library's public detector, with the library's own records.
void BM_LibraryTagPass(benchmark::State& state) {
    fq::AprilTagDetector detector(wq::convert_(scene().calibrations()), "36h11", false);
    const wq::FisheyeImages frames = scene().frameSet();
    fq::GrayscaleImages images;
    for (const wq::GrayScaleImage& image : frames.images) {
        images.images.emplace_back(TagScene::kWidth, TagScene::kHeight, image.data);
    }
    if (detector.detect(images, TagScene::kSide).size() != 2) state.SkipWithError("no two tag poses");
    for (auto _ : state) {
        const fq::GrayscaleImages copy = images;
        benchmark::DoNotOptimize(detector.detect(copy, TagScene::kSide));
    }
}
BENCHMARK(BM_LibraryTagPass)->Unit(benchmark::kMillisecond);

void BM_LibapriltagPair(benchmark::State& state) {
    apriltag_family_t* family = tag36h11_create();
    apriltag_detector_t* d = wq::test::reference_apriltag_detector(family);
    const std::size_t bytes = TagScene::kWidth * TagScene::kHeight;
    std::vector<std::uint8_t> buffer(bytes);
    for (auto _ : state) {
        for (const cv::Mat& image : scene().images) {
            std::memcpy(buffer.data(), image.ptr(), bytes);
            image_u8_t im{TagScene::kWidth, TagScene::kHeight, TagScene::kWidth, buffer.data()};
            zarray_t* found = apriltag_detector_detect(d, &im);
            benchmark::DoNotOptimize(zarray_size(found));
            apriltag_detections_destroy(found);
        }
    }
    apriltag_detector_destroy(d);
    tag36h11_destroy(family);
}
BENCHMARK(BM_LibapriltagPair)->Unit(benchmark::kMillisecond);

}  // namespace
