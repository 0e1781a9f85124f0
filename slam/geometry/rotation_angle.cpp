/*
 * Turns rotation matrices into rotation vectors, taking the angle from the trace and the axis from
 * the antisymmetric part. The array forms copy into an Eigen matrix and use the same code; the
 * quaternion forms just forward.
 */
#include "slam/geometry/rotation_angle.h"

#include "slam/core/rotation.h"

#include <algorithm>
#include <cmath>

namespace w {

Eigen::Vector3d rotation_to_angle(const Eigen::Matrix3d& R) {
    // Rounding can push the cosine just past 1, where acos returns NaN.
    const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(c);
    // At the identity sin θ/θ would be 0/0; the series gives 1.
    const double f = std::abs(theta) >= 0.00040283203125 ? std::sin(theta) / theta : 1.0 - theta * theta / 6.0;
    // R − Rᵀ holds 2·sin θ·axis, so k is θ/(2·sin θ). A quarter turn about z has trace 1, θ = π/2
    // and k = π/4; R(1, 0) − R(0, 1) = 2 then gives z = π/2.
    const double k = 0.5 / f;
    return Eigen::Vector3d(k * (R(2, 1) - R(1, 2)), k * (R(0, 2) - R(2, 0)), k * (R(1, 0) - R(0, 1)));
}

Eigen::Vector3d to_angle(const fq::Transform_<double>& pose) { return rotation_to_angle(pose.R); }

}  // namespace w

namespace {

template <typename T>
void rotation_to_angle_rows(const T* m, T* angle) {
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R(i, j) = double(m[3 * i + j]);
    const Eigen::Vector3d a = w::rotation_to_angle(R);
    for (int i = 0; i < 3; ++i) angle[i] = T(a[i]);
}

}  // namespace

void rotation_to_angle(const double* m, double* angle) { rotation_to_angle_rows(m, angle); }
void rotation_to_angle(const float* m, float* angle) { rotation_to_angle_rows(m, angle); }
void rotation_to_quaternion(const double* m, double* q) { w::rotation_to_quaternion(m, q); }
void rotation_to_quaternion(const float* m, float* q) { w::rotation_to_quaternion(m, q); }
