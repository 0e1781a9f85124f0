// The device's SLAM object: the pose stream of SLAM on the device, mixed host mapping or device
// poses fused on the host.
#pragma once

#include <wq/slam.h>

#include <array>
#include <functional>
#include <memory>

namespace wq {

class DeviceDriver;

class SlamImpl : public SlamEx, public std::enable_shared_from_this<SlamImpl> {
public:
    SlamImpl(std::shared_ptr<DeviceDriver> driver, Slam::Mode mode);
    ~SlamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterCallback(int id) override;

    Mode mode() const override;
    bool reset() override;
    // Whether a back-end runs and keeps the device's IMU reports flowing.
    bool running() const;

    // The options a device description sets, in the order of their setters: online loop
    // closure, surface reconstruction, planes, instant reconstruction, instant planes,
    // texturing, fisheyes for depth, fisheye texturing.
    std::array<bool, 8> descriptionOptions() const;

private:
    std::shared_ptr<DeviceDriver> m_driver;
    Mode m_mode;
};

}  // namespace wq
