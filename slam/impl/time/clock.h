// Clocks of the SLAM library: w::now (SLAM time, monotonic seconds at microsecond resolution),
// the library start time, the microsecond uptime clock core_get_current_time, and w::tempo.
#pragma once

#include <functional>

namespace w {

// Seconds of the monotonic performance counter, truncated to whole microseconds.
double now();
// The same whole microseconds, unscaled.
double now_us();
// w::now at library load.
double start_time();
// w::now() - start_time().
double elapsed_time();
// Sleeps the calling thread; 0 returns at once.
void tempo(unsigned int milliseconds);

// Records the start time during the library's static initialisation.
struct InitStartTime {
    InitStartTime();
};

}  // namespace w

// Microseconds since system start, advancing with the wall clock from its first call. The start is
// taken from a whole-millisecond uptime, so the value trails the boot clock by up to 1 ms (plus at
// most 50 µs for the reads that fix it).
double core_get_current_time();

// Kept for callers of the interface: the function is accepted and discarded, no clock changes.
void set_current_time_function(std::function<double()> time_function);
