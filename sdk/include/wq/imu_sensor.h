// The device's inertial streams: the IMU sample record `wq::Imu`, the IMU calibration handle and
// its plain offset form, the IMU stream interface and the hand controllers' IMU stream interface.
#pragma once

#include <wq/stream.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <vector>

namespace fq {
class ImuCalibration;
}

namespace wq {

// One IMU sample.
struct Imu {
    std::array<double, 3> gyro{};             // rad/s
    std::array<double, 3> accel{};            // m/s² once calibrated
    std::array<bool, 3> accelSaturation{};    // the axis reached the accelerometer's range
    std::array<double, 3> magn{};             // as the device reports it
    double temperature = 0.0;                 // kelvin
    // Host clock, seconds; +∞ while no host time is known.
    double hostTimestamp = std::numeric_limits<double>::infinity();
    // Device clock, microseconds; the smallest int64 until a converter fills it.
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
};

// A correction model of the IMU; undefined (empty model) while the calibration is unknown. Copies
// share the model. Two forms come from devices, told by the length of the model's buffer: 112
// bytes (offset form: rotation-scale matrix and bias per sensor) and 132 bytes (extended form).
class ImuSensorCalibration {
public:
    ImuSensorCalibration() = default;
    ImuSensorCalibration(const ImuSensorCalibration&) = default;
    ImuSensorCalibration& operator=(const ImuSensorCalibration&) = default;
    // The model of a device buffer (112 or 132 bytes); undefined, with an error logged, for any
    // other length or for bytes the model rejects.
    explicit ImuSensorCalibration(const std::vector<std::int8_t>& buffer);

    bool defined() const { return model != nullptr; }
    // Corrects `accel` (in g) and `gyro` in place; every other field stays. Throws
    // std::runtime_error when undefined.
    void apply(Imu& sample) const;
    // The model's device buffer. Throws std::runtime_error when undefined.
    std::vector<std::int8_t> buffer() const;
    // The model's text description. Throws std::runtime_error when undefined.
    std::ostream& disp(std::ostream& os) const;
    void setCalibration(std::shared_ptr<fq::ImuCalibration> calibration);

    std::shared_ptr<fq::ImuCalibration> model;
};

// The offset form in doubles, matrices row by row. Gains and the second temperature of the device
// form have no place here.
struct DeprecatedImuSensorCalibration {
    DeprecatedImuSensorCalibration() = default;
    // Reads the offset form of the model (a model of another form gives identity matrices and
    // zero biases). Throws std::runtime_error when `calibration` is undefined.
    explicit DeprecatedImuSensorCalibration(const ImuSensorCalibration& calibration);
    // A new offset-form model with these values (narrowed to float) and both gains 0; undefined
    // when the model rejects them (a matrix whose diagonal is all but zero).
    ImuSensorCalibration toImuSensorCalibration() const;

    double temperature = 0.0;
    std::array<double, 3> gyroBias{};
    std::array<double, 3> accelBias{};
    std::array<double, 9> gyroScaleInv{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 9> accelScaleInv{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class ImuSensor : public virtual Stream<const Imu&> {
public:
    ~ImuSensor() override = default;
};

// Bytes 3 to 62 of a hand controller's IMU report (input report 01 AF 71), unchanged; their
// meaning is the controller firmware's.
struct HandleImu {
    std::array<std::uint8_t, 60> data{};
};
static_assert(sizeof(HandleImu) == 60);

class HandleImuSensor : public virtual Stream<const HandleImu&> {
public:
    ~HandleImuSensor() override = default;
};

}  // namespace wq
