// Fixtures of the inertial tests: IMU samples, rotations about an axis in degrees, the up
// direction of a body rotation, and the console text the SLAM logger writes at a given level.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/impl/log/logger.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace inertial_test {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

inline ImuData sample(double t, const Eigen::Vector3d& gyro, const Eigen::Vector3d& accel) {
    ImuData s;
    s.time = t;
    s.gyro = gyro;
    s.accel = accel;
    return s;
}

inline Eigen::Matrix3d rotation_deg(double degrees, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(degrees * kDeg, axis.normalized()).toRotationMatrix();
}

// The body-frame up direction of a body-to-world rotation in the y-down world: Rᵀ·(0, −1, 0),
// what the accelerometer of a body at rest reads.
inline Eigen::Vector3d up_of(const Eigen::Matrix3d& R) { return R.transpose() * Eigen::Vector3d(0, -1, 0); }

inline double angle_between(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b));
}

using ConsoleLog = wq::test::SlamConsoleCapture;

}  // namespace inertial_test
