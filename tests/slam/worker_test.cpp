// Worker threads: fq::AsyncRun (one task at a time, blocking assignment, try-assign, wait, stop,
// tasks that throw) and fq::AsyncRunQueue (bounded ring, drop-oldest, batches, wake-ups). Every
// hand-off is made deterministic with promises and a latch task that holds the worker.
#include "misc_test_support.h"

#include "slam/impl/threads/thread_name.h"
#include "slam/impl/threads/worker.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace misc_test;
namespace L = fq::log;

// A failure guard only: every wait below returns as soon as the awaited event happens.
constexpr auto kFailAfter = std::chrono::seconds(30);

// A task that tells when it has started and then holds its worker until released.
class Latch {
public:
    std::function<void()> task() {
        return [this] {
            started_.set_value();
            release_future_.wait();
        };
    }
    void wait_started() {
        ASSERT_EQ(started_.get_future().wait_for(kFailAfter), std::future_status::ready);
    }
    void release() { release_.set_value(); }

private:
    std::promise<void> started_;
    std::promise<void> release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
};

// Thread-safe record of what ran, in order.
class RunLog {
public:
    std::function<void()> entry(std::string name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(name);
        };
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// fq::AsyncRun

TEST(WorkerAsyncRun, RunsTasksOnItsNamedThreadAndLogsItsStart) {
    LogLevels levels(L::DEBUG, L::NONE);
    StderrCapture capture;
    std::string name, id;
    {
        fq::AsyncRun worker("wq_slam_map", -1);
        worker.assign_work([&] {
            name = get_current_thread_name();
            std::ostringstream s;
            s << std::this_thread::get_id();
            id = s.str();
        });
        worker.wait();
    }
    EXPECT_EQ(name, "wq_slam_map");
    EXPECT_NE(id, "");
    EXPECT_TRUE(contains(capture.text(), "DEBUG: Start thread [wq_slam_map]: " + id + "\n"));
}

TEST(WorkerAsyncRun, LongNameIsCutAndPositiveOptionStillServes) {
    fq::AsyncRun worker("wq_slam_detection_0", 3);
    std::string name;
    worker.assign_work([&] { name = get_current_thread_name(); });
    worker.wait();
    EXPECT_EQ(name, "wq_slam_detecti");
}

TEST(WorkerAsyncRun, AssignWhileATaskRunsBlocksUntilItEnds) {
    fq::AsyncRun worker("wq_test_run", -1);
    Latch latch;
    std::atomic<bool> first_ended{false};
    auto latch_task = latch.task();
    worker.assign_work([&] {
        latch_task();
        first_ended = true;
    });
    latch.wait_started();
    EXPECT_FALSE(worker.work_done());

    std::promise<void> assigning;
    bool ended_before_assign_returned = false;
    std::atomic<bool> second_ran{false};
    std::thread assigner([&] {
        assigning.set_value();
        worker.assign_work([&] { second_ran = true; });
        ended_before_assign_returned = first_ended.load();
    });
    assigning.get_future().wait();
    // Lets the assigner reach the lock; the check below holds however the threads interleave.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    latch.release();
    assigner.join();
    worker.wait();
    EXPECT_TRUE(ended_before_assign_returned);
    EXPECT_TRUE(second_ran);
    // After waking the waiting thread the worker takes its mutex again for an instant, on its way
    // back to sleep: work_done turns true once it is there.
    EXPECT_TRUE(wq::test::eventually([&] { return worker.work_done(); }));
}

TEST(WorkerAsyncRun, TryToAssignWhileBusyReturnsFalseAndDropsTheTask) {
    fq::AsyncRun worker("wq_test_run", -1);
    Latch latch;
    worker.assign_work(latch.task());
    latch.wait_started();
    std::atomic<bool> dropped_ran{false};
    EXPECT_FALSE(worker.try_to_assign_work([&] { dropped_ran = true; }));
    latch.release();
    worker.wait();

    std::atomic<bool> later_ran{false};
    // The worker is idle now (wait returned), so the try succeeds unless it meets the worker
    // between its unlock and its next wait; retry on that rare refusal.
    while (!worker.try_to_assign_work([&] { later_ran = true; })) std::this_thread::yield();
    worker.wait();
    EXPECT_TRUE(later_ran);
    EXPECT_FALSE(dropped_ran);
}

TEST(WorkerAsyncRun, WaitReturnsAtOnceWhenNothingIsPendingAndAfterTheTaskOtherwise) {
    fq::AsyncRun worker("wq_test_run", -1);
    worker.wait();
    int value = 0;
    worker.assign_work([&] { value = 7; });
    worker.wait();
    EXPECT_EQ(value, 7);
    worker.wait();
}

TEST(WorkerAsyncRun, StopRunsTheUnstartedTaskThenRunsNothing) {
    std::atomic<int> runs{0};
    fq::AsyncRun worker("wq_test_run", -1);
    worker.assign_work([&] { ++runs; });
    worker.stop_work();
    EXPECT_EQ(runs.load(), 1);
    worker.stop_work();  // a second stop does nothing

    // A stopped worker stores tasks without running them; wait does not hang on it.
    worker.assign_work([&] { ++runs; });
    EXPECT_TRUE(worker.try_to_assign_work([&] { ++runs; }));
    worker.wait();
    EXPECT_TRUE(worker.work_done());
    EXPECT_EQ(runs.load(), 1);
}

TEST(WorkerAsyncRun, ThrowingTaskIsLoggedAndTheWorkerKeepsServing) {
    struct Case {
        std::function<void()> task;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("map job failed"); },
         "ERROR: slam/impl/threads/worker:48:map job failed\n"},
        {[] { throw std::logic_error("bad index"); }, "ERROR: slam/impl/threads/worker:52:bad index\n"},
        {[] { throw 42; }, "ERROR: slam/impl/threads/worker:52:unknown exception\n"},
    };
    LogLevels levels(L::ERROR, L::NONE);
    fq::AsyncRun worker("wq_test_run", -1);
    for (const Case& c : cases) {
        StderrCapture capture;
        worker.assign_work(c.task);
        worker.wait();
        int value = 0;
        worker.assign_work([&] { value = 1; });
        worker.wait();
        EXPECT_EQ(value, 1) << c.line;
        EXPECT_TRUE(contains(capture.text(), c.line)) << c.line;
    }
}

