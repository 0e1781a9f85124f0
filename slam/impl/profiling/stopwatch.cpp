/*
 * Measures laps and, separately, a smoothed period between tics. A tic sets the start of the lap
 * and feeds the period; each toc or dtime then closes a lap and opens the next at the same
 * instant, so no time falls between them. Display goes through a process-wide atomic switch.
 */
#include "slam/impl/profiling/stopwatch.h"

#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/impl/time/platform_time.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<bool> tic_toc_display{false};

// Weight of the newest interval in the smoothed tic period.
constexpr double kPeriodGain = 0.01;

}  // namespace

void TicToc::tick(double t) {
    const double prev = last_tick;
    last_tick = t;
    // Zero marks "no earlier tic", so the first tic only stores its time stamp.
    if (prev != 0) {
        const double d = t - prev;
        // The first interval is taken whole, later ones at 1%: period 0.1 and d 0.2 give 0.002 +
        // 0.099 = 0.101.
        period = period == 0 ? d : kPeriodGain * d + (1 - kPeriodGain) * period;
    }
}

TicToc& TicToc::tic() {
    ++tic_count;
    const double t = w::now();
    start = t;
    tick(t);
    return *this;
}

TicToc& TicToc::tic(double t) {
    ++tic_count;
    // The lap starts at w::now, not t, because lap() subtracts it from the monotonic clock, while
    // t may use another time base.
    start = w::now();
    tick(t);
    return *this;
}

double TicToc::lap() {
    const double t = double(fq::platform::monotonic_ns()) * 1e-9;
    const double d = t - start;
    last = d;
    start = t;
    total += d;
    count += 1;
    return d;
}

TicToc& TicToc::toc() {
    max = std::max(max, lap());
    return *this;
}

double TicToc::dtime() { return lap(); }

double TicToc::fps(double t) const {
    const double gap = t - last_tick;
    // After half a second without a tic the gap counts as a provisional interval, so the rate
    // sinks while tics stay away: period 0.1 and gap 1 give 1 / 0.109, about 9.2 Hz.
    if (gap > 0.5) {
        const double c = kPeriodGain * gap + (1 - kPeriodGain) * period;
        return c == 0 ? 0 : 1 / c;
    }
    return period == 0 ? 0 : 1 / period;
}

TicToc& TicToc::disp() {
    if (tic_toc_display.load(std::memory_order_relaxed)) force_disp();
    return *this;
}

TicToc& TicToc::force_disp() {
    const Couleur& c = couleur;
    FQ_LOG(fq::log::DEBUG) << c.white() << c.bold() << "Time of " << name
                           << " : mean=" << (count == 0 ? 0.0 : total / count) << " total=" << total
                           << " n=" << int(count) << " max=" << max << c.reset();
    return *this;
}

TicToc& TicToc::toc_and_disp() {
    toc();
    return disp();
}

void enable_tic_toc() { tic_toc_display.store(true); }
void disable_tic_toc() { tic_toc_display.store(false); }

namespace utils {

Tic<1>::Tic(std::string label_) : start(w::now()), label(std::move(label_)) {}

}  // namespace utils
