// fq::Worker: every hand-off is made deterministic with a latch item that holds the thread; the
// waits only bound a hang.
#include "slam/impl/threads/work_queue.h"

#include "slam/impl/threads/thread_name.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using wq::test::eventually;

// Records the items the worker hands over; item 1 holds the thread until released.
class Stage {
public:
    // The installed function captures this and runs on the worker's thread, so calls_ is shared
    // with the test thread and guarded by mutex_.
    explicit Stage(fq::Worker<int>& worker) {
        worker.setFunction([this](const int& item) {
            // Item 1 may be handed over once per Stage, since a second set_value on the promise
            // throws.
            if (item == 1) {
                started_.set_value();
                release_.wait();
            }
            // Locked only after the latch, so calls() stays usable while item 1 is held; item 1 is
            // recorded once it is released.
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(item);
        });
    }
    // A failed ASSERT in a helper leaves the helper only; the calling test goes on.
    void waitStarted() { ASSERT_EQ(startedFuture_.wait_for(wq::test::kHangGuard), std::future_status::ready); }
    void release() { releasePromise_.set_value(); }
    std::vector<int> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Accepts more than n calls, so callers compare the exact list afterwards.
    bool waitCalls(std::size_t n) {
        return eventually([&] { return calls().size() >= n; });
    }

private:
    // Members initialise in declaration order, so each promise must stand before the future taken
    // from it.
    std::promise<void> started_;
    std::future<void> startedFuture_ = started_.get_future();
    std::promise<void> releasePromise_;
    std::shared_future<void> release_ = releasePromise_.get_future().share();
    std::mutex mutex_;
    std::vector<int> calls_;
};

TEST(Worker, PoliciesWhileTheFunctionIsBusy) {
    struct Case {
        bool keepNewest;
        std::vector<int> expected;
    };
    // Item 1 runs while 2, 3 and 4 queue. Keeping the newest, the worker then takes 4 and drops 2
    // and 3, giving {1, 4}; otherwise all four run in order.
    for (const Case& c : {Case{true, {1, 4}}, Case{false, {1, 2, 3, 4}}}) {
        fq::Worker<int> worker;
        worker.setKeepNewestOnly(c.keepNewest);
        Stage stage(worker);
        worker.process(1);
        stage.waitStarted();
        EXPECT_TRUE(worker.empty()) << "the running item is not waiting";
        for (int i : {2, 3, 4}) worker.process(i);
        // Three items wait under both policies, so the older ones are dropped when the worker
        // takes its next item, not when one is queued.
        EXPECT_EQ(worker.size(), 3u);
        stage.release();
        ASSERT_TRUE(stage.waitCalls(c.expected.size()));
        ASSERT_TRUE(eventually([&] { return worker.empty(); }));
        // Stopped before the comparison, so no later call can still add to the list.
        worker.stop();
        EXPECT_EQ(stage.calls(), c.expected) << "keep newest " << c.keepNewest;
    }
}

// A stop during a call returns after it; the item still queued stays for the next start.
TEST(Worker, StopMidCallKeepsTheQueueForTheRestart) {
    fq::Worker<int> worker;
    Stage stage(worker);
    worker.process(1);
    stage.waitStarted();
    worker.process(2);
    // Stop blocks until the running call returns, and this thread must stay free to release that
    // call.
    auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
    // The request must be registered before the latch opens, or the worker could take item 2
    // first.
    ASSERT_TRUE(eventually([&] { return worker.stopRequested(); }));
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "stop waits for the running call";
    stage.release();
    ASSERT_EQ(stopped.wait_for(wq::test::kHangGuard), std::future_status::ready);
    EXPECT_EQ(stage.calls(), std::vector<int>{1});
    EXPECT_EQ(worker.size(), 1u);

    // Queuing restarts the stopped worker and withdraws the stop request. Item 3 goes behind the
    // kept 2, so the calls end as 1, 2, 3.
    worker.process(3);
    EXPECT_FALSE(worker.stopRequested());
    ASSERT_TRUE(stage.waitCalls(3));
    EXPECT_EQ(stage.calls(), (std::vector<int>{1, 2, 3}));
    worker.stop();
    worker.stop();  // a second stop does nothing
}

TEST(Worker, ThrowingItemsAreLoggedAndTheNextItemRuns) {
    LogLevels levels(fq::log::ERROR, fq::log::NONE);
    StderrCapture capture;
    std::vector<int> done;
    std::mutex mutex;
    {
        // The function refers to done and mutex, so both are declared outside this scope and
        // outlive the worker.
        fq::Worker<int> worker;
        worker.setName("wq_sr_tof");
        worker.setFunction([&](int& item) {
            if (item == 1) throw std::runtime_error("bad depth frame");
            // Not a std::exception, so there is no what() to log and the text falls back to
            // "unknown exception".
            if (item == 2) throw 42;
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back(item);
        });
        for (int i : {1, 2, 3}) worker.process(i);
        // Items run in order, so once 3 is recorded both 1 and 2 have thrown.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !done.empty();
        }));
    }
    EXPECT_EQ(done, std::vector<int>{3});
    const std::string text = capture.text();
    EXPECT_NE(text.find("Surface: wq_sr_tof item failed: bad depth frame"), std::string::npos) << text;
    EXPECT_NE(text.find("Surface: wq_sr_tof item failed: unknown exception"), std::string::npos) << text;
}

