// Float-to-integer conversions of the edge requests, defined for every input.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace FqSlam::detail {

// Truncation toward zero; NaN gives 0 and values beyond int32 saturate, so no input reaches an
// undefined conversion. Callers then keep the low byte or the low 16 bits of the result.
inline int32_t truncateToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483648.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483649.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

inline uint8_t lowByte(int64_t value) { return static_cast<uint8_t>(value & 0xFF); }
inline uint8_t highByte(int64_t value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

// std::clamp, with NaN taken as the lower bound.
inline float clampFinite(float value, float low, float high) {
    if (std::isnan(value) || value < low) {
        return low;
    }
    return value > high ? high : value;
}

}  // namespace FqSlam::detail
