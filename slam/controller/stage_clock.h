// The controller tracker's debug timing: " [delta D]" after each stage line, D the milliseconds
// since the previous line (or the start) with three decimals, and the total since the start.
#pragma once

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

namespace ctrl {

class StageClock {
public:
    StageClock() : start_(Clock::now()), last_(start_) {}

    // " [delta D]", restarting the delta.
    std::string delta() {
        const Clock::time_point now = Clock::now();
        const std::string text = format(" [delta ", now - last_);
        last_ = now;
        return text;
    }
    // " [total T]" since construction.
    std::string total() const { return format(" [total ", Clock::now() - start_); }

private:
    using Clock = std::chrono::steady_clock;
    static std::string format(const char* head, Clock::duration d) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%.3f]", head, std::chrono::duration<double, std::milli>(d).count());
        return text;
    }
    Clock::time_point start_, last_;
};

// The DEBUG lines of one call: each is the prefix, the parts and the delta since the previous
// line. Nothing is built when DEBUG is off for both sinks.
class StageLog {
public:
    StageLog(std::string prefix, bool on) : prefix_(std::move(prefix)), on_(on) {}
    bool on() const { return on_; }
    template <typename... Parts>
    std::string line(const Parts&... parts) {
        std::ostringstream text;
        text << prefix_;
        (text << ... << parts);
        return text.str() + clock_.delta();
    }

private:
    std::string prefix_;
    bool on_;
    StageClock clock_;
};

}  // namespace ctrl
