// The clock and sleeper behind every protocol wait of the transport libraries and the SDK's host
// time: monotonic time in microseconds and sleeping, process-wide and replaceable so that tests
// control time.
#pragma once

#include <chrono>
#include <cstdint>

namespace FqSlam::platform {

class Clock {
public:
    virtual ~Clock();
    // Monotonic time in microseconds (CLOCK_MONOTONIC in production).
    virtual int64_t now_us() = 0;
    virtual void sleep_for(std::chrono::microseconds duration) = 0;
    // Milliseconds since the system started, suspend included (CLOCK_BOOTTIME in production).
    virtual int64_t since_boot_ms() = 0;
};

// The clock every transport object and time server uses; the system's clocks unless a test
// installed another one. Objects pick it up when they are created.
Clock& clock();

// Installs `clock` process-wide (nullptr restores the system clock). The caller keeps it alive.
void setClock(Clock* clock);

}  // namespace FqSlam::platform
