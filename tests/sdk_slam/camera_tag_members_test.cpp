// The tag detection members of the colour camera on a device from getDevices over the emulated
// bus: start subscribes the thread to the VSC colour stream, rendered tags in the delivered colour
// frames reach the SLAM world, getCode and stop reach the static operations, and the stop ends the
// subscription.
#include "sdk/slam/slam_impl.h"
#include "sdk/slam/tag_detection.h"
#include "sdk/streams/color_camera_impl.h"
#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/sdk_slam/tag_scene.h"
#include "tests/support/scripted_slam_backend.h"

#include <wq/color_camera.h>
#include <wq/tag_detector.h>

#include <gtest/gtest.h>

namespace wq::test {
namespace {

// The scene's camera 0 image as a header-mode YUV 4:2:0 payload: luma in the converter's limited
// range, neutral chroma.
Bytes colourTagPayload(const cv::Mat& grey, uint32_t time32) {
    const std::size_t w = grey.cols, h = grey.rows;
    Bytes frame(w * h + 2 * (w / 2) * (h / 2), 128);
    for (std::size_t i = 0; i < w * h; ++i) frame[i] = static_cast<uint8_t>(16 + grey.data[i] * 219 / 255);
    return colourFramePayload(time32, frame, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

class ColourStreamTags : public CameraStreamFixture {
protected:
    ScopedScriptedSlam scripted;

    void TearDown() override {
        releaseChannelPauses();
        for (const std::string& id : detail::TagDetectorRegistry::instance().ids()) TagDetector::stopTagDetector(id);
        CameraStreamFixture::TearDown();
    }
};

TEST_F(ColourStreamTags, MembersRunADetectionThreadOnTheColourStream) {
    const auto device = bringUp("SN-TAGS", feature::kRgb | feature::kMixed);
    ASSERT_TRUE(device);
    PausesReleased released{this};
    const auto camera = std::dynamic_pointer_cast<ColorCameraEx>(device->colorCamera());
    const auto impl = std::dynamic_pointer_cast<ColorCameraImpl>(device->colorCamera());
    ASSERT_TRUE(camera && impl);
    const TagScene scene = TagScene::twoTags();
    CalibrationEx calibration;
    calibration.pose = TagScene::toSdk(TagScene::cameraToBody(0));
    calibration.pdcm = {TagScene::model()};
    impl->setCalibration({calibration});
    const Transform slamPose({0.5, 0.0, -0.2}, {0, 0, 1, 0, 1, 0, -1, 0, 0});
    {
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().poseAt = [&](double t) -> std::optional<Pose> {
            return Pose(slamPose.translation, slamPose.rotation, t, 5, 1.0);
        };
    }
    const auto slam = std::make_shared<SlamImpl>(nullptr, Slam::Edge);
    ASSERT_TRUE(slam->start());

    logs->clear();
    const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 10.0);
    ASSERT_FALSE(id.empty());
    ASSERT_GE(logs->lines().size(), 2u);
    EXPECT_NE(logs->lines()[0].text.find("wq::ColorCameraEx::startTagDetector"), std::string::npos);
    EXPECT_NE(logs->lines()[1].text.find("wq::TagDetector::startTagDetector"), std::string::npos);
    ASSERT_TRUE(eventually([&] {
        return logs->contains(spdlog::level::trace,
                              "Start tag detection thread " + id + " (tags of size 0.16 m)");
    })) << "subscribed";
    ASSERT_TRUE(camera->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    ASSERT_NO_FATAL_FAILURE(deliver(colourTagPayload(scene.images[0], 1000)));
    // The detection thread and the channel's reader share the held 100 ms pause: each step lets
    // one of them go.
    ASSERT_TRUE(eventually([&] {
        clock.step(std::chrono::milliseconds(100));
        return camera->getTagDetections(id).size() == 2;
    }));
    for (const auto& [tag, pose] : camera->getTagDetections(id)) {
        EXPECT_LT(TagScene::distance(pose, slamPose * *scene.truth(tag)), 0.01) << tag;
        EXPECT_EQ(pose.edgeTimestampUs, 5);
    }
    logs->clear();
    EXPECT_EQ(camera->getCode(id, 1), "");
    EXPECT_EQ(logs->countPrefix("static std::string wq::TagDetector::getCode"), 1);
    EXPECT_TRUE(logs->contains(spdlog::level::debug,
                               "Call getCode, but detector [" + id + "] not found in running threads. cast nok"));

    releaseChannelPauses();
    logs->clear();
    EXPECT_TRUE(camera->stopTagDetector(id));
    EXPECT_EQ(logs->countPrefix("bool wq::ColorCameraEx::stopTagDetector"), 1);
    EXPECT_EQ(logs->countPrefix("static bool wq::TagDetector::stopTagDetector"), 1);
    EXPECT_FALSE(camera->stopTagDetector(id));
    EXPECT_TRUE(camera->getTagDetections(id).empty());
    camera->stop();
}

}  // namespace
}  // namespace wq::test
