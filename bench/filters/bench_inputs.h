// Inputs of the pose filter benchmarks: a turning, slightly shaking IMU sample (accelerometer in
// g, 30 °C) and a pose drifting along x while it rocks about y.
#pragma once

#include "slam/filters/pose_filter_inputs.h"

#include <Eigen/Geometry>

#include <cmath>

namespace wq::bench {

inline fq::pfil::Imu turningSample(double t) {
    fq::pfil::Imu s;
    s.t = t;
    s.gyro = Eigen::Vector3d(0.3 * std::sin(3 * t), -0.2, 0.5 * std::cos(2 * t));
    s.acc = Eigen::Vector3d(0.05 * std::sin(5 * t), -1, 0.02);
    s.temperature = 303.15;
    s.hasAcc = s.hasGyro = true;
    return s;
}

inline fq::pfil::Extero rockingPose(double t, double confidence) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.1 * std::sin(t), Eigen::Vector3d(0, 1, 0)).toRotationMatrix();
    return fq::pfil::Extero(t, fq::Transform_<double>(R, Eigen::Vector3d(0.01 * t, 0, 0)), confidence);
}

}  // namespace wq::bench
