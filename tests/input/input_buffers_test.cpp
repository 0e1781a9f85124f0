// Process-wide odometry and lidar buffers: drop-oldest rings that never block, deep copies of
// the caller's lidar arrays, refusal of unreadable scans, concurrent producers and a consumer.
#include "slam/input/input_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The buffers live for the whole process: each test starts from an empty one.
void drain() {
    // Taking until the ring answers false empties it, but the tests don't count on the drop
    // counter starting at zero: those that need it read it first and compare differences.
    FqSlamOdo o;
    while (take_input_odo(o)) {}
    LidarData l;
    while (take_input_lidar(l)) {}
}

// The yaw rate mirrors the time, so a sample put together from two different ones shows up as a
// mismatch.
FqSlamOdo odo_at(double t) {
    FqSlamOdo o;
    o.time = t;
    o.yaw_rate = -t;
    return o;
}

TEST(InputBuffers, OdometryRingDropsItsOldest) {
    drain();
    InputRing<FqSlamOdo>& ring = global_odo_buffer();
    const std::uint64_t dropped_before = ring.dropped();
    // Times 0 to 999 fill the ring to exactly its capacity, so nothing may be dropped yet.
    for (int i = 0; i < 1000; ++i) add_input_odo(odo_at(i));
    EXPECT_EQ(ring.size(), 1000u);
    EXPECT_EQ(ring.dropped(), dropped_before);
    FqSlamOdo newest;
    ASSERT_TRUE(ring.newest(newest));
    EXPECT_EQ(newest.time, 999.0);

    // Sample 1001 pushes out the one at time 0: the size stays at 1000, the drop count rises by
    // one and the newest time is 1000.
    add_input_odo(odo_at(1000));
    EXPECT_EQ(ring.size(), 1000u);
    EXPECT_EQ(ring.dropped(), dropped_before + 1);
    ASSERT_TRUE(ring.newest(newest));
    EXPECT_EQ(newest.time, 1000.0);

    // Oldest first: sample 0 was dropped.
    FqSlamOdo o;
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(take_input_odo(o));
        EXPECT_EQ(o.time, double(i));
        EXPECT_EQ(o.yaw_rate, -double(i));
    }
    // A take from an empty ring answers false at once instead of waiting.
    EXPECT_FALSE(take_input_odo(o));
    EXPECT_EQ(ring.size(), 0u);
}

TEST(InputBuffers, LidarArraysAreCopiedAtInsertion) {
    drain();
    const int n = 64;
    FqSlamLidar scan;
    scan.n = n;
    {
        // Freed by the caller right after the call: a kept pointer would read freed memory.
        std::vector<std::unique_ptr<double[]>> arrays;
        for (int k = 0; k < 3; ++k) {
            arrays.emplace_back(new double[n]);
            // Array k holds 100 * k + i, so element 5 of array 2 is 205. With n = 64 the three
            // ranges never overlap, and a swapped array or a shifted index is caught.
            for (int i = 0; i < n; ++i) arrays[k][i] = 100.0 * k + i;
            scan.data[std::size_t(k)] = arrays[k].get();
        }
        for (int k = 0; k < 8; ++k) scan.words[std::size_t(k)] = 0.5 * k;
        scan.floats = {3.5f, -1.0f};
        add_input_lidar(scan);
    }
    LidarData out;
    ASSERT_TRUE(take_input_lidar(out));
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(out.values[k].size(), std::size_t(n));
        for (int i = 0; i < n; ++i) EXPECT_EQ(out.values[k][std::size_t(i)], 100.0 * double(k) + i);
    }
    EXPECT_EQ(out.words[7], 3.5);
    EXPECT_EQ(out.floats[0], 3.5f);
    EXPECT_EQ(out.floats[1], -1.0f);
}

TEST(InputBuffers, UnreadableLidarScansAreRefused) {
    drain();
    double values[2] = {1, 2};
    FqSlamLidar negative;
    negative.n = -1;
    FqSlamLidar missing;
    missing.n = 2;
    // Two values match n = 2, so the null middle pointer alone is what gets this scan refused.
    missing.data = {values, nullptr, values};
    FqSlamLidar empty;  // n = 0 needs no arrays

    testing::internal::CaptureStderr();
    add_input_lidar(negative);
    add_input_lidar(missing);
    add_input_lidar(empty);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("add_input_lidar: refused scan with n=-1"), std::string::npos) << err;
    EXPECT_NE(err.find("add_input_lidar: refused scan with n=2"), std::string::npos) << err;
    // The refused scans left nothing behind; the one entry is the empty scan, whose value arrays
    // have length zero.
    EXPECT_EQ(global_lidar_buffer().size(), 1u);
    LidarData out;
    ASSERT_TRUE(take_input_lidar(out));
    EXPECT_TRUE(out.values[0].empty());
    EXPECT_FALSE(take_input_lidar(out));
}

TEST(InputBuffers, ConcurrentProducersAndConsumerLoseNothingUncounted) {
    drain();
    InputRing<FqSlamOdo>& ring = global_odo_buffer();
    const std::uint64_t dropped_before = ring.dropped();
    constexpr int kProducers = 4, kEach = 3000;
    std::atomic<int> done{0};
    std::atomic<long> taken{0};
    std::thread consumer([&] {
        FqSlamOdo o;
        // A producer raises done after its last add, so once done reads 4 nothing more arrives and
        // a size of 0 read after it is final. Reading the size first could miss late samples.
        while (done.load() < kProducers || ring.size() > 0)
            if (take_input_odo(o)) ++taken;
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Each producer has its own range of times; producer 2 sends 6000 to 8999.
            for (int i = 0; i < kEach; ++i) add_input_odo(odo_at(p * kEach + i));
            ++done;
        });
    for (auto& t : producers) t.join();
    consumer.join();
    // How many samples drop depends on thread timing, so the sum is checked: 11500 taken and 500
    // dropped would pass, as would 12000 taken and none dropped.
    EXPECT_EQ(std::uint64_t(taken.load()) + (ring.dropped() - dropped_before), std::uint64_t(kProducers * kEach));
}

}  // namespace
