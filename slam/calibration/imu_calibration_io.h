// Helpers shared by the IMU calibration models' .cpp files: little-endian field access in device
// buffers, whole-file binary read and write, and a word-by-word text reader.
#pragma once

#include "slam/calibration/imu_calibration.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace fq::imu_io {

// Device buffers hold IEEE-754 binary32 and binary64 values.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);

// The callers check the buffer size against the layout before any access; these helpers read
// and write at a fixed offset and do not check again.
inline std::uint32_t load_u32(const ImuCalibrationBuffer& b, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(b[offset + i])) << (8 * i);
    return v;
}
inline std::uint64_t load_u64(const ImuCalibrationBuffer& b, std::size_t offset) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::uint64_t(std::uint8_t(b[offset + i])) << (8 * i);
    return v;
}
inline float load_f32(const ImuCalibrationBuffer& b, std::size_t offset) {
    return std::bit_cast<float>(load_u32(b, offset));
}
inline double load_f64(const ImuCalibrationBuffer& b, std::size_t offset) {
    return std::bit_cast<double>(load_u64(b, offset));
}

inline void store_u32(ImuCalibrationBuffer& b, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[offset + i] = std::int8_t(std::uint8_t(v >> (8 * i)));
}
inline void store_u64(ImuCalibrationBuffer& b, std::size_t offset, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b[offset + i] = std::int8_t(std::uint8_t(v >> (8 * i)));
}
inline void store_f32(ImuCalibrationBuffer& b, std::size_t offset, float v) {
    store_u32(b, offset, std::bit_cast<std::uint32_t>(v));
}
inline void store_f64(ImuCalibrationBuffer& b, std::size_t offset, double v) {
    store_u64(b, offset, std::bit_cast<std::uint64_t>(v));
}

// The label followed by spaces up to `width` characters (at least the label itself).
inline std::string padded(const std::string& label, std::size_t width) {
    return label.size() >= width ? label : label + std::string(width - label.size(), ' ');
}

// Reads exactly `size` bytes of the file; false when it cannot be opened or is shorter.
bool read_binary_file(const std::string& path, std::size_t size, ImuCalibrationBuffer& out);
// Writes the bytes; on an open or write failure logs "to_file cannot write <path>", false.
bool write_binary_file(const std::string& path, const ImuCalibrationBuffer& bytes);
// The ERROR line of every failed calibration write.
void log_cannot_write(const std::string& path);

// Whitespace-separated words and numbers of a text file. Once a read fails every later read
// fails too, and a failed read leaves its target unchanged, so values read before a failure
// stay where they were put.
class WordReader {
public:
    explicit WordReader(const std::string& path) : is_(path) {}
    // "" when nothing more can be read.
    std::string word() {
        std::string w;
        is_ >> w;
        return w;
    }
    template <typename T>
    bool value(T& out) {
        T v{};
        if (!(is_ >> v)) return false;
        out = v;
        return true;
    }
    // Reaching the end right after the last value is not a failure.
    bool ok() const { return !is_.fail(); }

private:
    std::ifstream is_;
};

}  // namespace fq::imu_io
