// The gyro filter's publishing thread in real time: producers, queries and restarts at once, and a
// callback that throws.
#include "slam/filters/gyro_filter.h"

#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"

#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using w::GyroFilter;
using OutputState = w::Filter::OutputState;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(GyroFilterThreads, PublishesWhileProducersQueriesAndRestartsRun) {
    GyroFilter filter;
    std::atomic<int> states{0}, badStates{0}, wrongThread{0};
    filter.setResultCallback([&](const OutputState& s) {
        if (s.poseFrom != w::FromGyroFilter || !s.pose.R.allFinite() || s.pose.time < 0) ++badStates;
        if (get_current_thread_name() != "wq_slam_gyro") ++wrongThread;
        ++states;
    });
    filter.reset(true);

    std::atomic<bool> done{false};
    std::thread imu([&] {  // 1 kHz
        while (!done) {
            ImuData s;
            s.time = w::now();
            s.gyro = {0.3, -0.2, 0.1};
            filter.update_imu(s);
            sleepMs(1);
        }
    });
    std::thread poses([&] {  // 30 Hz
        while (!done) {
            filter.update_extero(w::PoseT(fq::Transform_<double>(), w::now()), 1.0, false);
            sleepMs(33);
        }
    });
    std::atomic<int> queries{0};
    std::thread query([&] {
        while (!done) {
            const OutputState a = filter.getStateAt(w::now());
            const OutputState b = filter.getStateWithPred(0.01, 1, 1, 0);
            if (a.pose.R.allFinite() && b.pose.R.allFinite()) ++queries;
            sleepMs(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        filter.reset(false);
        sleepMs(5);
        filter.reset(true);
        sleepMs(20);
    }
    // After the cycles the thread runs on: 100 states come within the hang guard (at 2 ms each
    // they take 0.2 s on an idle machine).
    const int before = states;
    EXPECT_TRUE(wq::test::eventually([&] { return states - before >= 100; })) << states - before;
    done = true;
    imu.join();
    poses.join();
    query.join();
    filter.reset(false);
    const int stopped = states;
    sleepMs(10);
    EXPECT_EQ(states, stopped) << "nothing is published after reset(false)";
    EXPECT_GT(queries, 0);
    EXPECT_EQ(badStates, 0);
    EXPECT_EQ(wrongThread, 0);
}

TEST(GyroFilterThreads, AThrowingCallbackLeavesTheThreadPublishing) {
    GyroFilter filter;
    std::atomic<int> calls{0};
    filter.setResultCallback([&](const OutputState&) {
        if (++calls % 2 == 0) throw 42;  // not even a std::exception
        throw std::runtime_error("callback failure");
    });
    std::string log;
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        filter.reset(true);
        EXPECT_TRUE(wq::test::eventually([&] { return calls >= 20; }));
        filter.reset(false);
        log = capture.text();
    }
    EXPECT_NE(log.find("GyroFilter publishing thread caught an "), std::string::npos) << log;
    // At most one line a second: 20 failures in well under 20 s give fewer lines than failures.
    std::size_t lines = 0;
    for (std::size_t at = log.find("GyroFilter publishing"); at != std::string::npos; at = log.find("GyroFilter publishing", at + 1)) {
        ++lines;
    }
    EXPECT_LT(lines, static_cast<std::size_t>(calls.load()));
}

}  // namespace
