// The per-controller states of one frame set, run on the test thread with a scripted host clock:
// the wait for a lagging controller IMU (real sleeps, measured with the steady clock), the stale
// stream that is skipped, the prediction rules with the lost/tracked dispatch, and the filter
// reset of a localisation that follows 0.3 s without one.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "tests/support/led_images.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace led_frames_states_test {

using ctrl::Controller;

constexpr double kFrameTime = 5.0;  // seconds

const std::string kImuLag = "Controller[0]::processLedFrames(): IMU have more latency than fisheye frames";
const std::string kNotReady =
    "Controller[0]::processLedFrames(): Pose filter not yet ready, using last loc as prediction";
const std::string kPredicted = "Controller[0]::processLedFrames(): Predicted pose retrieved";
const std::string kCalibrating =
    "Controller[0]::processLedFrames(): Using last loc as prediction while calibrating";
const std::string kTracking = "Controller[0]::trackController(): ";
const std::string kRelocalising = "Controller::relocalizeControllers(): ";

// One host-clock reading of the script; a sample stamped `deliveredImuTime` (when finite) reaches
// controller 0 at this reading, as a live stream delivers during the frame pipeline's sleep: the
// pipeline has already read the sample time of this check and sees the new one at its next.
struct Reading {
    double now;  // host seconds
    double deliveredImuTime = std::numeric_limits<double>::quiet_NaN();
};

// The single controller with a fixed headset pose and two black stereo images: nothing is found,
// so every frame set runs the decisions of interest and ends quickly.
struct Pipeline {
    std::unique_ptr<Controller> tracker;
    std::vector<Reading> script{{0.0}};
    std::size_t reads = 0;
    std::vector<fqMat> images;

    explicit Pipeline(Controller::ImuCalibrationMode mode = 0) {
        const fq::Transform_<double> H(wq::test::led_rotation({0, 1, 0}, 5), Eigen::Vector3d(0.02, -0.01, 0.03));
        tracker = std::make_unique<Controller>(0, wq::test::pdm_stereo_calibration(),
                                               [H](double t) { return w::PoseT(H, t); }, Controller::OnControllerPose{},
                                               false, mode);
        // Read on the test thread only, under the IMU status mutex of the reading step, which lets
        // a scripted delivery write the status as pushControllerImu would. Past the script the
        // clock jumps an hour ahead: a pipeline reading more than scripted ends any wait at once
        // (and fails the test's count of readings) instead of waiting on a frozen clock.
        state().hostClock = [this] {
            if (reads >= script.size()) return script.back().now + 3600 + double(reads++);
            const Reading& r = script[reads++];
            if (std::isfinite(r.deliveredImuTime)) {
                state().imuStatus[0].lastImuTime = r.deliveredImuTime;
                state().imuStatus[0].arrivalTime = r.now;
            }
            return r.now;
        };
        const std::vector<std::uint8_t> black(640 * 400, 0);
        images.resize(2);
        for (fqMat& m : images) m.create_by_copy(400, 640, 0, black.data());
    }
    Controller::Private& state() { return tracker->state(); }
    // The last controller sample at `imuTime`, pushed at host time `arrival`.
    void imuAt(double imuTime, double arrival) {
        state().imuStatus[0].lastImuTime = imuTime;
        state().imuStatus[0].arrivalTime = arrival;
    }
    // Samples k0..k1 at k / 1000 s of a controller at rest through the tracker, then waits until
    // the pose filter has buffered them (its optical poses go through another worker).
    void feedImu(long k0, long k1) {
        for (long k = k0; k <= k1; ++k) {
            ImuData sample;
            sample.time = double(k) / 1000.0;
            sample.accel = Eigen::Vector3d(0, 0, 9.81);
            sample.flags[0] = sample.flags[1] = 1;
            reads = 0;  // every push arrives at the script's first reading
            tracker->pushControllerImu(sample, 0);
        }
        state().poseFilters[0].waitUntilIdle();
    }
    // The frame set at kFrameTime; returns the DEBUG text it logged.
    std::string run() {
        reads = 0;
        return wq::test::slam_console_text(fq::log::DEBUG, [&] {
            state().processLedFrames(Controller::Private::LedFramesData{images, kFrameTime});
        });
    }
};

