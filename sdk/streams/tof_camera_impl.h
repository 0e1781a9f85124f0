// The ToF camera stream, with the ToF calibration and the sensor settings the device restores
// after a replug.
#pragma once

#include <wq/tof_camera.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wq {

class DeviceDriver;

class TofCameraImpl : public TofCamera {
public:
    explicit TofCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~TofCameraImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const DepthImage&)> callback) override;
    bool unregisterCallback(int id) override;

    // Installs the calibration in memory.
    void setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes it to the device.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);

    // True while the application has the stream started.
    bool getStarted() const;
    // Sony when the device object reports ToF vendor 1; asked each time.
    Manufacturer getManufacturer();
    // -1 while no Sony work mode was set.
    int getSonytoflibMode() const;
    // The stored resolution, else the sensor family's: 0 for Sony, 2 otherwise.
    Resolution getResolution();
    Framerate getFramerate() const;
    bool getEnableir() const;
    // Send the Sony configuration and the IR switch to the device again.
    bool setSonyTofSetting(SonyTofLibMode libMode, Resolution resolution, Framerate framerate);
    bool enableTofIr(bool enable);

private:
    std::shared_ptr<DeviceDriver> m_driver;
    mutable std::mutex m_mutex;
    std::vector<CalibrationEx> m_calibrations;
    int m_sonytoflibMode = -1;
    int m_resolution = -1;
    int m_framerate = 0;
    int m_manufacturer = -1;
    bool m_started = false;
    bool m_enableIr = false;
};

}  // namespace wq
