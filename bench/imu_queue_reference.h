// The reference of the SLAM input benchmarks: one IMU record pushed to and popped from a
// std::deque under a std::mutex, the least a thread-safe input queue costs per sample.
#pragma once

#include "slam/core/imu_data.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

inline void mutex_deque_imu_round_trip(benchmark::State& state) {
    std::mutex mutex;
    std::deque<ImuData> queue;
    ImuData sample, out;
    double t = 0.0;
    for (auto _ : state) {
        sample.time = t;
        t += 0.001;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(sample);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            out = queue.front();
            queue.pop_front();
        }
        benchmark::DoNotOptimize(out.time);
    }
}
