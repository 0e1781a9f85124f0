// The IMU calibration's device forms as floats: the 28 values of the offset form and the 174-byte
// flash block made of the flash parameters 13, 14 and 15.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace wq::detail {

// The offset form: 28 little-endian floats, the accelerometer half (bytes 0..55) then the
// gyroscope half (56..111).
inline constexpr std::size_t kOffsetFloatCount = 28;
inline constexpr std::size_t kOffsetBufferBytes = 112;
inline constexpr std::size_t kExtendedBufferBytes = 132;
inline constexpr std::size_t kHalfFloats = 14;
inline constexpr std::size_t kHalfBytes = 56;
inline constexpr std::size_t kAccelMatrix = 0;  // 9, row by row
inline constexpr std::size_t kAccelBias = 9;
inline constexpr std::size_t kAccelTemperature = 12;
inline constexpr std::size_t kGyroMatrix = 14;  // 9, row by row
inline constexpr std::size_t kGyroBias = 23;
inline constexpr std::size_t kGyroTemperature = 26;

// The flash block: parameters 13, 14 and 15 of 58 bytes each.
inline constexpr std::size_t kFlashParamBytes = 58;
inline constexpr std::size_t kFlashBlockBytes = 3 * kFlashParamBytes;

using OffsetFloats = std::array<float, kOffsetFloatCount>;

inline float floatAt(const std::int8_t* bytes) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<std::uint8_t>(bytes[i]);
    return std::bit_cast<float>(word);
}

inline void putFloat(std::int8_t* bytes, float value) {
    std::uint32_t word = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i, word >>= 8) bytes[i] = static_cast<std::int8_t>(word & 0xFF);
}

inline std::int32_t int32At(const std::int8_t* bytes) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::int32_t>(word);
}

// `buffer` holds at least 112 bytes.
inline OffsetFloats offsetFloats(const std::vector<std::int8_t>& buffer) {
    OffsetFloats values{};
    if (buffer.size() < kOffsetBufferBytes) return values;
    for (std::size_t i = 0; i < kOffsetFloatCount; ++i) values[i] = floatAt(buffer.data() + 4 * i);
    return values;
}

inline std::vector<std::int8_t> offsetBuffer(const OffsetFloats& values) {
    std::vector<std::int8_t> buffer(kOffsetBufferBytes);
    for (std::size_t i = 0; i < kOffsetFloatCount; ++i) putFloat(buffer.data() + 4 * i, values[i]);
    return buffer;
}

// Double to float without the undefined conversion of a value beyond float's range: such a value
// becomes the infinity of its sign, as IEEE rounding would give it.
inline float toFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(value) || (value <= kMax && value >= -kMax)) return static_cast<float>(value);
    // Half a float step above the largest float still rounds down to it.
    constexpr double kOverflow = kMax + 0x1p103;
    const float magnitude = std::abs(value) < kOverflow ? std::numeric_limits<float>::max()
                                                        : std::numeric_limits<float>::infinity();
    return value > 0 ? magnitude : -magnitude;
}

}  // namespace wq::detail
