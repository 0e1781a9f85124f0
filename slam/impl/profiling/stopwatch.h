// Stopwatches of the SLAM library: the named TicToc with its smoothed tic period and lap
// statistics, the global display switch, and utils::Tic<0|1>, a timer that can be compiled out.
#pragma once

#include <string>
#include <utility>

// A named stopwatch; all times in seconds. Belongs to one thread at a time.
struct TicToc {
    explicit TicToc(std::string name_) : name(std::move(name_)) {}

    // Starts a measurement at w::now; also feeds the smoothed period between tics.
    TicToc& tic();
    // As tic(), with the period fed by the given time stamp (seconds) instead of w::now.
    TicToc& tic(double t);
    // Ends a lap at nanosecond resolution and starts the next one: successive tocs are laps.
    TicToc& toc();
    // As toc without updating max; returns the lap.
    double dtime();
    // Rate in Hz at time t from the smoothed tic period; 0 when there is no period yet.
    double fps(double t) const;
    double last_timestamp() const { return last_tick; }
    // force_disp when the display switch is on.
    TicToc& disp();
    // One DEBUG line "Time of <name> : mean=... total=... n=... max=..." when DEBUG is admitted.
    TicToc& force_disp();
    TicToc& toc_and_disp();

    std::string name;
    double start = 0;      // start of the running lap
    double total = 0;      // sum of all laps
    double count = 0;      // number of laps
    double last = 0;       // last lap
    double max = 0;        // longest lap (not updated by dtime)
    double period = 0;     // smoothed interval between tics
    double last_tick = 0;  // time stamp of the last tic
    int tic_count = 0;

private:
    void tick(double t);
    double lap();
};

// The display switch of every TicToc, off at start.
void enable_tic_toc();
void disable_tic_toc();

namespace utils {

// Tic<1> records w::now at construction; users take w::now() - start and may reset start.
// Tic<0> has the same constructor and measures nothing, so timing is switched off at compile time.
template <int Enabled>
struct Tic;

template <>
struct Tic<0> {
    template <typename Label>
    explicit Tic(const Label&) {}
};

template <>
struct Tic<1> {
    explicit Tic(std::string label_);

    double start;  // seconds on the w::now time base
    std::string label;
};

}  // namespace utils
