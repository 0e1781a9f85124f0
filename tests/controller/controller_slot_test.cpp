// The host session's controller slot: frame sets reach a set tracker with the first frame's time,
// headset IMU samples only a tracker that renders its LEDs, and nothing without a tracker.
#include "slam_api/src/slam_host_mode/controller_slot.h"

#include "slam/controller/controller_private.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace controller_slot_test {

using ctrl::Controller;

// The pose callback is the probe: it stores the time it was asked for, and askedAt starts at -100,
// which matches neither frame time.
TEST(ControllerSlot, ForwardsFrameSetsAndSyntheticModeImu) {
    for (const bool synthetic : {false, true}) {
        std::atomic<double> askedAt{-100};
        auto tracker = std::make_shared<Controller>(
            1, wq::test::pdm_stereo_calibration(),
            [&](double t) {
                askedAt = t;
                return w::PoseT();
            },
            Controller::OnControllerPose(), synthetic, 0);
        fq::ControllerSlot slot;
        w::Frames frames;
        frames.frames.resize(2);
        // The two times differ, so the check for 4.25 fails if the slot hands on the second
        // frame's 4.5.
        frames.frames[0].time = 4.25;
        frames.frames[1].time = 4.5;
        const ctrl::Controller::Private& s = tracker->state();
        for (w::Frame& f : frames.frames) f.image = wq::test::render_controller(s.cameras, s.leds[0], s.ledRadius,
                                                                                  fq::Transform_<double>(),
                                                                                  fq::Transform_<double>(), 235, 0, 1)
                                                      .images[0];
        ImuData sample;
        sample.time = 4.2;
        slot.forwardFrames(frames);  // no tracker yet: nothing
        slot.forwardImu(sample);
        slot.set(tracker);
        slot.forwardImu(sample);
        // A tracker that took no sample still has lastImuTime at -1, so without synthetic LEDs the
        // sample must have left no trace.
        EXPECT_EQ(tracker->state().imuStatus[0].lastImuTime, synthetic ? 4.2 : -1) << synthetic;
        slot.forwardFrames(frames);
        // Frame sets are handled on a worker, so askedAt is read only once that is idle; the 60 s
        // deadline turns a hang into a failure.
        ASSERT_TRUE(tracker->state().ledFramesWorker.waitIdle(std::chrono::steady_clock::now() +
                                                              std::chrono::seconds(60)));
        EXPECT_EQ(askedAt.load(), 4.25) << synthetic;
        // A count of 1 means only the local pointer is left, so the slot gave up its share.
        slot.set(nullptr);
        EXPECT_EQ(tracker.use_count(), 1);
    }
}

}  // namespace controller_slot_test
