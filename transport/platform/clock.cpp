#include "transport/platform/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace FqSlam::platform {

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock {
public:
    int64_t now_us() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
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

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

Clock& clock() {
    Clock* installed = g_installed.load();
    return installed ? *installed : systemClock();
}

void setClock(Clock* clock) { g_installed.store(clock); }

}  // namespace FqSlam::platform
