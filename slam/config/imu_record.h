// fq::Imu: the public IMU sample exchanged with the device SDK (accelerometer in g, gyroscope in
// rad/s, host time in seconds), stored byte for byte as a 104-byte record, and its text printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace fq {

// Plain record; the recorder writes its memory image, so the layout below is a file format.
struct Imu {
    double accel[3] = {0, 0, 0};  // specific force in g (9.80665 m/s²)
    bool flags[3] = {false, false, false};  // from the device sample; not read by the library
    double gyro[3] = {0, 0, 0};            // rad/s
    double magneto[3] = {0, 0, 0};         // as delivered by the device
    double temperature = 0;                // kelvin, as delivered by the device
    double timestamp = -1;                 // host seconds; -1 when unset
    std::int64_t id = -1;                  // sequence number; -1 when unset
};

static_assert(sizeof(bool) == 1);
static_assert(sizeof(Imu) == 104);
static_assert(offsetof(Imu, accel) == 0);
static_assert(offsetof(Imu, flags) == 24);
static_assert(offsetof(Imu, gyro) == 32);
static_assert(offsetof(Imu, magneto) == 56);
static_assert(offsetof(Imu, temperature) == 80);
static_assert(offsetof(Imu, timestamp) == 88);
static_assert(offsetof(Imu, id) == 96);

// Three lines: "ts=    " time, "accel= " three values, "gyro=  " three values (no final line
// end), in the stream's current number format.
std::ostream& operator<<(std::ostream& os, const Imu& imu);

}  // namespace fq
