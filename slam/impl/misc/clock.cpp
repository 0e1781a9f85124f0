/*
 * Supplies monotonic time in seconds and microseconds, the time since a start instant fixed during
 * static initialisation, and a wall-clock reading shifted onto the uptime scale.
 */
#include "slam/impl/misc/clock.h"

#include "slam/impl/misc/platform/time.h"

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

double core_get_current_time() {
    using fq::platform::uptime_ms;
    using fq::platform::wall_clock_100ns;
    // Computed once, so later results are the uptime at the first call plus the wall-clock time
    // since: first call at uptime 5 s, next 2 s later, gives 7000000.
    static const std::int64_t offset = wall_clock_100ns() / 10 - std::int64_t(uptime_ms()) * 1000;
    return double(wall_clock_100ns() / 10 - offset);
}

void set_current_time_function(std::function<double()>) {}
