/*
 * Checks that timing statistics kept by name add up, whether they are merged directly, through a
 * lap, or from several threads at once. Each test builds its own registry, so no count carries
 * over.
 */
#include "slam/impl/profiling/named_timings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NamedTimings, MergeKeepsCountTotalLastAndMaximum) {
    fq::NamedTimings registry;
    EXPECT_EQ(registry.get("a").count, 0.0);
    registry.merge("a", 0.5);
    registry.merge("b", 9.0);
    // After 0.5 and 0.25 the maximum stays 0.5 while the last value is 0.25; these binary
    // fractions sum exactly, so EXPECT_EQ holds.
    const TicToc a = registry.merge("a", 0.25);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.count, 2.0);
    EXPECT_EQ(a.total, 0.75);
    EXPECT_EQ(a.last, 0.25);
    EXPECT_EQ(a.max, 0.5);
    EXPECT_EQ(registry.get("b").count, 1.0);
}

// A lap counts once, and only when it is stopped: an abandoned lap (an exception) is not merged.
TEST(NamedTimings, LapMergesOnce) {
    fq::NamedTimings registry;
    {
        fq::NamedLap lap("x", registry);
        const TicToc first = lap.stop();
        EXPECT_EQ(first.count, 1.0);
        EXPECT_GE(first.last, 0.0);
        // The lap is already stopped, so this call merges nothing and the count stays 1.
        EXPECT_EQ(lap.toc_and_disp().count, 1.0);
    }
    { fq::NamedLap abandoned("x", registry); }
    EXPECT_EQ(registry.get("x").count, 1.0);
}

// Laps merged from several threads into one statistic: none is lost.
TEST(NamedTimings, ConcurrentMerges) {
    fq::NamedTimings registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&registry, t] {
            for (int k = 0; k < 500; ++k) {
                registry.merge("shared", 0.001);
                fq::NamedLap("own " + std::to_string(t), registry).toc_and_disp();
                (void)registry.get("shared");
            }
        });
    for (auto& th : threads) th.join();
    // 4 threads times 500 merges.
    EXPECT_EQ(registry.get("shared").count, 2000.0);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(registry.get("own " + std::to_string(t)).count, 500.0);
}

}  // namespace
