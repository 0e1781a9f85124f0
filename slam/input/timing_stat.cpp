/*
 * Turns timestamps into a count, a last time and a smoothed interval, and works out rates only
 * when asked. Both structs share record() for updates and rate() for queries; the variants that
 * take a time do the work, and the others pass them timing_now_us().
 */
#include "slam/input/timing_stat.h"

#include "slam/impl/time/clock.h"

#include <cmath>
#include <ostream>
#include <utility>

namespace {

// One rule for streams and callbacks: count, keep the time, smooth the interval (the first
// interval is taken as it is).
void record(std::int64_t t, std::int64_t& last, std::int64_t& period) {
    // The first timestamp finds last at -1, so it only sets last and leaves period at -1.
    const std::int64_t prev = last;
    last = t;
    if (prev < 0) return;
    const std::int64_t dt = t - prev;
    // An interval of 20000 after a period of 10000 gives 200 + 9900 = 10100.
    period = period < 0 ? dt : std::int64_t(0.01 * double(dt) + 0.99 * double(period));
}

// With a period of 10000 µs, one second of silence blends to 10000 + 9900 = 19900 µs, so the rate
// reads about 50 Hz instead of 100.
double rate(std::int64_t now_us, std::int64_t last, std::int64_t period) {
    return rate_of_blended_period(blended_period_us(now_us, last, period));
}

}  // namespace

std::int64_t timing_now_us() { return std::int64_t(core_get_current_time()); }

BadTimeStampGuard::BadTimeStampGuard(std::string name_) : name(std::move(name_)) {}

bool BadTimeStampGuard::operator()(double t_s) {
    const double t_us = t_s * 1000000.0;
    // 2^63 and beyond do not convert; a NaN or infinite time has no place in the statistics.
    if (!std::isfinite(t_us) || std::abs(t_us) >= 9.2e18) return true;
    // Counting happens only in the integer overload, so an ignored time changes neither count nor
    // period.
    return (*this)(std::int64_t(t_us));
}

bool BadTimeStampGuard::operator()(std::int64_t t_us) {
    ++count;
    record(t_us, last_us, period_us);
    return true;
}

double BadTimeStampGuard::fps() const { return fps_at(timing_now_us()); }

double BadTimeStampGuard::fps_at(std::int64_t now_us) const { return rate(now_us, last_us, period_us); }

double BadTimeStampGuard::last_timestamp() const { return last_timestamp_s(last_us); }

TimingStat::TimingStat(std::string name_) : name(std::move(name_)) {}

void TimingStat::call() { (*this)(timing_now_us()); }

void TimingStat::release() { release_at(timing_now_us()); }

// Measures from the start stored by the last call, so call() must come first. A first call of 1000
// µs gives 10 - 0.99, stored as 9.
void TimingStat::release_at(std::int64_t now_us) {
    duration_us = std::int64_t(0.01 * double(now_us - last_call_us) + 0.99 * double(duration_us));
}

bool TimingStat::operator()(std::int64_t t_us) {
    ++calls;
    record(t_us, last_call_us, period_us);
    return true;
}

double TimingStat::fps() const { return fps_at(timing_now_us()); }

double TimingStat::fps_at(std::int64_t now_us) const { return rate(now_us, last_call_us, period_us); }

double TimingStat::last_timestamp() const { return last_call_us < 0 ? 0.0 : double(last_call_us); }

FqslamCallbackStatus TimingStat::status() const { return status_at(timing_now_us()); }

FqslamCallbackStatus TimingStat::status_at(std::int64_t now_us) const {
    return {name, calls, double(duration_us) / 1000000.0, fps_at(now_us),
            last_timestamp_s(last_call_us)};
}

std::ostream& TimingStat::disp(std::ostream& out) const { return disp_at(out, timing_now_us()); }

std::ostream& TimingStat::disp_at(std::ostream& out, std::int64_t now_us) const {
    return out << name << " " << duration_us << " " << calls << " " << fps_at(now_us) << " "
               << last_timestamp() << std::endl;
}
