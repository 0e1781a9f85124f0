// A period of time as a benchmark reference: spends that much of this process's CPU time, so
// that a row compares a workload's process CPU time (all its threads) with the period it must fit.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace bench_controller {

inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

inline void spendProcessCpu(double seconds) {
    const double end = processCpuSeconds() + seconds;
    while (processCpuSeconds() < end) benchmark::ClobberMemory();
}

}  // namespace bench_controller
