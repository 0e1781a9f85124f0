// Process-wide named timing statistics: one TicToc record per name, shared by every thread, and
// NamedLap, a lap timed on the caller's stack and merged into its statistic under one lock.
#pragma once

#include "slam/impl/profiling/stopwatch.h"

#include <map>
#include <mutex>
#include <string>

namespace fq {

// Statistics are created on first use and live for the process. Every operation takes the one
// mutex; nothing is called while it is held except the arithmetic of a merge.
class NamedTimings {
public:
    static NamedTimings& global();

    // Adds one lap (seconds) to the statistic `name`: count + 1, total, last and maximum. Returns a
    // copy taken after the merge.
    TicToc merge(const std::string& name, double lap_s);
    // A copy of the statistic; count 0 when nothing was merged under that name.
    TicToc get(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TicToc, std::less<>> stats_;
};

// One lap of a named statistic, started at construction. The lap is merged only by stop or
// toc_and_disp (once); a lap abandoned by an exception is not counted.
class NamedLap {
public:
    explicit NamedLap(std::string name, NamedTimings& registry = NamedTimings::global());

    // Merges the lap (later calls merge nothing) and returns a copy of the statistic.
    TicToc stop();
    // stop, then the copy's disp: one DEBUG line while timing display is on.
    TicToc toc_and_disp();

private:
    std::string name_;
    NamedTimings& registry_;
    double start_s_;
    bool merged_ = false;
};

}  // namespace fq
