// Time conversions of the SLAM input layer: device microseconds to SLAM seconds and back, and
// the wall-clock instant of the system start.
#pragma once

#include <cstdint>

// t / 1000000 as a double.
double us_to_sec(std::int64_t t_us);
double fw_to_sdk_ts(std::int64_t t_us);

// t x 1000000 truncated toward zero; saturates at the 64-bit limits, and a NaN gives 0.
std::int64_t sdk_to_fw_ts(double t_s);

// Microseconds: the wall clock since 1970 minus the time elapsed since the system started, that
// is the wall-clock instant of the system start (the two clocks are read one after the other).
std::int64_t fqtime_since_kernel_boot();
