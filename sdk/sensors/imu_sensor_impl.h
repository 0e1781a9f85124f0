// The device's IMU stream, with the IMU calibration it applies.
#pragma once

#include <wq/imu_sensor.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wq {

class DeviceDriver;

class ImuSensorImpl : public ImuSensor {
public:
    // `driver` is empty for a virtual device without driver.
    explicit ImuSensorImpl(std::shared_ptr<DeviceDriver> driver);
    ~ImuSensorImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Imu&)> callback) override;
    bool unregisterCallback(int id) override;

    // A copy: the HID reader applies the calibration while callers replace it.
    std::optional<ImuSensorCalibration> calibration();
    // Installs the calibration in memory.
    bool setCalibration(const ImuSensorCalibration& calibration);
    // Writes the calibration to the device's flash.
    bool writeCalibration(const ImuSensorCalibration& calibration);
    // An externally produced sample, delivered on the caller's thread.
    void pushImu(const Imu& imu, bool applyCalibration, bool convertTime);

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::string m_serialNumber;
    std::mutex m_calibrationMutex;
    std::optional<ImuSensorCalibration> m_imuCalibration;
};

}  // namespace wq
