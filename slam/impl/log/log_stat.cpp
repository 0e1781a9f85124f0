/*
 * Turns a stream of time stamps into intervals and renders them as one line of text on request.
 * Recording and rendering share one mutex, and rendering empties the ring but keeps the last stamp
 * and the total. The first interval after a report therefore spans that report. The statistics
 * helpers work on a ring passed in and take no lock themselves.
 */
#include "slam/impl/log/log_stat.h"

#include "slam/impl/time/clock.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <utility>

namespace fq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One pass using the mean of squares minus the squared mean: 1 and 3 give a mean of 2 and a
// deviation of sqrt(10/2 - 4) = 1.
template <typename Value>
void mean_and_population_deviation(const LogStat::Ring& intervals, Value value, double& ave,
                                   double& std) {
    if (intervals.empty()) {
        ave = std = kNaN;
        return;
    }
    double sum = 0, sq_sum = 0;
    for (const double e : intervals) {
        const double x = value(e);
        sum += x;
        sq_sum += x * x;
    }
    const double n = double(intervals.size());
    ave = sum / n;
    // Rounding can make the variance of equal values a tiny negative number; it is 0.
    std = std::sqrt(std::max(0.0, sq_sum / n - ave * ave));
}

}  // namespace

LogStat::LogStat(std::string name_) : name(std::move(name_)) {}

LogStat::~LogStat() = default;

void LogStat::operator()(double t) {
    std::lock_guard<std::mutex> lock(mutex);
    ++total_count;
    // 0 means no stamp yet, so stamps 1.0, 1.5, 2.5 give two intervals, 0.5 and 1.0. A full ring
    // overwrites its oldest interval.
    if (last_time > 0) intervals.push_back(t - last_time);
    last_time = t;
}

std::string LogStat::str() {
    std::lock_guard<std::mutex> lock(mutex);
    if (intervals.empty()) return {};
    std::string text = disp_();
    intervals.clear();
    return text;
}

std::int64_t LogStat::total() {
    std::lock_guard<std::mutex> lock(mutex);
    return total_count;
}

void LogStat::calc_ave_std(const Ring& intervals, double& ave, double& std) {
    mean_and_population_deviation(intervals, [](double e) { return e; }, ave, std);
}

// Averages the rates, not the intervals: 0.5 s and 0.25 s give (2 + 4) / 2 = 3 Hz, not 1 / 0.375.
void LogStat::calc_fps_ave_std(const Ring& intervals, double& ave, double& std) {
    mean_and_population_deviation(intervals, [](double e) { return 1 / e; }, ave, std);
}

void LogStat::calc_min_max(const Ring& intervals, double& min, double& max) {
    if (intervals.empty()) {
        min = max = kNaN;
        return;
    }
    const auto [lo, hi] = std::minmax_element(intervals.begin(), intervals.end());
    min = *lo;
    max = *hi;
}

std::string LogStat::disp_() {
    double mean, deviation, min, max;
    calc_ave_std(intervals, mean, deviation);
    calc_min_max(intervals, min, max);
    std::size_t outliers = 0, short_intervals = 0;
    for (const double e : intervals) {
        // The 0.1 ms floor keeps jitter in a nearly constant stream from counting as outliers.
        if (deviation > 1e-4 && std::abs(mean - e) > 2 * deviation) ++outliers;
        if (e < 0.0005) ++short_intervals;
    }
    // Meaningful only if the stamps come from the same clock as w::now().
    const double age = w::now() - last_time;

    std::ostringstream s;
    s << std::fixed << std::setprecision(4) << "[" << name << "]: "
      << "Last: " << std::setw(5) << age << " sec # " << std::setw(5) << intervals.size()
      << " avg-dt= " << std::setw(5) << mean * 1000 << " ms, stdev= " << std::setw(5)
      << deviation * 1000 << " ms, min= " << std::setw(5) << min * 1000 << " ms, max= "
      << std::setw(5) << max * 1000 << " ms, # " << std::setw(1) << outliers << " >2*stdev, # "
      << std::setw(1) << short_intervals << " <0.5ms" << "\n";
    return s.str();
}

}  // namespace fq
