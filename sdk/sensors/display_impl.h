// The head-mounted display of a headset: on, off, brightness, and the two eyes' calibration in
// the device's flash (on the virtual device in "display_calib.json" of the device object's
// calibration folder).
#pragma once

#include <wq/calibration.h>
#include <wq/display.h>

#include "transport/hid/include/calibration.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq {

class DeviceDriver;

// The two eyes of a device's stereo PDM record as calibration entries (left, then right), each
// with one PDM model and its camera model. A width or height is truncated to int; one that is not
// finite or lies outside the int range becomes 0.
void stereoCalibrationConvert(const FqSlam::stereo_pdm_calibration& pdm, std::vector<CalibrationEx>& calibrations);

// m_mutex guards both lists and serialises the first read; the references calibration() and
// calibrationEx() return stay valid while the object lives, and their content changes only
// through setCalibration and the first read, which one thread should make.
class DisplayImpl : public DisplayEx {
public:
    explicit DisplayImpl(std::shared_ptr<DeviceDriver> driver);

    const std::vector<Calibration>& calibration() override;
    bool open() override;
    bool close() override;
    bool setBrightnessLevel(int level) override;
    const std::vector<CalibrationEx>& calibrationEx() override;
    std::vector<std::shared_ptr<CameraModel>> camerasModel() override;

    // Installs the calibration in memory; nothing is sent.
    bool setCalibration(const std::vector<CalibrationEx>& calibrations);
    // Writes it to the device's flash (read back to confirm) or to the virtual device's file; the
    // calibration held is not changed. Refused before anything is sent or opened: an empty list,
    // an eye without PDM model.
    bool writeCalibration(const std::vector<CalibrationEx>& calibrations);

    ~DisplayImpl() override;

private:
    bool isVirtual() const;
    std::string calibrationFilePath() const;
    bool sendCommand(const std::vector<unsigned char>& command);
    // With m_mutex held.
    void readOnFirstUse();
    bool readCalibration();
    bool writeToFlash(const std::vector<CalibrationEx>& calibrations);
    bool writeToFile(const std::vector<CalibrationEx>& calibrations);

    std::shared_ptr<DeviceDriver> m_driver;
    std::mutex m_mutex;
    std::vector<CalibrationEx> m_calibrationsEx;
    std::vector<Calibration> m_calibrations;
    std::string m_calibrationTemplate;
};

}  // namespace wq
