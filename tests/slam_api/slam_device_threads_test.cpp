// Threads around the session inputs: a function slot reset while it is called, a callback holder
// replaced while its producer calls it, and the loader destroyed while three threads feed it.
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/src/callback.h"
#include "slam_api/src/new_loader/new_loader.h"
#include "tests/slam_api/session_inputs.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(SlamDeviceThreads, ResetWaitsForTheRunningCall) {
    fq::MutexFunction<void(std::shared_ptr<int>)> slot;
    std::atomic<bool> started{false}, finished{false};
    slot = [&](std::shared_ptr<int> value) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        *value += 1;
        finished = true;
    };
    auto value = std::make_shared<int>(0);
    std::thread caller([&] { EXPECT_TRUE(slot(value)); });
    while (!started) std::this_thread::yield();
    slot.reset();
    EXPECT_TRUE(finished);  // the reset returned only after the call
    EXPECT_FALSE(slot);
    EXPECT_FALSE(slot(value));
    caller.join();
    EXPECT_EQ(*value, 1);
}

TEST(SlamDeviceThreads, HolderReplacedWhileItsProducerCalls) {
    Callback<void(int)> holder;
    std::atomic<long> received{0};
    holder = [&](int v) { received += v; };
    std::atomic<bool> stop{false};
    long delivered = 0;
    std::thread producer([&] {
        while (!stop)
            if (holder.call_if_set(1)) ++delivered;
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 3 == 0)
            holder = nullptr;
        else
            (holder = [&](int v) { received += v; }), "replaced";
        (void)holder.status();
    }
    stop = true;
    producer.join();
    EXPECT_EQ(received.load(), delivered);  // every call that ran reached a function; none lost
}

TEST(SlamDeviceThreads, LoaderDestroyedWhileInputsArrive) {
    wq::test::TestSlamDevice device;
    // A watchdog period beyond the hang guard: the destruction returns within the guard only
    // when it wakes the waiting watchdog instead of letting its wait run out.
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(2 * wq::test::kHangGuard);
    auto loader = std::make_unique<fq::NewLoader>(device, false, false, true, 0, "", false, false, period);
    loader->resume();
    std::atomic<bool> stop{false};
    std::atomic<int> after_reset{0};
    std::vector<std::thread> feeders;
    feeders.emplace_back([&] {
        for (int i = 1; !stop; ++i) device.imuInput(wq::test::make_imu(0.001 * i, i));
    });
    feeders.emplace_back([&] {
        for (int i = 1; !stop; ++i) device.fisheyesInput(wq::test::make_set(0.05 * i, i, 2, 16, 8, i));
    });
    feeders.emplace_back([&] {
        for (int i = 1; !stop; ++i) device.landmarksInput(fq::Timestamp{0.05 * i}, fq::Landmarks(2));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto destroy_start = std::chrono::steady_clock::now();
    loader.reset();  // unbinds the inputs first; a handler running after this would use a freed loader
    EXPECT_LT(std::chrono::steady_clock::now() - destroy_start, wq::test::kHangGuard);
    for (int i = 0; i < 100; ++i) {
        if (device.imuInput(wq::test::make_imu(1e6 + i))) ++after_reset;
        if (device.fisheyesInput(wq::test::make_set(1e6 + i, i, 1, 4, 4, i))) ++after_reset;
    }
    stop = true;
    for (auto& t : feeders) t.join();
    EXPECT_EQ(after_reset.load(), 0);
}

}  // namespace
