// The IMU stream of the hand controllers, whose reports arrive over the headset's HID channel.
#pragma once

#include <wq/imu_sensor.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class HandleImuSensorImpl : public HandleImuSensor {
public:
    explicit HandleImuSensorImpl(std::shared_ptr<DeviceDriver> driver);
    ~HandleImuSensorImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const HandleImu&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
