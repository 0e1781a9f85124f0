// The object detection streams of the device's neural network and of the RKNN3588 detector.
#pragma once

#include <wq/object_detector.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class ObjectDetectorImpl : public ObjectDetector {
public:
    explicit ObjectDetectorImpl(std::shared_ptr<DeviceDriver> driver);
    ~ObjectDetectorImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<Object>&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class ObjectDetectorRKNN3588Impl : public ObjectDetectorRKNN3588 {
public:
    explicit ObjectDetectorRKNN3588Impl(std::shared_ptr<DeviceDriver> driver);
    ~ObjectDetectorRKNN3588Impl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<Det2dObject>&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
