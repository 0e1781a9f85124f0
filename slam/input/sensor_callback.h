// SensorCallBack: the per-sensor callback set a SLAM input source carries on its raw and its
// algorithm side, thirteen function holders each with its call statistics.
#pragma once

#include "slam/input/timing_stat.h"

#include <array>
#include <functional>

struct SensorCallBack {
    struct Callback {
        std::function<void()> function;
        TimingStat stat{""};
    };
    static constexpr std::size_t kCount = 13;

    // All functions empty, every statistic unnamed.
    std::array<Callback, kCount> callbacks;
};
