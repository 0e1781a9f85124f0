// The thermal camera, microphone and speaker of the public interface: constructible on a driver,
// every operation throws std::runtime_error "<signature>: Not implementd yet." (the thermal
// camera's Camera operations keep the Camera defaults). The device object never creates them.
#pragma once

#include <wq/audio.h>
#include <wq/thermal_camera.h>

#include <functional>
#include <memory>
#include <string>

namespace wq {

class DeviceDriver;

class ThermalCameraImpl : public ThermalCamera {
public:
    explicit ThermalCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~ThermalCameraImpl() override;

    bool setMode(Mode mode) override;
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const ThermalImage&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class MicStreamImpl : public MicStream {
public:
    explicit MicStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~MicStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const MicData&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class SpeakerImpl : public Speaker {
public:
    explicit SpeakerImpl(std::shared_ptr<DeviceDriver> driver);
    ~SpeakerImpl() override;

    bool enable() override;
    bool disable() override;
    int send(const std::uint8_t* data, int size) override;
    bool play(const std::uint8_t* data, int size) override;
    bool play(const std::string& file) override;
    bool isPlaying() override;
    int registerPlayEndCallback(std::function<void()> callback) override;
    bool unregisterPlayEndCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
