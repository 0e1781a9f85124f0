// An emulated device for the orientation and HID sensor streams: built with its driver and device
// object, an IMU calibration (identity unless given) so that samples reach the streams in m/s², and
// IMU reports made from samples in the SDK's axes, fed one at a time with the fake clock moving on.
#pragma once

#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/sensors/orientation_stream_impl.h"
#include "sdk/streams/hid_sensor_streams_impl.h"
#include "tests/sdk/device_fixture.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/support/hid_reports.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>

namespace wq::test {

// Offset form with identity matrices, no temperature gain and the given gyro bias (rad/s).
inline OffsetValues identityCalibration(const Eigen::Vector3d& gyroBias = Eigen::Vector3d::Zero()) {
    OffsetValues v;
    v.accelMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    v.gyroMatrix = v.accelMatrix;
    v.accelBias = {0, 0, 0};
    v.gyroBias = {static_cast<float>(gyroBias.x()), static_cast<float>(gyroBias.y()), static_cast<float>(gyroBias.z())};
    v.accelGain = v.gyroGain = 0;
    return v;
}

// One IMU sample as the device sends it: accelerometer in g and gyroscope in rad/s given in the
// SDK's axes, turned into the device's raw axes by the inverse of the decoder's mapping for the
// fixture's hardware (SDK x, y, z = −raw1, raw2, −raw0).
struct DeviceSample {
    uint32_t time_us = 0;
    Eigen::Vector3d accel_g = Eigen::Vector3d(0, -1, 0);
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
    float temperature_K = 298.15f;
    std::array<uint8_t, 5> eventBytes{};  // bytes 58-62 of the report
};

inline std::array<float, 3> rawAxes(const Eigen::Vector3d& v) {
    return {static_cast<float>(-v.z()), static_cast<float>(-v.x()), static_cast<float>(v.y())};
}

inline reports::Report imuReport(const DeviceSample& s) {
    reports::ImuDefault fields;
    fields.t0 = s.time_us;
    fields.accel = rawAxes(s.accel_g);
    fields.gyro = rawAxes(s.gyro);
    fields.temperature = s.temperature_K;
    fields.eventBytes = s.eventBytes;
    return reports::imuDefault(fields);
}

class OrientationFixture : public DeviceFixture {
protected:
    std::shared_ptr<DeviceDriver> driver;
    EmulatedUsbBus::DeviceId id = 0;

    // The device, with `calibration` held by its IMU stream.
    void bringUpDevice(const OffsetValues& calibration = identityCalibration(), const DriverSpec& spec = {}) {
        driver = bringUp(spec, &id);
        storeInFlash(hid, id, calibration.buffer());
        ASSERT_TRUE(imu()->calibration());
        hid.clearCalls(id);
    }

    // The device with nothing in its flash: its IMU stream holds no calibration.
    void bringUpUncalibratedDevice(const DriverSpec& spec = {}) {
        driver = bringUp(spec, &id);
        ASSERT_FALSE(imu()->calibration());
        hid.clearCalls(id);
    }

    std::shared_ptr<ImuSensorImpl> imu() const {
        return std::static_pointer_cast<ImuSensorImpl>(driver->deviceImpl()->imuSensor());
    }
    std::shared_ptr<OrientationStreamImpl> orientation() const {
        return std::static_pointer_cast<OrientationStreamImpl>(driver->deviceImpl()->orientationStream());
    }
    std::shared_ptr<EventStreamImpl> events() const {
        return std::static_pointer_cast<EventStreamImpl>(driver->deviceImpl()->eventStream());
    }

    // One report taken by the reader thread, then the host clock moves on by `step_us`.
    void feed(const reports::Report& report, int64_t step_us = 5000) {
        hid.inject(id, report);
        ASSERT_TRUE(hid.waitReportsConsumed(id));
        clock.advance(step_us);
    }

    // Output reports of the IMU switch: the mode command (6-DoF output off sends IMU reports) and the
    // IMU-off report, since the calls were last cleared.
    int modeCommands() const { return static_cast<int>(writesStartingWith(id, {0x02, 0x19, 0x95}).size()); }
    int imuOffReports() const {
        int n = 0;
        for (const Bytes& w : hid.writes(id)) n += w == Bytes{0x02, 0xBD, 0xDF, 0x00} || w == report({0x02, 0xBD, 0xDF, 0x00});
        return n;
    }
};

}  // namespace wq::test
