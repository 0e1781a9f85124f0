// The eye-tracking streams: the eye cameras, the gaze stream and the iris stream.
#pragma once

#include <wq/eyetracking.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class EyetrackingCameraImpl : public EyetrackingCamera {
public:
    explicit EyetrackingCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~EyetrackingCameraImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const EyetrackingImage&)> callback) override;
    bool unregisterCallback(int id) override;

    // True when the device accepted the setting.
    bool setExposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) override;
    bool setLedBrighness(int eye, int index, int brightness) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class GazeDataImpl : public GazeStream {
public:
    explicit GazeDataImpl(std::shared_ptr<DeviceDriver> driver);
    ~GazeDataImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const WQ_ET_EYE_DATA_EX&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class IrisDataImpl : public IrisStream {
public:
    explicit IrisDataImpl(std::shared_ptr<DeviceDriver> driver);
    ~IrisDataImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const WQ_IRIS_DATA&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
