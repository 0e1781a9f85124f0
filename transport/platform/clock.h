// The clock and sleeper behind every protocol wait of the transport libraries and the SDK's host
// time: monotonic time in microseconds and sleeping, process-wide and replaceable so that tests
// control time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace FqSlam::platform {

class Clock {
public:
    virtual ~Clock();
    // Monotonic time in microseconds (CLOCK_MONOTONIC in production).
    virtual int64_t now_us() = 0;
    virtual void sleep_for(std::chrono::microseconds duration) = 0;
    // Milliseconds since the system started, suspend included (CLOCK_BOOTTIME in production).
    virtual int64_t since_boot_ms() = 0;
    // Waits with `lock` held on entry and on return until `done()` holds or `duration` of this
    // clock has passed; returns done(). The system clock waits on `cv`, so a notification under
    // `lock` after done() turned true ends the wait at once.
    virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::microseconds duration, const std::function<bool()>& done);
};

// The clock every transport object and time server uses; the system's clocks unless a test
// installed another one. Objects pick it up when they are created.
Clock& clock();

// Installs `clock` process-wide (nullptr restores the system clock). The caller keeps it alive.
void setClock(Clock* clock);

}  // namespace FqSlam::platform
