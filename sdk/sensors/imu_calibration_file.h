// The IMU calibration file "imu_calib.json": one JSON object in the offset form (biases,
// temperature, two matrices) or the extended form ("version": 1 and the raw structure's fields).
#pragma once

#include <wq/imu_sensor.h>

#include <string>

namespace wq::detail {

inline constexpr const char* kImuCalibrationFileName = "imu_calib.json";

// Reads directory + "imu_calib.json" (the directory text ends with its separator). On success
// `calibration` receives the file's calibration; on any failure (logged) it is unchanged.
bool readImuCalibrationFile(ImuSensorCalibration& calibration, const std::string& directory);

// Writes the calibration as compact JSON, members in the form's fixed order. Throws
// std::runtime_error for an undefined calibration. A model that is neither 112 nor 132 bytes, or
// holds a value that is not finite, is refused before the file is opened (the old file stays).
bool writeImuCalibrationFile(const ImuSensorCalibration& calibration, const std::string& directory);

}  // namespace wq::detail
