// The device's inertial streams: the IMU sample record `wq::Imu`, the IMU calibration handle, the
// IMU stream interface and the hand controllers' IMU stream interface.
#pragma once

#include <wq/stream.h>

#include <array>
#include <cstdint>
#include <memory>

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
    double hostTimestamp = 0.0;               // host clock, seconds
    std::int64_t edgeTimestampUs = 0;         // device clock, microseconds
};

// A correction model of the IMU; empty while the calibration is unknown. Copies share the model.
class ImuSensorCalibration {
public:
    ImuSensorCalibration() = default;
    ImuSensorCalibration(const ImuSensorCalibration&) = default;
    ImuSensorCalibration& operator=(const ImuSensorCalibration&) = default;

    std::shared_ptr<fq::ImuCalibration> model;
};

class ImuSensor : public virtual Stream<const Imu&> {
public:
    ~ImuSensor() override = default;
};

// Bytes 3 to 62 of a hand controller's IMU report, as the controller sent them.
struct HandleImu;

class HandleImuSensor : public virtual Stream<const HandleImu&> {
public:
    ~HandleImuSensor() override = default;
};

}  // namespace wq
