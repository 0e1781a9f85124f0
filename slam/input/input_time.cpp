/*
 * Converts between integer microseconds and double seconds, and derives the boot instant by
 * subtracting uptime from wall time.
 */
#include "slam/input/input_time.h"

#include "slam/impl/time/platform_time.h"

#include <cmath>
#include <limits>

double us_to_sec(std::int64_t t_us) { return double(t_us) / 1000000.0; }

double fw_to_sdk_ts(std::int64_t t_us) { return us_to_sec(t_us); }

std::int64_t sdk_to_fw_ts(double t_s) {
    const double t_us = t_s * 1000000.0;
    // NaN fails both range comparisons below, so it must be caught here before it reaches the
    // cast, which is undefined for it.
    if (std::isnan(t_us)) return 0;
    // 2^63 is the first double beyond the range; everything below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (t_us >= limit) return std::numeric_limits<std::int64_t>::max();
    // Strict, because -2^63 itself fits the integer type.
    if (t_us < -limit) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(t_us);
}

std::int64_t fqtime_since_kernel_boot() {
    const std::int64_t wall_us = fq::platform::wall_clock_100ns() / 10;
    const std::uint64_t uptime_ms = fq::platform::uptime_ms();
    return wall_us - 1000 * std::int64_t(uptime_ms);
}
