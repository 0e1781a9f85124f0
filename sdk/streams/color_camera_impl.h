// The colour camera stream, with the colour camera calibration.
#pragma once

#include <wq/color_camera.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wq {

class DeviceDriver;

class ColorCameraImpl : public ColorCamera, public std::enable_shared_from_this<ColorCameraImpl> {
public:
    explicit ColorCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~ColorCameraImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const ColorImage&)> callback) override;
    bool unregisterCallback(int id) override;

    // Replaces the calibration list.
    void setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes the colour calibration to the device.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::mutex m_mutex;
    std::vector<CalibrationEx> m_calibrations;
};

}  // namespace wq
