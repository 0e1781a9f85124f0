// The folder a device object's IMU stream reads its calibration file from, unless the application
// sets another on the device.
#pragma once

#include <string>

namespace wq::detail {

// "/sdcard/" unless replaced.
std::string defaultCalibrationFolder();
// Replaces the default for device objects built from now on (tests point it at a scratch folder).
void setDefaultCalibrationFolder(std::string folder);

}  // namespace wq::detail
