// One-image tag detection against libapriltag's own detector on the same 640 x 400 render of four
// tags, and the pattern pose of one tag seen by two cameras against OpenCV's iterative solvePnP on
// its four corners in one camera.
#include "slam/features/detectors/apriltag/pattern_pose.h"
#include "slam/features/detectors/apriltag/tag_detector.h"
#include "tests/support/apriltag_reference.h"
#include "tests/tags/tag_fixture.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

namespace {

using namespace tags_test;

// The static pointer keeps the model alive until the program ends, so the returned reference stays
// valid for every caller.
fq::CameraModel_<double>& model_640x400() {
    static const auto model = [] {
        const double v[] = {640, 400, 420, 420, 319.5, 199.5};
        return fq::CameraModel_<double>::create(fq::CameraModel_<double>::PINHOLE, v);
    }();
    return *model;
}

// Rendered on the first call and then shared, so both detectors get the same pixels and neither
// loop times the rendering.
const cv::Mat& four_tags() {
    static const cv::Mat image = [] {
        std::vector<cv::Mat> renders;
        for (int i = 0; i < 4; ++i) {
            // Centres at x = -0.18, -0.06, 0.06 and 0.18 with y alternating between -0.04 and
            // 0.04. The spacing of 0.12 exceeds the tag size of 0.09, which keeps the tags apart
            // when the four renders are merged.
            const Vec3 centre(-0.18 + 0.12 * i, 0.04 * (i % 2 ? 1 : -1), 0.8);
            renders.push_back(
                tags_test::render_tag(TagFamily::Tag36h11, i, 0.09, tag_facing(0.09, centre, 0.2, 0.1), model_640x400(), {})
                    .image);
        }
        return composite(renders);
    }();
    return image;
}

void BM_TagDetect(benchmark::State& state) {
    fq::TagDetector detector({}, "36h11", false);
    const fqMat image = to_fq(four_tags());
    // Checked before the loop: after SkipWithError the loop body does not run, so no time is
    // reported for an image on which the detector finds another number of tags.
    if (detector.detect(image).size() != 4) state.SkipWithError("the render does not show four tags");
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect(image));
}
BENCHMARK(BM_TagDetect)->Unit(benchmark::kMillisecond);

void BM_LibraryDetect(benchmark::State& state) {
    apriltag_family_t* family = tag36h11_create();
    apriltag_detector_t* d = wq::test::reference_apriltag_detector(family);
    // The same buffer as the detector's benchmark.
    const fqMat image = to_fq(four_tags());
    // Width, height, stride and buffer. A stride equal to cols means rows without padding. The
    // struct borrows the pixels, so image has to outlive it, and its buffer field is not const,
    // hence the cast.
    image_u8_t im{image.cols, image.rows, image.cols, const_cast<std::uint8_t*>(image.data.get())};
    for (auto _ : state) {
        zarray_t* found = apriltag_detector_detect(d, &im);
        benchmark::DoNotOptimize(zarray_size(found));
        // The caller owns the returned array; without this every iteration would leak its
        // detections. The release is part of the measured time.
        apriltag_detections_destroy(found);
    }
    // The detector still refers to the family, so it is destroyed first.
    apriltag_detector_destroy(d);
    tag36h11_destroy(family);
}
BENCHMARK(BM_LibraryDetect)->Unit(benchmark::kMillisecond);

struct TwoCameraTag {
    fq::MultiCameras_<double> rig = builder_rig(false);
    fq::apriltag::CornerSets corners;
    TwoCameraTag() {
        // tag_facing places the tag relative to a camera; multiplying by the pose of camera 0
        // takes it to the world frame, so the tag stands 0.8 in front of that camera.
        const fq::SquareTag truth(1, 0.1, rig.cameras[0] * tag_facing(0.1, Vec3(0.05, 0.0, 0.8), 0.3, 0.2));
        for (const auto& camera : rig.cameras) {
            fq::apriltag::CornerSet set;
            for (int k = 0; k < 4; ++k) {
                const Vec3 p = camera.inverse() * truth.world_coordinate(k);
                camera.model->project(p.data(), set[k].data());
                // A fixed pixel error in place of random noise: (0, 0), (0.1, 0), (0, -0.1) and
                // (0.1, -0.1) for corners 0 to 3. The corners then fit no pose exactly, yet are
                // the same in every run.
                set[k] += Eigen::Vector2d(0.1 * (k % 2), -0.1 * (k / 2));
            }
            corners.push_back(set);
        }
    }
};

void BM_InitPattern(benchmark::State& state) {
    const TwoCameraTag tag;
    fq::SquareTag check(1, 0.1, fq::Transform_<double>());
    if (!fq::apriltag::init_pattern(check, tag.corners, tag.rig, 100.0)) state.SkipWithError("the tag is not posed");
    for (auto _ : state) {
        // A new tag with the identity pose each time, so no iteration can start from the pose
        // found by the one before.
        fq::SquareTag square(1, 0.1, fq::Transform_<double>());
        benchmark::DoNotOptimize(fq::apriltag::init_pattern(square, tag.corners, tag.rig, 100.0));
    }
}
BENCHMARK(BM_InitPattern)->Unit(benchmark::kMicrosecond);

void BM_CvSolvePnPIterative(benchmark::State& state) {
    const TwoCameraTag tag;
    const auto& model = *tag.rig.cameras[0].model;
    // Camera 0 alone, so the object points stay in the tag's own frame and the result is the tag's
    // pose in that camera. Object and image points are paired by the corner index k.
    const cv::Matx33d K(model.fx(), 0, model.u0(), 0, model.fy(), model.v0(), 0, 0, 1);
    const fq::SquareTag square(1, 0.1, fq::Transform_<double>());
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (int k = 0; k < 4; ++k) {
        const Vec3& o = square.object_coordinate(k);
        object.emplace_back(o.x(), o.y(), o.z());
        image.emplace_back(tag.corners[0][k].x(), tag.corners[0][k].y());
    }
    for (auto _ : state) {
        cv::Vec3d rvec, tvec;
        benchmark::DoNotOptimize(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE));
    }
}
BENCHMARK(BM_CvSolvePnPIterative)->Unit(benchmark::kMicrosecond);

}  // namespace
