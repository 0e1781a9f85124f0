// The SDK's tag detectors: the AprilTag adapter on a rendered 640 × 400 stereo pair of
// polynomial-distortion cameras against libapriltag's own detector on the same images (corners)
// and against the true poses (positions), the detector without calibration, and the QR
// placeholder.
#include "sdk/core/logger.h"
#include "sdk/slam/tag_detection.h"
#include "tests/sdk_slam/tag_scene.h"
#include "tests/support/log_capture.h"
#include "tests/support/slam_console_capture.h"

#include <wq/tag_detector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace wq::test {
namespace {

// Each test renders the same two-tag scene and hands its images to a detector. Corners are
// compared with libapriltag's result on the same pixels, poses with the transforms the scene was
// rendered from. Rendering and calibration use one camera model and one pair of camera poses, so
// true and estimated poses share the device frame. Detections, keyed by tag id, are the
// intermediate result that a second step turns into poses. Where console or log text is expected,
// the capture opens before the call that produces it.
TEST(AprilTagAdapter, CornersMatchLibapriltagInBothImages) {
    const TagScene scene = TagScene::twoTags();
    AprilTagDetector detector(scene.calibrations(), "36h11", false);
    const TagDetectionsById found = detector.detect(scene.frameSet());
    ASSERT_EQ(found.size(), scene.tags.size());
    for (std::size_t camera = 0; camera < 2; ++camera) {
        SCOPED_TRACE(camera);
        const auto reference = tags_test::library_detect(scene.images[camera], tags_test::TagFamily::Tag36h11);
        ASSERT_EQ(reference.size(), scene.tags.size());
        for (const auto& tag : reference) {
            ASSERT_TRUE(found.count(tag.id)) << tag.id;
            // Two entries, one per image, make indexing by `camera` valid below.
            ASSERT_EQ(found.at(tag.id).size(), 2u);
            const TagDetection& d = found.at(tag.id)[camera];
            EXPECT_EQ(d.tagId, tag.id);
            // Corner k is compared with the library's corner k, so the order must agree as well as
            // the positions. A library corner at 100.5 is expected at 100.0 and accepted from 99.5
            // to 100.5.
            for (int k = 0; k < 4; ++k) {
                // libapriltag puts pixel centres at +0.5, the SDK at integers.
                EXPECT_NEAR(d.corners[k][0], tag.p[k][0] - 0.5, 0.5) << k;
                EXPECT_NEAR(d.corners[k][1], tag.p[k][1] - 0.5, 0.5) << k;
            }
        }
    }
}

// The rig's poses of both tags (about 1 m away) within 5 mm of the truth and 1° in rotation, by
// every route to them: from the frame set, from its detections, and from camera 0 alone.
TEST(AprilTagAdapter, PosesOfTheRigAreTheTrueOnes) {
    const TagScene scene = TagScene::twoTags();
    AprilTagDetector detector(scene.calibrations(), "36h11", false);
    const FisheyeImages frames = scene.frameSet();
    const struct {
        const char* route;
        std::function<std::vector<TagPose>()> poses;
        // Largest accepted position error: 5 mm for the stereo routes, 10 mm for image 0 alone,
        // which has no second view to help fix the depth.
        double metres;
    } routes[] = {
        {"frame set", [&] { return detector.detect(frames, TagScene::kSide); }, 0.005},
        {"detections by tag", [&] { return detector.detectionsToPoses(detector.detect(frames), TagScene::kSide); }, 0.005},
        {"image 0", [&] { return detector.detect(frames.images[0], TagScene::kSide); }, 0.01},
        {"detections of image 0", [&] { return detector.detectionsToPoses(detector.detect(frames.images[0]), TagScene::kSide); },
         0.01},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        const std::vector<TagPose> poses = route.poses();
        // Without the count, an empty result would skip the loop below and pass. The order of the
        // poses is left open, as each is matched to its truth by tag id.
        ASSERT_EQ(poses.size(), scene.tags.size());
        for (const TagPose& pose : poses) {
            const auto truth = scene.truth(pose.tagId);
            ASSERT_TRUE(truth) << pose.tagId;
            EXPECT_LT(TagScene::distance(pose.transform, *truth), route.metres) << pose.tagId;
            // One degree in radians, about 0.01745, because `angle` returns radians.
            EXPECT_LT(TagScene::angle(pose.transform, *truth), M_PI / 180.0) << pose.tagId;
            EXPECT_GT(pose.confidence, 0.0);
        }
    }
}

TEST(AprilTagAdapter, WithoutCalibrationFindsCornersButNoPoses) {
    const TagScene scene = TagScene::twoTags();
    AprilTagDetector detector("36h11", false);
    const FisheyeImages frames = scene.frameSet();
    // Corners are plain image measurements, so they need no camera model. This also shows that the
    // tags are visible in the image used for the pose requests below.
    EXPECT_EQ(detector.detect(frames.images[0]).size(), scene.tags.size());
    SlamConsoleCapture library(2);
    EXPECT_TRUE(detector.detect(frames.images[0], TagScene::kSide).empty());
    EXPECT_TRUE(detector.detect(frames, TagScene::kSide).empty());
    // The inner call does return both tags, as checked above, so the empty result comes from the
    // pose step and not from missing detections.
    EXPECT_TRUE(detector.detectionsToPoses(detector.detect(frames.images[0]), TagScene::kSide).empty());
    EXPECT_NE(library.text().find("requires calibration"), std::string::npos);
}

// An unknown family: the library says so when it builds its detector, which then finds nothing.
TEST(AprilTagAdapter, UnknownFamilyFindsNothing) {
    const TagScene scene = TagScene::twoTags();
    // Must be declared before the detector: the message is printed during construction and is
    // checked before any detection runs.
    SlamConsoleCapture library(1);
    AprilTagDetector detector(scene.calibrations(), "tag36h11x", false);
    EXPECT_NE(library.text().find("is not supported"), std::string::npos);
    EXPECT_TRUE(detector.detect(scene.frameSet()).empty());
    EXPECT_TRUE(detector.detect(scene.frameSet(), TagScene::kSide).empty());
}

TEST(QrCodePlaceholder, EveryConstructorLogsOnceAndEveryOperationIsEmpty) {
    const TagScene scene = TagScene::twoTags();
    const std::vector<CalibrationEx> calibrations = scene.calibrations();
    const PolynomialDistortionCameraModel pdcm = calibrations[0].pdcm[0];
    // Factories rather than finished objects, so that each constructor runs inside the loop, under
    // its own log capture.
    const std::function<std::shared_ptr<QrCodeDetector>()> constructors[] = {
        [&] { return std::make_shared<QrCodeDetector>(pdcm, calibrations[0].pose, "qr-code", false); },
        [&] { return std::make_shared<QrCodeDetector>(SpecialUnifiedCameraModel{}, Transform{}, "qr-code", true); },
        [&] { return std::make_shared<QrCodeDetector>(UnifiedCameraModel{}, Transform{}, "qr-code", false); },
        [&] { return std::make_shared<QrCodeDetector>("qr-code", false); },
        [&] { return std::make_shared<QrCodeDetector>(calibrations, "qr-code", false); },
    };
    const FisheyeImages frames = scene.frameSet();
    for (std::size_t i = 0; i < std::size(constructors); ++i) {
        SCOPED_TRACE(i);
        LogCapture logs(log::getLogger());
        const std::shared_ptr<QrCodeDetector> qr = constructors[i]();
        EXPECT_EQ(logs.count(spdlog::level::err, "QrCodeDetector not implemented"), 1);
        // Detection goes through the base pointer, as for a caller that holds just a
        // `TagDetector`; `qr` stays for `getCode`, which is called on the derived type.
        const std::shared_ptr<TagDetector> detector = qr;
        EXPECT_TRUE(detector->detect(frames).empty());
        EXPECT_TRUE(detector->detect(frames.images[0]).empty());
        EXPECT_TRUE(detector->detect(frames.images[0], TagScene::kSide).empty());
        EXPECT_TRUE(detector->detect(frames, TagScene::kSide).empty());
        // The input holds one default detection under tag 1, so the empty result is not merely the
        // answer to empty input.
        EXPECT_TRUE(detector->detectionsToPoses(TagDetectionsById{{1, {TagDetection{}}}}, TagScene::kSide).empty());
        EXPECT_TRUE(detector->detectionsToPoses(std::vector<TagDetection>{TagDetection{}}, TagScene::kSide).empty());
        EXPECT_EQ(qr->getCode(0), "");
        // Still the one line from the constructor, so none of the calls above logged anything.
        EXPECT_EQ(logs.lines().size(), 1u);
    }
}

// One-shot detection on a frame set given to the fisheye cameras: poses relative to the device
// with the frame set's times; none while the cameras have no calibration.
TEST(OneShotDetection, DetectTagsOfAFrameSet) {
    const TagScene scene = TagScene::twoTags();
    FisheyeImages frames = scene.frameSet();
    // Both fields name the same instant, 4.25 s and 4250000 µs, and differ from the scene's
    // default of 1 s, so a pose carrying the default time would fail.
    frames.hostTimestamp = 4.25;
    frames.edgeTimestampUs = 4250000;
    const auto found = detectTags_(std::make_shared<AprilTagDetector>(scene.calibrations(), "36h11", false), frames,
                                   TagScene::kSide);
    ASSERT_EQ(found.size(), scene.tags.size());
    for (const auto& [id, pose] : found) {
        EXPECT_LT(TagScene::distance(pose, *scene.truth(id)), 0.005);
        // Exact equality works because the time is expected to be carried over unchanged, and 4.25
        // has an exact binary representation.
        EXPECT_EQ(pose.hostTimestamp, 4.25);
        EXPECT_EQ(pose.edgeTimestampUs, 4250000);
    }
    // A null detector gives an empty result, not a crash.
    EXPECT_TRUE(detectTags_(nullptr, frames, TagScene::kSide).empty());
    // Image 0 keeps its size but loses its pixels. Image 1 is still intact, yet the whole set must
    // give no poses.
    frames.images[0].data.reset();
    EXPECT_TRUE(detectTags_(std::make_shared<AprilTagDetector>(scene.calibrations(), "36h11", false), frames,
                            TagScene::kSide)
                    .empty());
}

}  // namespace
}  // namespace wq::test
