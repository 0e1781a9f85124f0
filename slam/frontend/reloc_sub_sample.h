// RelocSubSample: the back-off of relocalisation attempts while a front end is lost (an attempt
// every `period` frames, the period growing by one every `increase_every` attempts up to
// `max_period`, back to 1 once localised).
#pragma once

#include <algorithm>
#include <cstdint>

struct RelocSubSample {
    std::int32_t count = 0;  // frames skipped since the last attempt
    std::int32_t period = 1;
    std::int32_t max_period = 1;
    std::int32_t attempts = 0;  // since the period last grew
    std::int32_t increase_every = 1;

    // True when this frame's relocalisation attempt is to be skipped.
    bool operator()(bool lost) {
        if (!lost) {
            period = 1;
            attempts = 0;
            return false;
        }
        ++count;
        if (count < period) return true;
        if (++attempts >= increase_every) {
            period = std::min(max_period, period + 1);
            attempts = 0;
        }
        count = 0;
        return false;
    }
};
