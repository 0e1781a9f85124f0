/*
 * Reads the POSIX clocks through one helper and scales seconds and nanoseconds with integer
 * arithmetic, so no reading is rounded through floating point.
 */
#include "slam/impl/time/platform_time.h"

#include <chrono>
#include <thread>

namespace fq::platform {

namespace {

timespec read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return ts;
}

}  // namespace

std::int64_t monotonic_ns() {
    const timespec ts = read_clock(CLOCK_MONOTONIC);
    // The seconds are widened before the multiplication, so the product is formed in 64 bits
    // whatever the width of time_t.
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t wall_clock_100ns() {
    const timespec ts = read_clock(CLOCK_REALTIME);
    // 2 s and 350 ns give 20000003: what is left below 100 ns is cut off.
    return std::int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

std::uint64_t uptime_ms() {
    const timespec ts = read_clock(CLOCK_BOOTTIME);
    return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
}

void local_time_now(std::tm& calendar, int& milliseconds) {
    const timespec ts = read_clock(CLOCK_REALTIME);
    const time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &calendar);
    milliseconds = int(ts.tv_nsec / 1000000);
}

void sleep_ms(unsigned int milliseconds) {
    if (milliseconds == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace fq::platform