TEST(Worker, ThreadNamesAndAnEmptyFunction) {
    std::promise<std::string> named;
    {
        fq::Worker<int> worker;
        // 15 characters, the longest thread name Linux keeps.
        worker.setName("wq_sr_multiview");
        worker.setFunction([&](int&) { named.set_value(get_current_thread_name()); });
        worker.process(0);
        auto f = named.get_future();
        ASSERT_EQ(f.wait_for(wq::test::kHangGuard), std::future_status::ready);
        EXPECT_EQ(f.get(), "wq_sr_multiview");
    }
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture capture;
    {
        fq::Worker<int> worker;
        worker.setName("wq_sr_planes");
        for (int i = 0; i < 3; ++i) worker.process(i);
        ASSERT_TRUE(eventually([&] { return worker.empty(); }));
    }
    const std::string text = capture.text();
    const std::string line = "Surface: wq_sr_planes has no function: items dropped";
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    // Searching from one past the first match finds a repeat. If there was no match, npos + 1
    // wraps to 0 and only the check above fails.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "one warning per start";
}

TEST(Worker, InheritsItsCreatorsName) {
    std::string seen;
    // A thread of its own takes the name, so the test runner's thread keeps its own. The worker
    // gets no setName, and seen is read only after the join.
    std::thread creator([&] {
        set_current_thread_name("wq_ctrl_test");
        std::promise<std::string> name;
        fq::Worker<int> worker;
        worker.setFunction([&](int&) { name.set_value(get_current_thread_name()); });
        worker.process(0);
        seen = name.get_future().get();
    });
    creator.join();
    EXPECT_EQ(seen, "wq_ctrl_test");
}

TEST(Worker, StopOnItsOwnThreadThrows) {
    fq::Worker<int> worker;
    std::promise<std::string> result;
    worker.setFunction([&](int&) {
        // Caught inside the item, because the worker would log an escaping exception and result
        // would never be set. "returned" turns a stop that wrongly succeeds into a failed
        // comparison instead of a timeout.
        try {
            worker.stop();
            result.set_value("returned");
        } catch (const std::logic_error& e) {
            result.set_value(e.what());
        }
    });
    worker.process(0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(wq::test::kHangGuard), std::future_status::ready);
    EXPECT_EQ(f.get(), "fq::Worker: stop called on the worker's own thread");
}

// A producer queues while the owner stops and clears, as a stage switched off does. Whatever the
// interleaving, the item ends processed, or cleared, or waiting for a running thread: never queued
// with no thread to take it, which left an idle wait hanging until another item came.
TEST(Worker, AnItemQueuedAgainstAStopAndClearIsNeverLeftWithoutAThread) {
    int stranded = 0;
    // Ends at the first stranded item, as each one costs a full hang guard of waiting.
    for (int round = 0; round < 2000 && stranded == 0; ++round) {
        fq::Worker<int> worker;
        worker.setFunction([](int&) {});
        worker.process(0);
        // A two-party spin barrier: each thread adds one and spins until it reads 2, so process(1)
        // and stop() start almost together and their order varies between rounds.
        std::atomic<int> ready{0};
        std::thread producer([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            worker.process(1);
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        worker.stop();
        worker.clear();
        producer.join();
        // The producer has been joined, so nothing more can be queued; a false result means the
        // wait timed out with work left.
        if (!worker.waitIdle(std::chrono::steady_clock::now() + wq::test::kHangGuard)) ++stranded;
    }
    EXPECT_EQ(stranded, 0);
}

TEST(Worker, NeverStartedWorkerEndsAtOnce) {
    fq::Worker<int> worker;
    EXPECT_TRUE(worker.empty());
    worker.stop();
}

// Start/stop cycles while two producers push: every item is either processed or still queued.
TEST(Worker, StartStopCyclesAgainstTwoProducers) {
    fq::Worker<int> worker;
    std::atomic<long> processed{0};
    worker.setName("wq_sr_mesh");
    // Relaxed order is enough for a plain tally that is compared only after the final stop.
    worker.setFunction([&](int&) { processed.fetch_add(1, std::memory_order_relaxed); });
    std::atomic<bool> done{false};
    std::atomic<long> pushed{0};
    auto producer = [&] {
        while (!done.load()) {
            worker.process(1);
            // Counted after process returns, so processed may briefly run ahead of pushed; the two
            // are comparable only once everything has stopped.
            pushed.fetch_add(1);
        }
    };
    std::thread a(producer), b(producer);
    for (int i = 0; i < 1000; ++i) {
        worker.process(0);
        pushed.fetch_add(1);
        worker.stop();
    }
    done = true;
    a.join();
    b.join();
    // Must follow the joins: a producer's process call after a stop would start the thread again
    // and keep the counts moving.
    worker.stop();
    EXPECT_EQ(processed.load() + long(worker.size()), pushed.load());
    // The loop above pushes exactly 1000 items itself, so a larger total shows that the producers
    // took part.
    EXPECT_GT(pushed.load(), 1000);
}

}  // namespace
