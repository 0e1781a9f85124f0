// The frame pipeline through the tracker's interface: a rendered controller found and reported
// with its identifier, refused frame sets, the headset-pose conditions, the lost/tracked decision,
// a throwing application function, the queue bound and destruction with sets queued.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "slam/impl/time/clock.h"
#include "tests/controller/worker_gate.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace led_frames_test {

using ctrl::Controller;
using wq::test::led_rotation;

struct Reported {
    std::mutex mutex;
    std::vector<std::pair<Controller::ControllerId, w::PoseT>> poses;
    std::vector<double> confidences;
};

ImuData sampleAt(double t) {
    ImuData s;
    s.time = t;
    s.accel = Eigen::Vector3d(0, -1, 0);
    s.flags[0] = s.flags[1] = 1;
    return s;
}

// The pair model with a fixed headset pose answered at every asked time.
// The host clock at a hundredth of real time: a frame set is taken up well inside the 20 ms in
// which an IMU stream counts as live, however slow the machine (or a sanitizer) makes the worker,
// and a stream that stopped still ends its wait.
std::function<double()> slowHostClock() {
    const double start = w::now();
    return [start] { return start + (w::now() - start) / 100.0; };
}

struct Rig {
    fq::Transform_<double> H{led_rotation({0, 1, 0}, 5), Eigen::Vector3d(0.02, -0.01, 0.03)};
    Reported reported;
    std::atomic<int> headsetCalls{0};
    std::function<w::PoseT(double)> headset = [this](double t) { return w::PoseT(H, t); };
    Controller tracker{1, wq::test::pdm_stereo_calibration(),
                       [this](double t) {
                           ++headsetCalls;
                           return headset(t);
                       },
                       [this](Controller::ControllerId id, const w::PoseT& pose, double q) {
                           std::lock_guard<std::mutex> lock(reported.mutex);
                           reported.poses.emplace_back(id, pose);
                           reported.confidences.push_back(q);
                       },
                       false, 0};
    bool clockSet = (tracker.state().hostClock = slowHostClock(), true);
    // The relocalisation draws hypotheses for a fixed time, 4 ms on a device; here for a fixed number
    // of sweeps (240 find the controller whatever the tracker's seed, 60 not always), so that
    // neither a sanitizer build nor the machine's load changes what it finds.
    bool budgetSet = (tracker.state().relocTimeBudget = 1e6, tracker.state().relocSweepLimit = 240, true);

    Controller::Private& state() { return tracker.state(); }
    // Keeps the controller IMU streams fresh and level with the frame time.
    void feedImu(double t) {
        tracker.pushControllerImu(sampleAt(t), 1);
        tracker.pushControllerImu(sampleAt(t), 2);
    }
    void drain() {
        ASSERT_TRUE(state().ledFramesWorker.waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    }
    std::vector<fqMat> render(const fq::Transform_<double>& controllerInHeadset) {
        const ctrl::Controller::Private& s = state();
        return wq::test::render_controller(s.cameras, s.leds[0], s.ledRadius, H * controllerInHeadset, H, 235, 8, 5)
            .images;
    }
};

TEST(LedFrames, RenderedControllerIsRelocalisedAndReportedWithItsIdentifier) {
    Rig rig;
    const fq::Transform_<double> inHeadset(led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.01, 0, 0.35));
    const fq::Transform_<double> truth = rig.H * inHeadset;
    const std::vector<fqMat> images = rig.render(inHeadset);
    for (int k = 0; k < 3; ++k) {
        const double t = 10.0 + k / 30.0;
        rig.feedImu(t);
        rig.tracker.pushLedFrames(images, t);
        rig.drain();
    }
    std::lock_guard<std::mutex> lock(rig.reported.mutex);
    ASSERT_FALSE(rig.reported.poses.empty());
    for (std::size_t k = 0; k < rig.reported.poses.size(); ++k) {
        const auto& [id, pose] = rig.reported.poses[k];
        EXPECT_EQ(id, 1);  // the first of the pair: only its pattern is drawn
        EXPECT_LT((pose.t - truth.t).norm(), 0.003) << k;
        const double angle = Eigen::AngleAxisd(pose.R.transpose() * truth.R).angle();
        EXPECT_LT(angle, 0.5 * M_PI / 180) << k;
        EXPECT_GE(rig.reported.confidences[k], 0);
        EXPECT_LE(rig.reported.confidences[k], 100);
    }
    // Once localised the controller is no longer lost and the last pose is the reported one.
    EXPECT_FALSE(rig.state().locStatus[0].lastLocTime < 0);
    EXPECT_TRUE(rig.state().locStatus[1].lastLocTime < 0);
}

