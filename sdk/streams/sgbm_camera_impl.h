// The stereo depth stream computed on the device.
#pragma once

#include <wq/sgbm_camera.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class SgbmCameraImpl : public SgbmCamera {
public:
    SgbmCameraImpl(std::shared_ptr<DeviceDriver> driver, SgbmCamera::Mode mode);
    ~SgbmCameraImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const SgbmImage&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
    SgbmCamera::Mode m_mode;
};

}  // namespace wq
