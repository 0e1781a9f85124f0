// The device's 3-DoF orientation stream, computed on the host from the IMU samples.
#pragma once

#include <wq/orientation_stream.h>

#include <functional>
#include <memory>
#include <string>

namespace wq {

class DeviceDriver;

class OrientationStreamImpl : public OrientationStream {
public:
    explicit OrientationStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~OrientationStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Orientation&)> callback) override;
    bool unregisterCallback(int id) override;

    // Whether the stream keeps the device's IMU reports flowing.
    bool running() const;

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::string m_serialNumber;
};

}  // namespace wq