TEST(LedFrames, SetsThatDoNotFitTheRigAreNotQueued) {
    Rig rig;
    const std::vector<fqMat> good = rig.render(fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0, 0, 0.4}));
    fqMat small;
    small.create_by_copy(20, 30, 0, std::vector<std::uint8_t>(600, 0).data());
    struct Case {
        const char* what;
        std::vector<fqMat> images;
    };
    const std::vector<Case> cases{{"none", {}},
                                  {"three for two cameras", {good[0], good[1], good[0]}},
                                  {"second of another size", {good[0], small}},
                                  {"without pixels", {good[0], fqMat()}}};
    for (const Case& c : cases) {
        rig.feedImu(1.0);
        rig.tracker.pushLedFrames(c.images, 1.0);
        rig.drain();
        EXPECT_EQ(rig.headsetCalls.load(), 0) << c.what;
    }
    rig.tracker.pushLedFrames({good[0]}, 1.0);  // fewer images than cameras is a valid set
    rig.drain();
    EXPECT_EQ(rig.headsetCalls.load(), 1);
}

TEST(LedFrames, HeadsetPoseConditionsDropTheFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double timeOffset;  // headset pose time − frame time
        double tx;
    };
    for (const Case& c : {Case{"not localised", -1e9, 0}, Case{"0.5 ms off", 5e-4, 0}, Case{"not finite", 0, nan}}) {
        Rig rig;
        rig.headset = [&](double t) {
            w::PoseT p(rig.H, c.timeOffset < -1e8 ? -1.0 : t + c.timeOffset);
            p.t.x() = c.tx;
            return p;
        };
        const std::vector<fqMat> images =
            rig.render(fq::Transform_<double>(led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.01, 0, 0.35)));
        rig.feedImu(3.0);
        rig.tracker.pushLedFrames(images, 3.0);
        rig.drain();
        EXPECT_EQ(rig.headsetCalls.load(), 1) << c.what;
        EXPECT_TRUE(rig.reported.poses.empty()) << c.what;
        EXPECT_TRUE(rig.state().locStatus[0].lost) << c.what;
        EXPECT_DOUBLE_EQ(rig.state().locStatus[0].timeSinceLoc, 4.0) << c.what;  // 3 − (−1)
    }
}

TEST(LedFrames, LostOrTrackedByTheTimeSinceTheLastLocalisation) {
    struct Case {
        double sinceLoc;
        int mode;
        bool lost;
    };
    for (const Case& c : {Case{0.05, 0, false}, Case{0.1, 0, true}, Case{0.05, 2, true}, Case{0.2, 0, true}}) {
        Controller tracker(1, wq::test::pdm_stereo_calibration(), [](double) { return w::PoseT(); }, {}, false,
                           c.mode);
        Controller::Private& s = tracker.state();
        s.locStatus[0].lastLocTime = 0.0;  // so that the frame time is the age exactly
        Controller::Private::LedFramesData frames;
        frames.time = c.sinceLoc;
        frames.images.resize(1);
        s.processLedFrames(frames);  // stops at the missing headset pose, after the decision
        EXPECT_EQ(s.locStatus[0].lost, c.lost) << c.sinceLoc << " mode " << c.mode;
    }
}

TEST(LedFrames, ImuLagIsWaitedForWhileTheStreamIsLive) {
    Controller tracker(1, wq::test::pdm_stereo_calibration(), [](double) { return w::PoseT(); }, {}, false, 0);
    Controller::Private& s = tracker.state();
    Controller::Private::LedFramesData frames;
    frames.images.resize(1);
    frames.time = 7.0;
    tracker.pushControllerImu(sampleAt(7.0 - 0.005), 1);
    auto start = std::chrono::steady_clock::now();
    s.processLedFrames(frames);
    const double live = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 5 ms behind: slept for the gap, re-tested, slept again until the 20 ms age ran out.
    EXPECT_GE(live, 0.005);
}