TEST(WorkerAsyncRun, ThrowingTaskWritesNothingWhenLoggingIsOff) {
    LogLevels levels(L::NONE, L::NONE);
    StderrCapture capture;
    fq::AsyncRun worker("wq_test_run", -1);
    worker.assign_work([] { throw std::runtime_error("quiet"); });
    worker.wait();
    worker.stop_work();
    EXPECT_EQ(capture.text(), "");
}

// ---------------------------------------------------------------------------------------------
// fq::AsyncRunQueue

// Pushes a marker once the worker waits (every job pushed before has run: a batch that ends with
// jobs in the ring is followed by the next without the worker turning idle); returns after it.
void run_pending_batch(fq::AsyncRunQueue& queue, RunLog& log) {
    while (!queue.work_done()) std::this_thread::yield();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    auto record = log.entry("marker");
    queue.push([record, done] {
        record();
        done->set_value();
    });
    ASSERT_EQ(future.wait_for(kFailAfter), std::future_status::ready);
}

// A queue whose worker is held inside a latch task from construction: pushes only fill the ring.
struct HeldQueue {
    explicit HeldQueue(std::int64_t capacity) : queue(capacity) {
        queue.push(latch.task());
        latch.wait_started();
    }
    fq::AsyncRunQueue queue;
    Latch latch;
};

TEST(WorkerAsyncRunQueue, FullRingDropsTheOldestAndRunsTheNewestInOrder) {
    LogLevels levels(L::DEV, L::NONE);
    StderrCapture capture;
    HeldQueue held(3);
    fq::AsyncRunQueue& queue = held.queue;
    RunLog log;

    std::vector<std::uint64_t> sizes;
    std::vector<bool> rooms;
    for (int i = 1; i <= 5; ++i) {
        const auto [size, room] = queue.push(log.entry("job" + std::to_string(i)));
        sizes.push_back(size);
        rooms.push_back(room);
    }
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 2, 3, 3, 3}));
    EXPECT_EQ(rooms, (std::vector<bool>{true, true, true, false, false}));

    held.latch.release();
    run_pending_batch(queue, log);
    // The newest three pushed run, oldest first, as the batch after the latch's; the marker
    // comes once that batch has ended.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"job3", "job4", "job5", "marker"}));

    queue.stop_work();
    const std::vector<std::string> lines = split_lines(capture.text());
    int full_lines = 0;
    for (const std::string& line : lines) full_lines += contains(line, "DEV: AsyncRunQueue is full");
    EXPECT_EQ(full_lines, 2);  // job4 and job5
}

