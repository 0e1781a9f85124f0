// The loop's threads: the ToF plane worker (bounded queue, join after the current item, an item
// that throws) and requests of the session's thread while the loop runs. Also run under TSan.
#include "slam/loop/loop_run.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/planes/tof_planes_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using loop_test::frames_at;
using loop_test::LoopBench;
using loop_test::set_localized;
using loop_test::tof_at;
using wq::test::SlamConsoleCapture;

// Holds every caller until opened; counts the callers that entered.
class Latch {
public:
    // The count goes up and is signalled before the wait, so wait_entered can return while the
    // caller is still held. Both kinds of waiter share one condition variable, hence notify_all:
    // notify_one could wake the wrong one.
    void enter() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // entered only grows, so this returns at once when n callers have already come in, even if
    // they have left again.
    void wait_entered(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= n; });
    }
    // Opens for good: later callers pass straight through and are still counted.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex);
        return entered;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
};

// Stops the plane worker inside its publication callback, which lets a test fill the queue behind
// a worker known to be busy. The latch must be released before finish(), since the join waits for
// the item held there.
struct PlaneBench : LoopBench {
    PlaneBench() {
        config.enable_plan_tof = true;
        callbacks.on_tof_planes = [this](const w::PlaneMap&, bool) { latch.enter(); };
    }
    // Copies the times under the queue's own mutex, as the worker may be popping. The item the
    // worker is handling has left the queue and is not listed.
    std::vector<double> queued_times(w::detail::LoopRun& run) {
        std::lock_guard lock(run.inertial.plane_queue_mutex);
        std::vector<double> times;
        for (const auto& item : run.inertial.plane_queue) times.push_back(item.frame->time);
        return times;
    }
    Latch latch;
};

// Frame 0 is in the worker's hands, frames 1 to 10 fill the queue, and frame 11 pushes out frame
// 1. What remains is 2 to 11, ten frames in order.
TEST(ToFPlaneWorker, QueueHoldsTenFramesAndDropsTheOldest) {
    PlaneBench bench;
    auto run = bench.make_run();
    // A frame that arrives while the result is lost is not queued, so this has to come before the
    // first on_tof.
    set_localized(bench.result, true);
    SlamConsoleCapture log(fq::log::DEBUG);
    run->on_tof(tof_at(0.0));
    bench.latch.wait_entered(1);  // the worker holds frame 0 in the callback
    for (int i = 1; i <= 11; ++i) {
        run->on_tof(tof_at(i));
        // Checked after each push, so the bound holds on the way and not just at the end.
        EXPECT_LE(bench.queued_times(*run).size(), 10u);
    }
    std::vector<double> expected;
    for (int i = 2; i <= 11; ++i) expected.push_back(i);
    EXPECT_EQ(bench.queued_times(*run), expected);
    bench.latch.release();
    run->finish();
    const std::string text = log.text();
    std::size_t lines = 0;
    for (auto at = text.find("Lose ToF image in plane detection, queue is full."); at != std::string::npos;
         at = text.find("Lose ToF image in plane detection, queue is full.", at + 1))
        ++lines;
    // One frame was lost, so one line: the ten pushes that fitted must stay silent.
    EXPECT_EQ(lines, 1u);
}

TEST(ToFPlaneWorker, ResetJoinsAfterTheCurrentItem) {
    PlaneBench bench;
    auto run = bench.make_run();
    set_localized(bench.result, true);
    run->on_tof(tof_at(0.0));
    run->on_tof(tof_at(0.1));
    bench.latch.wait_entered(1);
    // The reset blocks until the worker has ended, and the worker is held until the release below.
    // Called on this thread it would never return.
    auto reset = std::async(std::launch::async, [&] { run->inertial.reset_plane_mananger(); });
    // Here the time-out is the expected result. A slow machine cannot make it fail, because a
    // reset that has not even started also times out.
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    bench.latch.release();
    reset.get();
    EXPECT_FALSE(run->inertial.plane_worker_running());
    // The worker ended after its item: the second frame is still queued, not detected.
    EXPECT_EQ(bench.latch.count(), 1);
    // Exact comparison is fine: the time is the same literal, copied and not computed.
    EXPECT_EQ(bench.queued_times(*run), std::vector<double>{0.1});
    // The next qualifying frame starts a new worker.
    run->on_tof(tof_at(0.2));
    EXPECT_TRUE(run->inertial.plane_worker_running());
    // The latch is open by now, so the new worker's item passes through and the join ends.
    run->finish();
}

