#include "slam/impl/time/clock.h"

#include "slam/impl/time/platform_time.h"

#include <cstdint>

namespace w {

double now() { return double(fq::platform::monotonic_ns() / 1000) * 1e-6; }

double now_us() { return double(fq::platform::monotonic_ns() / 1000); }

double start_time() {
    static const double start = now();
    return start;
}

double elapsed_time() { return now() - start_time(); }

void tempo(unsigned int milliseconds) { fq::platform::sleep_ms(milliseconds); }

InitStartTime::InitStartTime() { start_time(); }

namespace {
const InitStartTime init_start_time;
}  // namespace

}  // namespace w

namespace {

// Wall-clock microseconds minus uptime microseconds. The uptime is read between two wall-clock
// reads, and a pair the thread was descheduled inside (more than 100 µs apart) is read again, so
// the offset is that of one instant and not of two reads an arbitrary time apart.
std::int64_t wall_minus_uptime_us() {
    using fq::platform::uptime_ms;
    using fq::platform::wall_clock_100ns;
    std::int64_t offset = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::int64_t before = wall_clock_100ns();
        const std::int64_t uptime_us = std::int64_t(uptime_ms()) * 1000;
        const std::int64_t after = wall_clock_100ns();
        offset = (before + after) / 20 - uptime_us;
        if (after - before <= 1000) break;
    }
    return offset;
}

}  // namespace

double core_get_current_time() {
    static const std::int64_t offset = wall_minus_uptime_us();
    return double(fq::platform::wall_clock_100ns() / 10 - offset);
}

void set_current_time_function(std::function<double()>) {}
