/*
 * Collects labelled instants and prints the interval that ends at each one. Times come from the
 * wall clock unless the caller passes them to log_at, so a clock set back between two entries
 * yields a negative interval.
 */
#include "slam/impl/profiling/time_profiler.h"

#include "slam/impl/time/platform_time.h"

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace fq {

double TimeProfiler::now() { return double(platform::wall_clock_100ns() / 10) * 1e-6; }

void TimeProfiler::log_now(const std::string& label, bool counted) {
    log_at(label, now(), counted);
}

void TimeProfiler::log_at(const std::string& label, double time, bool counted) {
    entries.push_back({label, time, counted});
}

void TimeProfiler::display() const {
    if (entries.size() < 2) return;
    std::ostringstream s;
    s << std::fixed << std::setprecision(4) << '[' << name << ']';
    double sum = 0;
    // The first entry is only the starting point and its label is not printed. Entries at 10.0,
    // 10.2 and 10.5 with only the last counted print 0.2 and 0.3, total 0.3.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const double d = entries[i].time - entries[i - 1].time;
        s << ' ' << entries[i].label << ' ' << d;
        if (entries[i].counted) sum += d;
    }
    s << " total " << sum;
    std::clog << s.str() << std::endl;
}

}  // namespace fq

std::ostream& operator<<(std::ostream& os, const DataTime& t) {
    return os << std::fixed << std::setprecision(8) << " sec=" << t.seconds
              << ", us=" << std::int64_t(t.seconds * 1e6);
}
