// The one-slot worker of the map output: newest value wins, one delivery per hand-over, idle only
// between deliveries, destruction waits for a running delivery.
#include "slam_api/src/slam_host_mode/async_callback.h"

#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Lets a test notify the worker's condition variable without handing over a value, which imitates
// a spurious wake-up.
template <typename T>
struct AsyncCallbackTestAccess {
    static void spurious_wake(AsyncCallback<T>& c) { c.wake.notify_all(); }
};

namespace {

// Records deliveries; a delivery can be held until the test lets it go.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> values;
    bool hold = false;
    bool in_delivery = false;

    // The value is recorded before the wait, so a held delivery already shows in seen(). The wait
    // gives up the mutex, which lets release() and wait_in_delivery() run meanwhile; with hold
    // false it passes straight through.
    void deliver(int v) {
        std::unique_lock<std::mutex> lock(mutex);
        values.push_back(v);
        in_delivery = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        in_delivery = false;
        changed.notify_all();
    }
    // n counts the deliveries since the recorder was made, not since the last call. Returns false
    // when the hang guard runs out.
    bool wait_for(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, wq::test::kHangGuard, [&] { return values.size() >= n && !in_delivery; });
    }
    bool wait_in_delivery() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, wq::test::kHangGuard, [&] { return in_delivery; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

TEST(AsyncCallback, HandOversDuringADeliveryGiveOneMoreOfTheNewest) {
    Recorder r;
    AsyncCallback<int> worker("wq_test_async", [&r](int v) { r.deliver(v); });
    EXPECT_TRUE(worker.idle());  // not started
    r.hold = true;
    worker(1);
    ASSERT_TRUE(r.wait_in_delivery());
    EXPECT_FALSE(worker.idle());
    // While 1 is held these three share the one slot, so 4 replaces 2 and 3 and makes the second
    // delivery.
    worker(2);
    worker(3);
    worker(4);
    r.release();
    ASSERT_TRUE(r.wait_for(2));
    // Handed over after 4 was delivered, so it cannot replace it.
    worker(5);
    ASSERT_TRUE(r.wait_for(3));
    EXPECT_EQ(r.seen(), (std::vector<int>{1, 4, 5}));
}

TEST(AsyncCallback, WakeUpsWithoutAHandOverDeliverNothing) {
    Recorder r;
    AsyncCallback<int> worker("wq_test_async", [&r](int v) { r.deliver(v); });
    worker(1);
    ASSERT_TRUE(r.wait_for(1));
    for (int i = 0; i < 20; ++i) {
        AsyncCallbackTestAccess<int>::spurious_wake(worker);
        std::this_thread::yield();
    }
    // A delivery caused by a bare wake-up would show up as an extra 1 in front of this 2.
    worker(2);
    ASSERT_TRUE(r.wait_for(2));
    EXPECT_EQ(r.seen(), (std::vector<int>{1, 2}));
}

TEST(AsyncCallback, DestructionWaitsForTheRunningDelivery) {
    Recorder r;
    std::atomic<bool> finished{false};
    auto worker = std::make_unique<AsyncCallback<int>>("wq_test_async", [&](int v) {
        r.deliver(v);
        // Set after deliver() returns, so it proves that the destructor waited for the whole
        // target.
        finished = true;
    });
    r.hold = true;
    (*worker)(7);
    ASSERT_TRUE(r.wait_in_delivery());
    std::atomic<bool> destroyed{false};
    // The destructor blocks until release(), so it needs its own thread; on the test thread
    // release() would never be reached.
    std::thread destroyer([&] {
        worker.reset();
        destroyed = true;
    });
    // Gives a destructor that does not wait the time to finish and set destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed.load());
    r.release();
    destroyer.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(r.seen(), (std::vector<int>{7}));
}

TEST(AsyncCallback, DestroyedUnstartedOrIdle) {
    { AsyncCallback<int> never("wq_test_async", [](int) {}); }
    std::atomic<int> calls{0};
    {
        AsyncCallback<int> once("wq_test_async", [&](int) { ++calls; });
        once(1);
    }
    EXPECT_LE(calls.load(), 1);  // the destructor may come before the worker took the value
}

TEST(AsyncCallback, AThrowingTargetKeepsTheWorker) {
    Recorder r;
    AsyncCallback<int> worker("wq_test_async", [&r](int v) {
        // Thrown before the recorder sees the value. If 2 replaces 1 in the slot first, nothing is
        // thrown and the result is still {2}.
        if (v == 1) throw std::runtime_error("bad map");
        r.deliver(v);
    });
    worker(1);
    worker(2);
    ASSERT_TRUE(r.wait_for(1));
    EXPECT_EQ(r.seen(), (std::vector<int>{2}));
}

}  // namespace
