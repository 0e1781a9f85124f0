// The public LED controller: the headset pose gate at confidence 15, the truncated confidence of
// the callback and the answers, every identifier of the model, and the refused inputs.
#include "fq/led_controller.h"

#include "slam_api/src/api_conversions.h"
#include "slam_api/src/led_controller_conversions.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/synthetic_images.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
#include <stdexcept>
#include <string>

namespace led_controller_test {

fq::CalibrationModels stereoRig() { return fq::core_to_api(wq::test::pdm_stereo_calibration()); }

// A null pose answers "nothing known at this time". It differs from an empty function, which the
// constructor refuses, so the tests that need a tracker pass this one.
fq::LedController::HeadsetPoseAt noHeadset() {
    return [](double) { return std::shared_ptr<fq::Pose>(); };
}

TEST(LedController, HeadsetPoseCountsFromConfidenceFifteen) {
    struct Case {
        bool present;
        int confidence;
        bool counts;
    };
    // 14 and 15 bracket the limit. The first case gives a high confidence to a missing pose, so
    // the null pointer alone must be enough to reject it.
    for (const Case& c : {Case{false, 100, false}, Case{true, 14, false}, Case{true, 15, true}, Case{true, 100, true},
                          Case{true, -5, false}}) {
        const auto headset = fq::led::wrapHeadset([&](double t) {
            if (!c.present) return std::shared_ptr<fq::Pose>();
            auto pose = std::make_shared<fq::Pose>();
            // One millisecond before the asked time, so that the 1.999 expected below can only be
            // the pose's own time and not the query's 2.0.
            pose->timestamp = t - 0.001;
            pose->confidence = c.confidence;
            pose->rotation = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};  // row by row: 90° about z
            pose->translation = {{0.1, 0.2, 0.3}};
            return pose;
        });
        const w::PoseT pose = headset(2.0);
        if (!c.counts) {
            // A pose that doesn't count comes back as time -1 with an identity rotation, not as an
            // error.
            EXPECT_EQ(pose.time, -1) << c.confidence;
            EXPECT_TRUE(pose.R == Eigen::Matrix3d::Identity());
            continue;
        }
        EXPECT_EQ(pose.time, 1.999);
        // The two off-diagonal signs tell row order from column order: a transposed reading would
        // give 1 at (0, 1) and -1 at (1, 0).
        EXPECT_EQ(pose.R(0, 1), -1);
        EXPECT_EQ(pose.R(1, 0), 1);
        EXPECT_EQ(pose.t, Eigen::Vector3d(0.1, 0.2, 0.3));
    }
}

TEST(LedController, CallbackReceivesTheTruncatedConfidence) {
    int id = -1;
    fq::Pose received;
    const auto onPose = fq::led::wrapOnPose([&](fq::LedController::ControllerId i, const fq::Pose& p) {
        id = i;
        received = p;
    });
    ASSERT_TRUE(onPose);
    const w::PoseT pose(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)), 5.5);
    // 99.9 is the case that separates truncation (99) from rounding (100); 0.4 gives 0 either way.
    for (const auto& [confidence, expected] : {std::pair{99.9, 99}, std::pair{75.0, 75}, std::pair{0.4, 0}}) {
        onPose(2, pose, confidence);
        EXPECT_EQ(id, 2);
        EXPECT_EQ(received.confidence, expected) << confidence;
        EXPECT_EQ(received.timestamp, 5.5);
        EXPECT_EQ(received.translation[2], 3);
    }
    // An empty callback stays empty when wrapped, so it can still be tested before a call.
    EXPECT_FALSE(fq::led::wrapOnPose({}));
}

TEST(LedController, AnswersHoldEveryIdentifierOfTheModel) {
    const fq::LedController single(0, stereoRig(), noHeadset(), {}, false, 0);
    const auto one = single.getControllersPoseInWorldAt(3.0);
    ASSERT_EQ(one.size(), 1u);
    // Before any localisation the identifier is still in the answer, marked by time -1 and
    // confidence 0.
    EXPECT_EQ(one.at(0).timestamp, -1);
    EXPECT_EQ(one.at(0).confidence, 0);
    EXPECT_FALSE(single.syntheticLEDs());

    const fq::LedController pair(1, stereoRig(), noHeadset(), {}, true, 2);
    const auto two = pair.getControllersPoseInWorldAt(3.0);
    ASSERT_EQ(two.size(), 2u);
    // With a size of 2, both counts being 1 means that the identifiers are exactly 1 and 2; model
    // 0 above uses 0 instead.
    EXPECT_EQ(two.count(1) + two.count(2), 2u);
    EXPECT_TRUE(pair.syntheticLEDs());
}

TEST(LedController, RefusedInputs) {
    EXPECT_THROW(fq::LedController(0, stereoRig(), {}, {}, false, 0), std::invalid_argument);
    fq::LedController tracker(0, stereoRig(), noHeadset(), {}, false, 0);
    // Caught by hand because EXPECT_THROW would check the type but not the message.
    try {
        tracker.pushControllerSlamPose(fq::Pose());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Slam localization from controller's fisheyes not yet supported");
    }
    // Synthetic mode needs a camera to render into.
    EXPECT_THROW(fq::LedController(0, fq::CalibrationModels(), noHeadset(), {}, true, 0), std::out_of_range);
}

// Sets with an image of no extent never reach the worker; a valid set arrives with its time.
TEST(LedController, FrameSetsOfImagesWithoutExtentAreDropped) {
    int width = 0, height = 0;
    // The size comes from the same calibration as the tracker's, so the full-size images fit its
    // cameras. The temporary lives until the call ends, which keeps its cameras valid for it.
    ctrl::renderSize(ctrl::Controller::Private(0, wq::test::pdm_stereo_calibration(), false, 0).cameras, width, height);
    std::mutex mutex;
    std::condition_variable asked;
    std::vector<double> times;
    // Declared after the mutex, the condition and the times, so it is destroyed before them: its
    // worker calls the lambda below, which uses all three.
    fq::LedController tracker(0, stereoRig(),
                              [&](double t) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  times.push_back(t);
                                  asked.notify_all();
                                  return std::shared_ptr<fq::Pose>();
                              },
                              {}, false, 0);
    // Zeroed pixels shared by every image. The array deleter is needed because the pointer's
    // element type is a single byte, for which the default would be a plain delete.
    const std::shared_ptr<const std::uint8_t> pixels(new std::uint8_t[std::size_t(width) * height](),
                                                     std::default_delete<std::uint8_t[]>());
    auto set = [&](double time, int w, int h) {
        fq::GrayscaleImages images;
        images.timestamp = time;
        // The first image is always valid, so the second alone decides whether the set is dropped.
        images.images = {fq::GrayscaleImage(width, height, pixels), fq::GrayscaleImage(w, h, pixels)};
        return images;
    };
    tracker.pushLedFrames(set(1.0, 0, height));
    tracker.pushLedFrames(set(2.0, width, -4));
    tracker.pushLedFrames(set(3.0, width, height));
    // Declared after the tracker, so the mutex is released before the tracker's destructor runs
    // and a headset call still in progress can finish.
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a call made before the wait began; the 60 s only bound a failing
    // run.
    ASSERT_TRUE(asked.wait_for(lock, std::chrono::seconds(60), [&] { return !times.empty(); }));
    // The refused sets were pushed first, so one that got through would put 1.0 or 2.0 at the
    // front.
    EXPECT_EQ(times.front(), 3.0);
}

}  // namespace led_controller_test
