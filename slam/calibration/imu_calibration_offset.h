// fq::ImuCalibrationOffset: the IMU correction by a bias and a 3×3 rotation-scale matrix per
// sensor (single precision), with its 112-byte device buffer, text dump and files.
#pragma once

#include "slam/calibration/imu_calibration.h"

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace fq {

class ImuCalibrationOffset : public ImuCalibration {
public:
    static constexpr std::size_t kBufferSize = 112;

    // Identity matrices, every other value 0.
    ImuCalibrationOffset();

    // a' = MA·(a − ba), w' = MG·(w − bg) in double precision; gains and temperatures unused.
    Imu apply_calibration(Imu imu) const override;
    // The 28 floats in field order, little-endian.
    ImuCalibrationBuffer buffer() const override;
    // A size other than 112: false, model unchanged, no message. A matrix whose diagonal sums
    // (absolute values) below 1e-6: ERROR, model reset to defaults, false.
    bool init_from_buffer(const ImuCalibrationBuffer& buffer) override;
    std::ostream& disp(std::ostream& os) const override;
    void erase_rotation() override;  // MA and MG to identity
    void erase_bias() override;      // both biases to 0

    // Labelled dump (first word "AccelBias=") or 28 plain numbers in buffer order. False on any
    // failed read; values read before it stay in the model.
    bool from_txt(const std::string& path);
    // A file of exactly 112 bytes, taken as is (no plausibility test); else false, unchanged.
    bool from_binary(const std::string& path);
    // Writes buffer(); false (with an ERROR line) when the file cannot be written.
    bool to_binary(const std::string& path) const;

    // Bias components (in g for the accelerometer) and gains.
    float& accel_x() { return values_[kAccelBias]; }
    float& accel_y() { return values_[kAccelBias + 1]; }
    float& accel_z() { return values_[kAccelBias + 2]; }
    const float& accel_x() const { return values_[kAccelBias]; }
    const float& accel_y() const { return values_[kAccelBias + 1]; }
    const float& accel_z() const { return values_[kAccelBias + 2]; }
    float& gyro_x() { return values_[kGyroBias]; }
    float& gyro_y() { return values_[kGyroBias + 1]; }
    float& gyro_z() { return values_[kGyroBias + 2]; }
    const float& gyro_x() const { return values_[kGyroBias]; }
    const float& gyro_y() const { return values_[kGyroBias + 1]; }
    const float& gyro_z() const { return values_[kGyroBias + 2]; }
    float& accel_gain() { return values_[kAccelGain]; }
    float& gyro_gain() { return values_[kGyroGain]; }
    const float& accel_gain() const { return values_[kAccelGain]; }
    const float& gyro_gain() const { return values_[kGyroGain]; }

    // Euclidean norm of the bias.
    float accel_norm() const;
    float gyro_norm() const;
    // Sets the bias from v[0], v[1], v[2] (rounded to float).
    void accel_offset(const double* v);
    void gyro_offset(const double* v);
    // Sets both block temperatures; the getter returns the accelerometer block's.
    void temperature(double t);
    float temperature() const;

    // All 28 floats equal (a NaN anywhere makes it false).
    bool operator==(const ImuCalibrationOffset& other) const;

private:
    // Positions of the fields in values_, which is also their order in the buffer.
    static constexpr std::size_t kAccelRotScale = 0;  // 9, row by row
    static constexpr std::size_t kAccelBias = 9;
    static constexpr std::size_t kAccelTemperature = 12;
    static constexpr std::size_t kAccelGain = 13;
    static constexpr std::size_t kGyroRotScale = 14;  // 9, row by row
    static constexpr std::size_t kGyroBias = 23;
    static constexpr std::size_t kGyroTemperature = 26;
    static constexpr std::size_t kGyroGain = 27;
    static constexpr std::size_t kValueCount = 28;

    void set_identity(std::size_t matrix);
    void decode(const ImuCalibrationBuffer& buffer);

    std::array<float, kValueCount> values_{};
};

std::ostream& operator<<(std::ostream& os, const ImuCalibrationOffset& calibration);

}  // namespace fq