TEST(LedFrames, ThrowingHeadsetFunctionIsLoggedAndTheWorkerGoesOn) {
    Rig rig;
    std::atomic<int> calls{0};
    rig.headset = [&](double t) -> w::PoseT {
        if (calls++ == 0) throw std::runtime_error("headset source gone");
        return w::PoseT(rig.H, t);
    };
    const std::vector<fqMat> images = rig.render(fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0, 0, 0.4}));
    rig.feedImu(2.0);
    rig.tracker.pushLedFrames(images, 2.0);
    rig.drain();
    rig.feedImu(2.1);
    rig.tracker.pushLedFrames(images, 2.1);
    rig.drain();
    EXPECT_EQ(calls.load(), 2);
}

// The headset function holds the worker inside the first set until released.
using Gate = wq::test::WorkerGate;

TEST(LedFrames, QueueKeepsTheNewestEightSets) {
    Rig rig;
    Gate gate;
    rig.headset = [&](double) {
        gate.pass();
        return w::PoseT();
    };
    const std::vector<fqMat> images = rig.render(fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0, 0, 0.4}));
    rig.tracker.pushLedFrames(images, 0.0);
    gate.waitEntered();
    for (int k = 1; k <= 12; ++k) rig.tracker.pushLedFrames(images, k);
    EXPECT_EQ(rig.state().ledFramesWorker.size(), Controller::Private::maxPendingFrameSets);
    gate.release();
    rig.drain();
}

TEST(LedFrames, DestructionDropsQueuedSetsAfterTheOneInProgress) {
    Gate gate;
    std::atomic<int> headsetCalls{0};
    Reported reported;
    const fq::Transform_<double> H(led_rotation({0, 1, 0}, 5), Eigen::Vector3d(0.02, -0.01, 0.03));
    std::vector<fqMat> images;
    {
        auto tracker = std::make_unique<Controller>(
            1, wq::test::pdm_stereo_calibration(),
            [&](double t) {
                if (headsetCalls++ == 0) gate.pass();
                return w::PoseT(H, t);
            },
            [&](Controller::ControllerId id, const w::PoseT& pose, double) {
                std::lock_guard<std::mutex> lock(reported.mutex);
                reported.poses.emplace_back(id, pose);
            },
            false, 0);
        tracker->state().hostClock = slowHostClock();
        tracker->state().relocTimeBudget = 1e6;
        tracker->state().relocSweepLimit = 240;
        const Controller::Private& s = tracker->state();
        images = wq::test::render_controller(s.cameras, s.leds[0], s.ledRadius,
                                             H * fq::Transform_<double>(led_rotation({1, 0, 0}, 45),
                                                                        Eigen::Vector3d(0.01, 0, 0.35)),
                                             H, 235, 8, 5)
                     .images;
        tracker->pushControllerImu(sampleAt(1.0), 1);
        tracker->pushLedFrames(images, 1.0);
        gate.waitEntered();
        for (int k = 1; k <= 5; ++k) tracker->pushLedFrames(images, 1.0 + k / 30.0);
        std::thread releaser([&] { gate.release(); });
        tracker.reset();
        releaser.join();
    }
    EXPECT_EQ(headsetCalls.load(), 1);
    EXPECT_EQ(reported.poses.size(), 1u);  // the set in progress called back before the end
}

std::size_t threadCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// The pair, fed with every kind of input: the LED worker and two threads per pose filter, all
// ended by the destruction; the per-frame tasks are gone once the frame set is done.
TEST(LedFrames, ThePairRunsFiveLongLivedThreads) {
    // A sanitizer's runtime starts its own background thread with the first thread of the process.
    std::thread([] {}).join();
    const std::size_t before = threadCount();
    {
        Rig rig;
        const std::vector<fqMat> images =
            rig.render(fq::Transform_<double>(led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.01, 0, 0.35)));
        rig.feedImu(1.0);
        rig.state().applyLocalization(rig.H, 0, 1.0, 100);
        rig.state().applyLocalization(rig.H, 1, 1.0, 100);
        rig.tracker.pushLedFrames(images, 1.0);
        rig.drain();
        EXPECT_EQ(threadCount(), before + 5);
    }
    EXPECT_EQ(threadCount(), before);
}

}  // namespace led_frames_test
