// The Eigen forms of the hand-lifting geometry: 3-vectors and row-major 3 × 3 matrices to and from
// Eigen's types. Header only, apart from wq/hand_lifting.h so that the SDK needs no Eigen.
#pragma once

#include <Eigen/Core>

#include <array>

namespace wq {

inline Eigen::Vector3d toEigen(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

// Row r of the matrix holds elements 3r to 3r + 2 (the order of Attitude::rotation).
inline Eigen::Matrix3d toEigen(const std::array<double, 9>& m) {
    Eigen::Matrix3d matrix;
    matrix << m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8];
    return matrix;
}

inline std::array<double, 3> toXv(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace wq
