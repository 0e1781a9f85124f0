// fq::Imu, the public IMU sample (accelerometer in g, gyroscope in rad/s, host time in seconds),
// for the core's includes, and its text printer.
#pragma once

#include "slam_api/include/fq/slam_types.h"

#include <iosfwd>

namespace fq {

// Three lines: "ts=    " time, "accel= " three values, "gyro=  " three values (no final line
// end), in the stream's current number format.
std::ostream& operator<<(std::ostream& os, const Imu& imu);

}  // namespace fq
