// Angles of the rotation tests: one degree in radians and the angle between two rotations, in
// radians and in degrees.
#pragma once

#include <Eigen/Geometry>

#include <cmath>

namespace wq::test {

constexpr double kDeg = M_PI / 180;

// The angle in radians of the rotation taking a to b.
inline double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(Eigen::Matrix3d(a.transpose() * b)).angle();
}

// The same angle in degrees.
inline double angle_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle() * 180.0 / M_PI;
}

}  // namespace wq::test
