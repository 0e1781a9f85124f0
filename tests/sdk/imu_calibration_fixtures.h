// IMU calibrations for the IMU stream's tests: an offset model from plain float values (so tests
// can compute the expected correction with Eigen) and an extended model from a raw structure.
#pragma once

#include "slam/calibration/imu_calibration_ext.h"
#include "tests/support/emulated_hid.h"

#include <wq/imu_sensor.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace wq::test {

// Standard gravity as the device's float value, in m/s².
constexpr double kG = 9.806650161743164;

// The 28 floats of the offset form: accelerometer matrix (row by row), bias, temperature, gain,
// then the same for the gyroscope.
struct OffsetValues {
    std::array<float, 9> accelMatrix{1.02f, 0.01f, -0.02f, 0.005f, 0.98f, 0.03f, -0.01f, 0.02f, 1.01f};
    std::array<float, 3> accelBias{0.01f, -0.02f, 0.03f};
    float temperature = 301.5f;
    float accelGain = 0.5f;
    std::array<float, 9> gyroMatrix{0.99f, -0.01f, 0.02f, 0.01f, 1.01f, -0.005f, 0.0f, 0.01f, 1.02f};
    std::array<float, 3> gyroBias{0.001f, -0.002f, 0.003f};
    float gyroGain = 0.25f;

    std::vector<std::int8_t> buffer() const {
        std::array<float, 28> f{};
        std::memcpy(&f[0], accelMatrix.data(), 36);
        std::memcpy(&f[9], accelBias.data(), 12);
        f[12] = temperature;
        f[13] = accelGain;
        std::memcpy(&f[14], gyroMatrix.data(), 36);
        std::memcpy(&f[23], gyroBias.data(), 12);
        f[26] = temperature;
        f[27] = gyroGain;
        std::vector<std::int8_t> bytes(112);
        std::memcpy(bytes.data(), f.data(), 112);  // the test host is little-endian, as the device
        return bytes;
    }
    ImuSensorCalibration calibration() const { return ImuSensorCalibration(buffer()); }

    // MA·(a − ba) and MG·(w − bg), in g and rad/s.
    Eigen::Vector3d accel(const Eigen::Vector3d& a) const { return matrix(accelMatrix) * (a - vector(accelBias)); }
    Eigen::Vector3d gyro(const Eigen::Vector3d& w) const { return matrix(gyroMatrix) * (w - vector(gyroBias)); }

    static Eigen::Matrix3d matrix(const std::array<float, 9>& m) {
        Eigen::Matrix3d out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out(r, c) = m[3 * r + c];
        return out;
    }
    static Eigen::Vector3d vector(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
};

inline fq::ImuCalibrationExt::RawStructure extendedRaw() {
    fq::ImuCalibrationExt::RawStructure r;
    r.version = 1;
    const float dal[6] = {1.01f, 0.01f, 0.99f, -0.02f, 0.015f, 1.005f};
    const float dwl[6] = {0.995f, 0.002f, 1.003f, -0.001f, 0.004f, 1.01f};
    for (int i = 0; i < 6; ++i) {
        r.DaL[i] = dal[i];
        r.DwL[i] = dwl[i];
    }
    const float rw[4] = {0.01f, -0.02f, 0.015f, 0.99965f};
    std::memcpy(r.Rw, rw, sizeof(rw));
    const float aw[9] = {0.001f, 0.0f, -0.002f, 0.0005f, 0.001f, 0.0f, 0.0f, -0.001f, 0.002f};
    std::memcpy(r.Aw, aw, sizeof(aw));
    const float ba[3] = {0.05f, -0.1f, 0.02f};
    const float bg[3] = {0.002f, 0.001f, -0.003f};
    std::memcpy(r.accel_bias, ba, sizeof(ba));
    std::memcpy(r.gyro_bias, bg, sizeof(bg));
    r.t_offset_s = 0.1f;
    return r;
}

inline ImuSensorCalibration extendedCalibration() {
    auto model = std::make_shared<fq::ImuCalibrationExt>();
    model->init(extendedRaw());
    ImuSensorCalibration calibration;
    calibration.setCalibration(model);
    return calibration;
}

inline std::vector<uint8_t> bytesOf(const std::vector<std::int8_t>& v, std::size_t from, std::size_t count) {
    std::vector<uint8_t> out(count, 0);
    for (std::size_t i = 0; i < count && from + i < v.size(); ++i) out[i] = static_cast<uint8_t>(v[from + i]);
    return out;
}

// Stores a calibration buffer in flash parameters 13..15 as a device keeps it.
inline void storeInFlash(EmulatedHid& hid, EmulatedUsbBus::DeviceId id, const std::vector<std::int8_t>& buffer) {
    if (buffer.size() == 132) {
        hid.setFlash(id, 13, bytesOf(buffer, 0, 58));
        hid.setFlash(id, 14, bytesOf(buffer, 58, 58));
        hid.setFlash(id, 15, bytesOf(buffer, 116, 16));
    } else {
        auto gyro = bytesOf(buffer, 56, 56);
        auto accel = bytesOf(buffer, 0, 56);
        gyro.insert(gyro.end(), {0xEE, 0xEE});  // bytes 56, 57 and 114, 115 of the block are unused
        accel.insert(accel.end(), {0xEE, 0xEE});
        hid.setFlash(id, 13, gyro);
        hid.setFlash(id, 14, accel);
    }
}

}  // namespace wq::test
