// sr::Chrono, the stopwatch of the surface reconstruction's timing lines ("12.345" milliseconds
// since the previous step or since the start), and sr::sign.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace sr {

struct Chrono {
    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    double start = 0.0;
    double last = 0.0;

    static double steadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    explicit Chrono(Clock clock_ = steadySeconds) : clock(std::move(clock_)) { start = last = clock(); }

    // Since the previous deltaMs (or the start); restarts the interval.
    std::string deltaMs() {
        const double now = clock();
        const std::string text = format(now - last);
        last = now;
        return text;
    }
    // Since the start.
    std::string totalMs() const { return format(clock() - start); }

    // Milliseconds with three decimals of an interval truncated to whole microseconds. The
    // interval is first rounded to whole nanoseconds, the steady clock's tick, so that the
    // binary error of a difference of two readings does not drop a microsecond (12.345 ms taken
    // as 0.012345 s stays 12345 µs).
    static std::string format(double seconds) {
        const double us = std::trunc(std::round(seconds * 1e9) / 1000.0);
        char text[512];
        std::snprintf(text, sizeof text, "%.6f", us / 1000.0);
        std::string s(text);
        if (std::isfinite(us)) s.resize(s.size() - 3);
        return s;
    }

private:
    Clock clock;
};

// −1 for a negative value, +1 otherwise (0 included).
inline int sign(int v) { return v < 0 ? -1 : 1; }

}  // namespace sr
