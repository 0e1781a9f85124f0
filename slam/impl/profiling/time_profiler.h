// fq::TimeProfiler, a list of labelled wall-clock instants printed as the intervals between them,
// and DataTime, the text form " sec=..., us=..." of a duration.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace fq {

// Belongs to one thread at a time; entries accumulate until the object ends.
struct TimeProfiler {
    struct Entry {
        std::string label;
        double time;  // seconds since 1970, whole microseconds
        bool counted;
    };

    explicit TimeProfiler(std::string name_) : name(std::move(name_)) {}

    // Wall-clock seconds since 1970 truncated to whole microseconds.
    static double now();
    void log_now(const std::string& label, bool counted);
    // As log_now at a given time (seconds).
    void log_at(const std::string& label, double time, bool counted);
    // "[name] label dt label dt ... total sum" with 4 decimals to std::clog, where each dt is the
    // interval from the previous entry and sum adds the counted ones; nothing for < 2 entries.
    void display() const;

    std::string name;
    std::vector<Entry> entries;
};

}  // namespace fq

struct DataTime {
    double seconds;
};

// Writes " sec=<seconds, 8 decimals>, us=<whole microseconds, truncated>" and leaves the stream
// in fixed notation with 8 decimals.
std::ostream& operator<<(std::ostream& os, const DataTime& t);
