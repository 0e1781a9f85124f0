// Moving controllers through the whole tracker: one controller, and the pair, circling 0.5 m in
// front of a moving headset while turning at 90°/s, rendered into the fisheye stereo rig at 30 Hz
// with their IMU at 1 kHz; relocalisation, every frame's tracking and the answers between frames
// against the true poses. The motion's IMU readings are checked against its poses first.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "tests/support/circling_scene.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace moving_controller_test {

using ctrl::Controller;
using wq::test::CirclingController;
using wq::test::CirclingRun;

// The readings against central differences of the poses (step 1e-4 s; the differences are good
// to about 1e-7 there).
TEST(CirclingController, ImuReadingsAreTheDerivativesOfThePoses) {
    const CirclingController motion{.phase = 0.7};
    const double h = 1e-4;
    for (double t : {0.0, 0.37, 1.0, 2.9}) {
        const fq::Transform_<double> P = motion.pose(t);
        const Eigen::Matrix3d dR = (motion.pose(t + h).R - motion.pose(t - h).R) / (2 * h);
        const Eigen::Matrix3d W = P.R.transpose() * dR;
        const Eigen::Vector3d omega(W(2, 1), W(0, 2), W(1, 0));
        EXPECT_LT((omega - motion.gyro(t)).norm(), 1e-6) << t;
        const Eigen::Vector3d acc = (motion.pose(t + h).t - 2 * P.t + motion.pose(t - h).t) / (h * h);
        const Eigen::Vector3d f =
            P.R.transpose() * (acc - wq::test::ImuTrajectory::gravity()) / wq::test::ImuTrajectory::gravity().norm();
        EXPECT_LT((f - motion.specificForce(t)).norm(), 1e-5) << t;
        // 0.5 m ahead on a 0.15 m radius, turning at 90°/s relative to the headset.
        const fq::Transform_<double> rel = motion.relative(t);
        EXPECT_NEAR(std::hypot(rel.t.x(), rel.t.y()), 0.15, 1e-12);
        EXPECT_NEAR(rel.t.z(), 0.5, 1e-12);
    }
}

struct Reported {
    std::mutex mutex;
    struct Entry {
        Controller::ControllerId id;
        w::PoseT pose;
        double confidence;
    };
    std::vector<Entry> entries;
};

// One run of `seconds` from frame 0: the single 10-LED controller (type 0) or the pair (type 1).
// The host clock the tracker reads is the time of the newest IMU sample pushed: the controllers'
// streams are live and level with each frame whatever the machine's speed, as on a device
// streaming at 1 kHz.
CirclingRun runCircle(int type, double seconds) {
    std::atomic<double> hostNow{0.0};
    Reported reported;
    Controller tracker(type, wq::test::pdm_stereo_calibration(),
                       [](double t) { return w::PoseT(CirclingController::headset(t), t); },
                       [&](Controller::ControllerId id, const w::PoseT& pose, double q) {
                           std::lock_guard<std::mutex> lock(reported.mutex);
                           reported.entries.push_back({id, pose, q});
                       },
                       false, 0);
    Controller::Private& s = tracker.state();
    s.hostClock = [&hostNow] { return hostNow.load(); };
    // 4 ms of relocalisation sweeps is a frame's share on a device. Here a fixed number of sweeps
    // instead of a time budget (twice the 30 that find the single controller by the second frame),
    // so that a sanitizer build or a busy machine draws the same hypotheses.
    s.relocTimeBudget = 1e6;
    s.relocSweepLimit = 60;
    const std::size_t n = s.nbControllers;
    CirclingRun run(n);

    const int frames = int(std::lround(seconds * CirclingRun::kFrameRate));
    double imuFedUntil = CirclingRun::frameTime(0) - 0.2;  // 0.2 s of IMU before the first frame
    auto feedImu = [&](double until) {
        for (std::size_t i = 0; i < n; ++i) {
            for (const wq::test::ImuSample& sample : run.motions[i].samples(imuFedUntil + 1e-6, until, 1000.0)) {
                ImuData d;
                d.time = sample.t;
                d.gyro = sample.gyro;
                d.accel = sample.acc;
                d.flags[0] = d.flags[1] = 1;
                hostNow = sample.t;
                tracker.pushControllerImu(d, run.ids[i]);
            }
        }
        imuFedUntil = until;
    };
    auto waitIdle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        EXPECT_TRUE(s.ledFramesWorker.waitIdle(deadline));
        for (std::size_t i = 0; i < n; ++i) s.poseFilters[i].waitUntilIdle();
    };

    for (int k = 0; k < frames; ++k) {
        const double t = CirclingRun::frameTime(k);
        // The next sample after the frame time: the stream is not behind the frame.
        feedImu(std::ceil(t * 1000.0) / 1000.0 + 0.001);
        waitIdle();
        // Between the previous frame and this one, where the filters hold IMU states.
        for (double part : {0.25, 0.5, 0.75}) {
            const double tq = t - (1 - part) / CirclingRun::kFrameRate;
            std::map<int, w::PoseT> answers;
            for (const auto& [id, answer] : tracker.getControllersPoseInWorldAt(tq)) answers[id] = answer.first;
            run.addBetween(k, tq, answers);
        }
        tracker.pushLedFrames(run.render(s, k), t);
        waitIdle();
        std::map<int, std::pair<w::PoseT, double>> now;
        {
            std::lock_guard<std::mutex> lock(reported.mutex);
            for (const Reported::Entry& e : reported.entries)
                if (e.pose.time == t) now.emplace(e.id, std::pair{e.pose, e.confidence});
        }
        run.addFrame(k, now);
    }
    run.print(type == 1 ? "pair" : "one controller");
    return run;
}

TEST(MovingController, OneControllerOnACircleIsTrackedAtEveryFrame) { runCircle(0, 2.0).expectWithinBounds(); }

// Identifiers 1 and 2, each checked against its own controller's truth (0.3 m apart, so a swap
// would be far outside the bounds).
TEST(MovingController, ThePairOnACircleIsTrackedAtEveryFrame) { runCircle(1, 2.0).expectWithinBounds(); }

}  // namespace moving_controller_test
