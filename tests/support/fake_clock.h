// A virtual clock for the transport libraries' waits and the SDK's host time: records every sleep,
// advances virtual time, and can park the threads that sleep for a given length until the test
// lets them go.
#pragma once

#include "tests/support/hang_guard.h"
#include "transport/platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace wq::test {

// Thread-safe. A sleep that is not held returns at once (after a yield) and only moves virtual
// time on. Holding the loop period of a worker (say the 1000 ms scan pause) turns the worker into
// a stepper: each step() lets exactly one loop pass run.
class FakeClock final : public FqSlam::platform::Clock {
public:
    int64_t now_us() override;
    void sleep_for(std::chrono::microseconds duration) override;
    // Virtual time since setBootTime's instant, in whole milliseconds.
    int64_t since_boot_ms() override;
    // A sleep of `duration` (recorded, held like any other) unless done() holds already; the
    // caller's lock is released meanwhile.
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::microseconds duration,
                  const std::function<bool()>& done) override;

    // Sets virtual time (backwards too: a test may replay host times). It starts at 1 s.
    void setNow(int64_t us);
    // Moves virtual time on by `us` (a device test's host clock between two injected reports).
    void advance(int64_t us);
    // The virtual time at which the system started (0 unless set).
    void setBootTime(int64_t us);

    // From now on, sleeps of exactly `duration` park until released.
    void hold(std::chrono::microseconds duration);
    // Lets the sleepers parked on `duration` go and stops holding that length.
    void unhold(std::chrono::microseconds duration);
    // Lets every parked sleeper go and stops holding anything (call before joining a worker).
    void unholdAll();
    // Lets the threads parked on `duration` now go for good (they never park again), while
    // threads started later still park: call before stopping or restarting a worker.
    void exemptParked(std::chrono::microseconds duration);
    // Until at least one thread is parked on `duration`. False on time-out.
    bool waitParked(std::chrono::microseconds duration,
                    std::chrono::milliseconds timeout = kHangGuard);
    // Releases one thread parked on `duration` (waiting for one first) and waits until a thread
    // parks on it again: one pass of a worker loop. False on time-out.
    bool step(std::chrono::microseconds duration,
              std::chrono::milliseconds timeout = kHangGuard);

    std::vector<std::chrono::microseconds> sleeps() const;
    int sleepCount(std::chrono::microseconds duration) const;

private:
    struct Hold {
        bool active = false;
        int parked = 0;
        int releases = 0;
        long arrivals = 0;  // sleeps that parked so far
        long exemptEpoch = 0;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_now_us = 1000000;
    int64_t m_boot_us = 0;
    std::map<int64_t, Hold> m_holds;  // by duration in µs
    std::vector<std::chrono::microseconds> m_sleeps;
};

// Installs a clock process-wide for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(FqSlam::platform::Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace wq::test
