// Tag detection threads on the virtual device: its fisheye cameras calibrated as the rendered tag
// scene's stereo pair, frame sets pushed by the test, and a SLAM object on a scripted back-end
// whose pose at a frame time the test chooses. The fake clock runs the threads' waits.
#pragma once

#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/slam/slam_impl.h"
#include "sdk/slam/tag_detection.h"
#include "tests/sdk_slam/loader_fixture.h"
#include "tests/sdk_slam/tag_scene.h"
#include "tests/support/scripted_slam_backend.h"

#include <wq/tag_detector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

class TagThreadFixture : public VirtualDeviceFixture {
protected:
    ScopedScriptedSlam scripted;
    std::shared_ptr<SlamImpl> slam;
    std::shared_ptr<FisheyeCamerasImpl> fisheyes;

    // The SLAM pose at every frame time: `slamPose` moved to that time.
    std::mutex slamMutex;
    Pose slamPose{{0.3, -0.1, 0.05}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, 0.0, 0, 0.9};

    void SetUp() override {
        VirtualDeviceFixture::SetUp();
        ASSERT_TRUE(device->setFisheyeCalibration(TagScene::twoTags().calibrations(), 0.0));
        fisheyes = std::dynamic_pointer_cast<FisheyeCamerasImpl>(device->fisheyeCameras());
        ASSERT_TRUE(fisheyes);
        slam = std::make_shared<SlamImpl>(driver, Slam::Edge);
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().poseAt = [this](double t) -> std::optional<Pose> {
            std::lock_guard poseLock(slamMutex);
            Pose p = slamPose;
            p.hostTimestamp = t;
            p.edgeTimestampUs = static_cast<std::int64_t>(t * 1e6);
            return p;
        };
    }

    void TearDown() override {
        clock.unholdAll();
        // The threads a SLAM object's tags map started too.
        for (const std::string& id : detail::TagDetectorRegistry::instance().ids()) TagDetector::stopTagDetector(id);
        slam.reset();
        fisheyes.reset();
        VirtualDeviceFixture::TearDown();
    }

    void startSlam() { ASSERT_TRUE(slam->start()); }

    std::string start(const std::string& family, double refreshRate = 10.0) {
        return TagDetector::startTagDetector(std::static_pointer_cast<FisheyeCameras>(fisheyes), slam, family,
                                             TagScene::kSide, refreshRate);
    }

    void push(const TagScene& scene, double t) { fisheyes->pushStereo(scene.frameSet(t)); }

    // `slamPose` as the transform it applies.
    Transform slamTransform() {
        std::lock_guard lock(slamMutex);
        return static_cast<const Transform&>(slamPose);
    }
};

}  // namespace wq::test
