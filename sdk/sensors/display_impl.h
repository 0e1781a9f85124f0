// The head-mounted display of a headset, with its calibration.
#pragma once

#include <wq/calibration.h>
#include <wq/display.h>

#include <memory>
#include <mutex>
#include <vector>

namespace wq {

class DeviceDriver;

class DisplayImpl : public Display {
public:
    explicit DisplayImpl(std::shared_ptr<DeviceDriver> driver);
    ~DisplayImpl() override;

    // Installs the calibration in memory.
    bool setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes it to the device.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::mutex m_mutex;
    std::vector<CalibrationEx> m_calibrations;
};

}  // namespace wq
