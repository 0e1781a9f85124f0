// Tempo, the pacing of periodic worker threads: the predicate is tested before any sleep, a
// notification ends the wait only when the predicate holds, and the deadline ends it otherwise.
#include "slam/filters/tempo.h"

#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = Tempo::Clock;

TEST(Tempo, PredicateAlreadyTrueReturnsWithoutSleeping) {
    Tempo tempo([] { return true; });
    // A deadline far beyond the hang guard: only the first test of the predicate can end it.
    EXPECT_TRUE(tempo.wait_for(std::chrono::hours(24)));
    EXPECT_TRUE(tempo.wait_until(Clock::now() - 1s));
}

TEST(Tempo, DeadlineEndsAWaitWhosePredicateNeverHolds) {
    for (const bool empty : {false, true}) {
        Tempo tempo(empty ? Tempo::Predicate{} : Tempo::Predicate([] { return false; }));
        const auto start = Clock::now();
        EXPECT_FALSE(tempo.wait_for(20ms));
        EXPECT_GE(Clock::now() - start, 20ms);
        EXPECT_FALSE(tempo.wait_until(Clock::now() - 1ms));  // a deadline in the past
    }
}

TEST(Tempo, NotifyWithPredicateTrueWakesTheWaiter) {
    std::atomic<bool> stop{false};
    Tempo tempo([&] { return stop.load(); });
    std::atomic<bool> returned{false}, result{false};
    std::thread waiter([&] {
        result = tempo.wait_for(std::chrono::hours(24));
        returned = true;
    });
    stop = true;
    tempo.notify();
    // The waiter may not yet sleep when notify runs: it then finds the predicate true first.
    EXPECT_TRUE(wq::test::eventually([&] { return returned.load(); }));
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(Tempo, NotifyWithPredicateFalseKeepsWaitingUntilTheDeadline) {
    std::atomic<int> tests{0};
    Tempo tempo([&] {
        ++tests;
        return false;
    });
    std::atomic<bool> returned{false}, result{true};
    const auto start = Clock::now();
    std::thread waiter([&] {
        result = tempo.wait_for(200ms);
        returned = true;
    });
    // Notify until the waiter has tested the predicate again after its first test.
    EXPECT_TRUE(wq::test::eventually([&] {
        tempo.notify();
        return tests.load() >= 2 || returned.load();
    }));
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(Clock::now() - start, 200ms);
}

}  // namespace