// Runs the real detection on a rendered floor at height 0 and follows it from the handler through
// the worker to the callback, then checks that a reset ends the worker and empties the plane map.
TEST(ToFPlaneWorker, PublishesThePlanesOfRenderedFramesAndStopsOnReset) {
    using namespace tof_planes_test;
    std::srand(1);  // the detector's shuffles, whatever ran before
    LoopBench bench;
    bench.config.enable_plan_tof = true;
    std::mutex mutex;
    std::condition_variable published;
    std::vector<std::size_t> sizes;
    std::vector<double> floor_heights;
    bench.callbacks.on_tof_planes = [&](const w::PlaneMap& planes, bool) {
        std::lock_guard lock(mutex);
        sizes.push_back(planes.size());
        // The callback runs on the worker's thread, hence the lock around both lists. The first
        // plane found has key 0, and with a single rendered plane that is the floor; its negated
        // offset is compared with the rendered height 0.
        if (const auto floor = planes.find(0); floor != planes.end()) floor_heights.push_back(-floor->second.plan.equation(3));
        published.notify_all();
    };
    auto run = bench.make_run();
    set_localized(bench.result, true);
    const TofRenderer renderer(single(TofPrimitive::plane(Eigen::Vector3d::UnitZ(), 0.0)), default_tof_model(),
                               TofNoise{0.005, 0.005, 0.01, false, 7.5, 0.1, 0.0, 1});
    const auto T = look_at({0, 0, 1.5}, {1.5, 0, 0});
    // One pose serves all three frames, so the planes found in them should fall on the same floor.
    bench.result.pose = detection_pose(T);
    for (int i = 0; i < 3; ++i) {
        auto frame = as_frame(renderer.render(T, std::uint32_t(i)));
        frame->time = 0.1 * i;
        run->on_tof(frame);
        // Waits for each frame's planes before sending the next, so the queue never fills and
        // sizes has exactly i + 1 entries at each turn.
        std::unique_lock lock(mutex);
        published.wait(lock, [&] { return sizes.size() == std::size_t(i + 1); });
    }
    {
        // The inner block gives the mutex back before the reset below. A reset that joined while
        // this thread held it would deadlock with a worker waiting in the callback.
        std::lock_guard lock(mutex);
        EXPECT_EQ(sizes.back(), 1u);
        ASSERT_FALSE(floor_heights.empty());
        EXPECT_NEAR(floor_heights.back(), 0.0, 0.02);
    }
    run->inertial.reset_plane_mananger();
    EXPECT_FALSE(run->inertial.plane_worker_running());
    EXPECT_TRUE(run->inertial.planes.tof_planes.empty());
    run->finish();
}

