/*
 * Provides the process-wide clock: an implementation on Linux's monotonic and boot-time clocks
 * serves clock() until setClock() installs another, and the base class supplies a default wait
 * that runs on real time.
 */
#include "transport/platform/clock.h"

#include "transport/platform/installed.h"

#include <ctime>
#include <thread>

namespace FqSlam::platform {

Clock::~Clock() = default;

bool Clock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::microseconds duration,
                     const std::function<bool()>& done) {
    // The predicate form tests done() again after every wake-up, so a spurious one does not end
    // the wait, and a time-out returns the final done().
    return cv.wait_for(lock, duration, done);
}

namespace {

class SystemClock final : public Clock {
public:
    int64_t now_us() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // 2 s and 345678901 ns give 2345678 us; the nanosecond division drops the remainder.
        return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
    }
    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    int64_t since_boot_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
    }
};

constinit Installed<Clock, SystemClock> g_clock;

}  // namespace

Clock& clock() { return g_clock.get(); }

void setClock(Clock* clock) { g_clock.set(clock); }

}  // namespace FqSlam::platform