TEST(WorkerAsyncRunQueue, ThrowingJobIsLoggedAndTheBatchGoesOn) {
    LogLevels levels(L::ERROR, L::NONE);
    StderrCapture capture;
    HeldQueue held(10);
    fq::AsyncRunQueue& queue = held.queue;
    RunLog log;
    queue.push([] { throw std::runtime_error("fusion step failed"); });
    queue.push(log.entry("after runtime error"));
    queue.push([] { throw 7; });
    queue.push(log.entry("after other exception"));
    held.latch.release();
    run_pending_batch(queue, log);
    RunLog later;
    run_pending_batch(queue, later);

    EXPECT_EQ(log.entries(), (std::vector<std::string>{"after runtime error",
                                                       "after other exception", "marker"}));
    EXPECT_EQ(later.entries(), (std::vector<std::string>{"marker"}));
    const std::string text = capture.text();
    EXPECT_TRUE(contains(text, "ERROR: slam/impl/threads/worker:148:fusion step failed\n"));
    EXPECT_TRUE(contains(text, "ERROR: slam/impl/threads/worker:148:unknown exception\n"));
}

TEST(WorkerAsyncRunQueue, EveryPushToAnIdleWorkerRuns) {
    // A push that finds the worker idle must wake it: a lost wake-up leaves the job waiting for a
    // push that never comes, and the wait below fails.
    fq::AsyncRunQueue queue(20);
    for (int i = 0; i < 10000; ++i) {
        while (!queue.work_done()) std::this_thread::yield();
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        const auto [size, room] = queue.push([done] { done->set_value(); });
        ASSERT_TRUE(room);
        ASSERT_GE(size, 1u);
        ASSERT_EQ(future.wait_for(kFailAfter), std::future_status::ready)
            << "job " << i << " did not run";
    }
}

TEST(WorkerAsyncRunQueue, AJobPushedDuringABatchRunsWithoutALaterPush) {
    HeldQueue held(4);
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    held.queue.push([done] { done->set_value(); });
    held.latch.release();
    EXPECT_EQ(future.wait_for(kFailAfter), std::future_status::ready);
}

TEST(WorkerAsyncRunQueue, StopLeavesRingJobsUnrunAndTheDestructorDiscardsThem) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> ran{false};
    {
        HeldQueue held(4);
        fq::AsyncRunQueue& queue = held.queue;
        queue.push([&ran, token] { ran = true; });
        token.reset();
        std::thread stopper([&] { queue.stop_work(); });
        while (!queue.stopping()) std::this_thread::yield();
        held.latch.release();
        stopper.join();
        queue.stop_work();
        EXPECT_FALSE(watch.expired());  // still in the ring
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(WorkerAsyncRunQueue, CapacityZeroStoresNothingAndNegativeCapacityThrows) {
    EXPECT_THROW(fq::AsyncRunQueue(-1), std::length_error);

    fq::AsyncRunQueue queue(0);
    std::atomic<bool> ran{false};
    while (!queue.work_done()) std::this_thread::yield();
    const auto [size, room] = queue.push([&] { ran = true; });
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(room);
    queue.stop_work();
    EXPECT_FALSE(ran);
}

TEST(WorkerAsyncRunQueue, ConcurrentProducersLoseNoJobWhileThereIsRoom) {
    constexpr int kProducers = 4;
    constexpr int kJobs = 500;
    fq::AsyncRunQueue queue(kProducers * kJobs);
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kJobs; ++i) EXPECT_TRUE(queue.push([&] { ++ran; }).second);
        });
    for (auto& t : producers) t.join();
    const auto deadline = std::chrono::steady_clock::now() + kFailAfter;
    while (ran.load() < kProducers * kJobs) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "jobs were lost";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), kProducers * kJobs);
}

}  // namespace
