/*
 * Times laps on the monotonic clock and adds them to per-name statistics in a locked registry. A
 * lap reads its start time at construction and reaches the registry only when stopped, so the
 * mutex is not held while the timed work runs.
 */
#include "slam/impl/profiling/named_timings.h"

#include "slam/impl/time/platform_time.h"

#include <algorithm>

namespace fq {

namespace {

double monotonic_s() { return double(platform::monotonic_ns()) * 1e-9; }

}  // namespace

NamedTimings& NamedTimings::global() {
    static NamedTimings registry;
    return registry;
}

TicToc NamedTimings::merge(const std::string& name, double lap_s) {
    const std::lock_guard lock(mutex_);
    auto it = stats_.find(name);
    if (it == stats_.end()) it = stats_.emplace(name, TicToc(name)).first;
    TicToc& s = it->second;
    s.last = lap_s;
    s.total += lap_s;
    s.count += 1;
    s.max = std::max(s.max, lap_s);
    return s;
}

TicToc NamedTimings::get(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto it = stats_.find(name);
    return it == stats_.end() ? TicToc(name) : it->second;
}

NamedLap::NamedLap(std::string name, NamedTimings& registry)
    : name_(std::move(name)), registry_(registry), start_s_(monotonic_s()) {}

TicToc NamedLap::stop() {
    // A repeated stop returns the statistic as it is now, which may include laps merged by others
    // since.
    if (merged_) return registry_.get(name_);
    merged_ = true;
    return registry_.merge(name_, monotonic_s() - start_s_);
}

TicToc NamedLap::toc_and_disp() {
    TicToc copy = stop();
    copy.disp();
    return copy;
}

}  // namespace fq
