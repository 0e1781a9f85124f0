// The robot filter's output thread in real time: IMU, pose and reader threads against the 10 ms
// publication and restarts, and a callback that throws.
#include "slam/filters/unicycle_robot.h"

#include "slam/impl/time/clock.h"

#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using w::UniCycleRobot;
using OutputState = w::Filter::OutputState;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A robot standing upright: no rotation, the accelerometer reading gravity only.
ImuData standing(double t) {
    ImuData s;
    s.time = t;
    s.accel = Eigen::Vector3d(0, -1, 0);
    return s;
}

TEST(UniCycleRobotThreads, PublishesWhileProducersReadersAndRestartsRun) {
    UniCycleRobot filter;
    const std::thread::id control = std::this_thread::get_id();
    std::atomic<int> states{0}, badStates{0}, wrongThread{0};
    filter.setResultCallback([&](const OutputState& s) {
        if (!s.pose.R.allFinite() || !s.pose.t.allFinite()) ++badStates;
        if (std::this_thread::get_id() == control) ++wrongThread;  // the filter's own thread calls
        ++states;
    });
    filter.reset(true);

    std::atomic<bool> done{false};
    std::thread imu([&] {  // about 200 Hz
        while (!done) {
            filter.update_imu(standing(w::now()));
            sleepMs(5);
        }
    });
    std::thread poses([&] {  // about 10 Hz
        int k = 0;
        while (!done) {
            filter.update_extero(w::PoseT(fq::Transform_<double>(), w::now()), (k++ % 3) * 40.0, false);
            sleepMs(100);
        }
    });
    std::atomic<int> queries{0};
    std::thread reader([&] {
        while (!done) {
            const OutputState a = filter.getStateAt(w::now());
            const OutputState b = filter.getStateWithPred(0.05, 1, 1, 0);
            (void)filter.diagnostics();
            if (a.pose.R.allFinite() && b.pose.R.allFinite()) ++queries;
            sleepMs(2);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < end) {
        filter.reset(false);
        sleepMs(5);
        filter.reset(true);
        sleepMs(50);
    }
    // After the cycles the thread runs on: 30 states come within the hang guard (at 10 ms each
    // they take 0.3 s on an idle machine).
    const int before = states;
    EXPECT_TRUE(wq::test::eventually([&] { return states - before >= 30; })) << states - before;
    EXPECT_TRUE(wq::test::eventually([&] { return filter.diagnostics().storedStates > 0; }));
    done = true;
    imu.join();
    poses.join();
    reader.join();
    filter.reset(false);
    const int stopped = states;
    sleepMs(30);
    EXPECT_EQ(states, stopped) << "nothing is published after reset(false)";
    EXPECT_GT(queries, 0);
    EXPECT_EQ(badStates, 0);
    EXPECT_EQ(wrongThread, 0);
}

TEST(UniCycleRobotThreads, AThrowingCallbackIsLoggedAndTheThreadGoesOn) {
    UniCycleRobot filter;
    std::atomic<int> calls{0};
    filter.setResultCallback([&](const OutputState&) {
        if (++calls % 2 == 0) throw 42;  // not even a std::exception
        throw std::runtime_error("callback failure");
    });
    std::string log;
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        filter.reset(true);
        EXPECT_TRUE(wq::test::eventually([&] { return calls >= 6; }));
        filter.reset(false);
        log = capture.text();
    }
    EXPECT_NE(log.find("RobotFilter output thread caught an exception: callback failure"), std::string::npos) << log;
    EXPECT_NE(log.find("RobotFilter output thread caught an unknown exception"), std::string::npos) << log;
}

TEST(UniCycleRobotThreads, DestroyedByItsOwnCallbackTheThreadTouchesNothingOfItAfterwards) {
    // The callback owns the filter's last reference and drops it; the token it captures outlives
    // the filter until the output thread has let go of its copy of the callback.
    auto filter = std::make_unique<UniCycleRobot>();
    UniCycleRobot* raw = filter.get();
    auto owner = std::make_shared<std::unique_ptr<UniCycleRobot>>(std::move(filter));
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> destroyed{false};
    raw->setResultCallback([owner, token, &destroyed](const OutputState&) {
        if (!*owner) return;
        owner->reset();
        destroyed = true;
    });
    raw->reset(true);
    token.reset();
    ASSERT_TRUE(wq::test::eventually([&] { return destroyed.load(); }));
    std::weak_ptr<std::unique_ptr<UniCycleRobot>> ownerWatch = owner;
    owner.reset();
    EXPECT_TRUE(wq::test::eventually([&] { return watch.expired() && ownerWatch.expired(); }));
}

TEST(UniCycleRobotThreads, CallbackReplacedWhileTheThreadPublishes) {
    UniCycleRobot filter;
    std::atomic<int> first{0}, second{0};
    filter.setResultCallback([&](const OutputState&) { ++first; });
    filter.reset(true);
    ASSERT_TRUE(wq::test::eventually([&] { return first > 0; }));
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0)
            filter.setResultCallback([&](const OutputState&) { ++second; });
        else
            filter.setResultCallback([&](const OutputState&) { ++first; });
    }
    filter.setResultCallback([&](const OutputState&) { ++second; });
    const int before = second;
    EXPECT_TRUE(wq::test::eventually([&] { return second > before; }));
    filter.reset(false);
}

}  // namespace