TEST(ToFPlaneWorker, AnItemThatThrowsLeavesTheWorkerRunning) {
    LoopBench bench;
    bench.config.enable_plan_tof = true;
    std::atomic<int> calls{0};
    bench.callbacks.on_tof_planes = [&](const w::PlaneMap&, bool) {
        // fetch_add returns the old value, so only the first call throws. The counter is atomic
        // because the worker raises it while the test thread polls it.
        if (calls.fetch_add(1) == 0) throw std::runtime_error("planes rejected");
    };
    auto run = bench.make_run();
    set_localized(bench.result, true);
    SlamConsoleCapture log(fq::log::ERROR);
    run->on_tof(tof_at(0.0));
    while (calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent after the first call has begun, so the second call can only come from a worker that
    // outlived the exception.
    run->on_tof(tof_at(0.1));
    while (calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->finish();
    // Read after finish() has joined the worker, when its message must have been written.
    EXPECT_NE(log.text().find("planes rejected"), std::string::npos);
}

// The frame set at 1.0 localises the result, which makes the five ToF frames from 1.00 to 1.04 fit
// for the queue. The latch is opened beforehand, so no item is held.
TEST(ToFPlaneWorker, JoinedAtTheEndOfTheLoop) {
    PlaneBench bench;
    bench.latch.release();
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        return false;
    };
    bench.config.enable_imu_fusion = false;
    bench.loader->then_frames(frames_at(1.0));
    for (int i = 0; i < 5; ++i) bench.loader->then_frame(DataType::TOFIMAGE, tof_at(1.0 + 0.01 * i));
    bench.run();
    // How many of the five were detected is left open, since the worker ends after its current
    // item with others perhaps still queued. Only a count that moves after the return is a
    // failure.
    const int after_run = bench.latch.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(bench.latch.count(), after_run);  // nothing runs once the loop has returned
}

TEST(LoopRequests, ASessionRequestActsOnTheNextFrame) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        r.map_initialized = 1;
        return false;
    };
    std::atomic<bool> requested{false};
    std::thread session;
    bench.loader->then_frames(frames_at(1.0)).then_frames(frames_at(1.05)).then_frames(frames_at(1.1));
    bench.loader->on_ask = [&] {
        // After the first frame, the session's thread asks for a pose restart and the loop waits
        // until it has.
        if (bench.loader->asked == 2) {
            // requested is set last, so once the loop's thread sees it, both requests are in place
            // before the second frame is handed out.
            session = std::thread([&] {
                bench.requests.pose_restart = true;
                bench.requests.stereo_planes_on = true;
                requested = true;
            });
            while (!requested.load()) std::this_thread::yield();
        }
    };
    std::vector<bool> map_initialized_seen;
    bench.callbacks.on_result = [&](const ResultLoc& r) { map_initialized_seen.push_back(r.map_initialized); };
    bench.run();
    session.join();
    // Frame 2 took the request: restarted (no output); frame 3 is output again.
    EXPECT_EQ(bench.outputs, (std::vector<std::string>{"Localized", "Localized"}));
    // The pose restart is used up, in the request and in the configuration alike, while the stereo
    // plane request has become a switch that stays on.
    EXPECT_FALSE(bench.config.enable_restart_pose);
    EXPECT_TRUE(bench.config.enable_plan_stereo);
    EXPECT_FALSE(bench.requests.pose_restart);
    // The result callback also ran for the restarted frame, which gave no output: three results
    // against two outputs.
    EXPECT_EQ(map_initialized_seen.size(), 3u);
}

}  // namespace

namespace {

// With its queue empty the worker waits for the next frame instead of waking every few
// milliseconds; a queued frame and the stop each end the wait. The wait here is bounded only by
// a generous time-out, so a missing signal fails instead of being hidden.
TEST(ToFPlaneWorker, WaitsForTheNextFrameInsteadOfPolling) {
    LoopBench bench;
    bench.config.enable_plan_tof = true;
    std::mutex mutex;
    std::condition_variable changed;
    int waits = 0;
    int detected = 0;
    bool timed_out = false;
    bench.callbacks.on_tof_planes = [&](const w::PlaneMap&, bool) {
        std::lock_guard lock(mutex);
        ++detected;
        changed.notify_all();
    };
    auto run = bench.make_run();
    // Replaces the worker's wait, so it must be set before the first on_tof starts the worker. It
    // is entered with the queue's lock held and has to return with it held.
    run->inertial.plane_wait = [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                   const std::function<bool()>& done) {
        {
            // Taken while the queue's lock is held. The test thread never calls the run with this
            // mutex locked, so the two are always taken in the same order and cannot deadlock.
            std::lock_guard count(mutex);
            ++waits;
        }
        changed.notify_all();
        // The condition is tested before the first wait, so a frame queued just earlier is not
        // missed, and again after each wake-up, so a spurious one does no harm.
        while (!done()) {
            if (cv.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) {
                std::lock_guard count(mutex);
                timed_out = true;
                return;
            }
        }
    };
    set_localized(bench.result, true);
    // Returns the condition's final value: false means it still did not hold after 30 seconds.
    const auto until = [&](const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    };
    run->on_tof(tof_at(0.0));
    // The frame is queued when the worker starts, so it is detected without a wait; the first wait
    // follows on the empty queue. Each further frame then adds one detection and one wait.
    ASSERT_TRUE(until([&] { return detected == 1 && waits == 1; }));
    run->on_tof(tof_at(0.1));
    ASSERT_TRUE(until([&] { return detected == 2 && waits == 2; }));
    run->finish();
    EXPECT_FALSE(run->inertial.plane_worker_running());
    std::lock_guard lock(mutex);
    // The stop ended the second wait and led to no third one.
    EXPECT_EQ(waits, 2);
    EXPECT_FALSE(timed_out);
}

}  // namespace
