// Default-layout IMU reports for the benchmarks of the HID reader thread's paths: one 63-byte report
// per call, with a new time word each time, handed to an HID engine's dispatch.
#pragma once

#include "transport/hid/src/hid_private.h"

#include <array>
#include <cstdint>
#include <cstring>

// An engine that read no firmware version takes its time words as float32 milliseconds.
class HidImuReports {
public:
    // Accelerometer (g) and gyroscope (rad/s) in the device's raw axes; temperature in kelvin.
    HidImuReports(const std::array<float, 3>& accel, const std::array<float, 3>& gyro, float temperature) {
        std::memcpy(&m_report[15], accel.data(), 12);
        std::memcpy(&m_report[27], gyro.data(), 12);
        std::memcpy(&m_report[51], &temperature, 4);
    }

    // The next report through the engine, received 0.5 ms after its device time.
    void dispatchNext(FqSlam::HID_Private& engine) {
        m_time = (m_time + 1) & 0xFFFFFF;
        const float word = static_cast<float>(m_time);
        std::memcpy(&m_report[3], &word, 4);
        engine.dispatch(m_report.data(), 63, 1000 * std::int64_t(m_time) + 500);
    }

private:
    std::array<std::uint8_t, 128> m_report{0x01, 0xBD, 0xDF};
    std::uint32_t m_time = 1;
};
