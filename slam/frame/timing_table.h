// TimingTable: the step stopwatches (step name -> TicToc) shared by every copy of a frame
// result, with its own mutex so that copies on other threads time their steps concurrently.
#pragma once

#include "slam/impl/profiling/stopwatch.h"

#include <map>
#include <mutex>
#include <string>

class TimingTable {
public:
    // Each adds the step when it is missing.
    void tic(const std::string& name);
    void tic(const std::string& name, double t);  // t feeds the step's smoothed period
    void toc(const std::string& name);
    // The last lap of the step, seconds (0 for a step never stopped).
    double dt(const std::string& name);
    // Adds one lap of dt seconds to the step's total and count; its last and longest laps stay.
    void add(const std::string& name, double dt);
    // Replaces the step by a copy of a stopwatch kept elsewhere (the step keeps its name).
    void set(const std::string& name, const TicToc& watch);

    // A consistent copy of every step, for display and statistics.
    std::map<std::string, TicToc> snapshot() const;
    void clear();

private:
    TicToc& step(const std::string& name);  // mutex held

    mutable std::mutex mutex;
    std::map<std::string, TicToc> steps;
};
