// Operating-system time services of the SLAM library: monotonic and wall clocks, uptime, local
// calendar time and sleeping, each a thin wrapper of one POSIX call so that callers stay portable.
#pragma once

#include <cstdint>
#include <ctime>

namespace fq::platform {

// CLOCK_MONOTONIC in nanoseconds: the performance counter every SLAM time stamp is read from.
std::int64_t monotonic_ns();

// CLOCK_REALTIME as a count of 100 ns units since 1970-01-01 UTC.
std::int64_t wall_clock_100ns();

// CLOCK_BOOTTIME in whole milliseconds: time since system start, suspend included; 64 bits, so
// it does not wrap.
std::uint64_t uptime_ms();

// The current wall-clock time split into local calendar time and its millisecond field (0..999).
void local_time_now(std::tm& calendar, int& milliseconds);

// Puts the calling thread to sleep; 0 returns at once.
void sleep_ms(unsigned int milliseconds);

}  // namespace fq::platform