// Step 3's wait and step 5's freshness test, the frame 5 ms ahead of the IMU unless said.
TEST(LedFrameStates, ImuLagIsWaitedForUntilTheSampleArrivesOrTheStreamGoesStale) {
    struct Case {
        const char* what;
        double lag;                   // frame time − last sample time, seconds
        std::vector<Reading> script;  // step 3's readings, then step 5's
        int waits;                    // sleeps of ⌊lag⌋ µs, each logged
        bool processed;               // predicted and dispatched in step 5
    };
    const std::vector<Case> cases{
        {"level with the frame", 0, {{0.001}, {0.001}}, 0, true},
        {"5 ms behind, the sample arrives during the second sleep",
         0.005,
         {{0.002}, {0.007, kFrameTime}, {0.012}, {0.012}},
         2,
         true},
        // Four readings younger than 20 ms: the wait of a stream that stops ends after about 20 ms.
        {"5 ms behind, the stream stops", 0.005, {{0.002}, {0.007}, {0.012}, {0.017}, {0.022}, {0.022}}, 4, false},
        {"5 ms behind, the last sample 25 ms old", 0.005, {{0.025}, {0.025}}, 0, false},
        {"0.2 us behind: re-tested without a sleep", 2e-7, {{0.002, kFrameTime}, {0.003}, {0.003}}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p;
        p.imuAt(kFrameTime - c.lag, 0.0);
        p.script = c.script;
        const auto start = std::chrono::steady_clock::now();
        const std::string text = p.run();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(p.reads, c.script.size());
        EXPECT_EQ(count_of(text, kImuLag), c.waits) << text;
        // Each sleep lasts at least ⌊lag · 10⁶⌋ µs on the steady clock; no upper bound, as a
        // loaded machine may sleep longer.
        EXPECT_GE(elapsed, c.waits * std::floor(c.lag * 1e6) * 1e-6);
        EXPECT_EQ(count_of(text, kNotReady), c.processed ? 1 : 0) << text;
        EXPECT_EQ(count_of(text, kRelocalising) > 0, c.processed) << text;
    }
}

// Step 5's prediction rules and step 6's dispatch for one controller whose pose filter answers
// at the frame time: fed at 1 kHz up to the frame and given a pose 50 ms before it.
TEST(LedFrameStates, PredictionAndDispatchFollowTheLocalisationState) {
    struct Case {
        const char* what;
        Controller::ImuCalibrationMode mode;
        double sinceLoc;    // frame time − last localisation
        double sinceReset;  // frame time − last filter reset
        const std::string* prediction;
        bool tracked;
    };
    const std::vector<Case> cases{
        {"localised 50 ms ago, reset 0.5 s ago", 0, 0.05, 0.5, &kPredicted, true},
        {"localised 50 ms ago, reset 0.3 s ago", 0, 0.05, 0.3, &kNotReady, true},
        // The exact 0.1 s boundary needs a frame time near 0 (LedFrames covers it): at 5 s the
        // difference of the two times carries the rounding of 4.9.
        {"localised 0.11 s ago", 0, 0.11, 1.0, &kPredicted, false},
        {"calibrating, localised 50 ms ago", 1, 0.05, 1.0, &kPredicted, true},
        {"calibrating with mode 2, localised 50 ms ago", 2, 0.05, 1.0, &kCalibrating, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p(c.mode);
        Controller::Private& s = p.state();
        p.feedImu(4700, 5000);
        const fq::Transform_<double> C(wq::test::led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.03, 0, 0.37));
        s.poseFilters[0].addExtero(w::PoseT(C, kFrameTime - 0.05), 100);
        s.poseFilters[0].waitUntilIdle();
        ASSERT_EQ(s.poseFilters[0].getPoseAt(kFrameTime).first.time, kFrameTime);
        s.locStatus[0].lastLocTime = kFrameTime - c.sinceLoc;
        s.locStatus[0].resetTime = kFrameTime - c.sinceReset;
        s.locStatus[0].lastPose = C;
        p.script = {{0.0}, {0.0}};  // the samples arrived at 0: fresh in steps 3 and 5
        const std::string text = p.run();
        EXPECT_EQ(p.reads, 2u);
        for (const std::string* rule : {&kPredicted, &kNotReady, &kCalibrating})
            EXPECT_EQ(count_of(text, *rule), rule == c.prediction ? 1 : 0) << *rule << "\n" << text;
        EXPECT_EQ(count_of(text, kTracking) > 0, c.tracked) << text;
        EXPECT_EQ(count_of(text, kRelocalising) > 0, !c.tracked) << text;
        EXPECT_EQ(s.locStatus[0].lost, !c.tracked);
    }
}

// A localisation after 0.3 s without one resets the filter first: the history before it is gone,
// the new pose initialises it again. Just below 0.3 s the pose replays on the kept history.
TEST(LedFrameStates, LocalisationAfterThreeTenthsOfASecondResetsTheFilter) {
    const double t0 = 4.8, t1 = 4.9;
    for (const double sinceLoc : {0.29, 0.3}) {
        SCOPED_TRACE(sinceLoc);
        const bool reset = sinceLoc >= 0.3;
        Pipeline p;
        Controller::Private& s = p.state();
        p.feedImu(4600, 5000);
        const fq::Transform_<double> C(wq::test::led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.03, 0, 0.37));
        s.locStatus[0].timeSinceLoc = 10;  // the first localisation ever
        s.applyLocalization(C, 0, t0, 100);
        ASSERT_EQ(s.locStatus[0].resetTime, t0);
        s.poseFilters[0].waitUntilIdle();
        s.locStatus[0].timeSinceLoc = sinceLoc;
        const std::string text =
            wq::test::slam_console_text(fq::log::DEBUG, [&] { s.applyLocalization(C, 0, t1, 100); });
        s.poseFilters[0].waitUntilIdle();
        EXPECT_EQ(count_of(text, "Controller[0]::applyLocalization(): Pose filter reset"), reset ? 1 : 0) << text;
        EXPECT_EQ(s.locStatus[0].resetTime, reset ? t1 : t0);
        EXPECT_EQ(s.locStatus[0].lastLocTime, t1);
        // Between the two poses: answered from the replayed history, or nothing after a reset.
        EXPECT_EQ(s.poseFilters[0].getPoseAt(0.5 * (t0 + t1)).first.time < 0, reset);
        EXPECT_EQ(s.poseFilters[0].getPoseAt(t1).first.time, t1);
    }
}

}  // namespace led_frames_states_test
