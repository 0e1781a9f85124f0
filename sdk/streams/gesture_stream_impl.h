// The gesture stream: hand gestures and keypoints recognised on the device.
#pragma once

#include <wq/gesture_stream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class GestureStreamImpl : public GestureStream {
public:
    explicit GestureStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~GestureStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const GestureData&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
