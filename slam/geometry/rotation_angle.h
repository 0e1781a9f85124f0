// Rotation vectors (axis times angle, radians) of rotation matrices, and the row-major array forms
// of the rotation-vector and quaternion conversions.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

namespace w {

// Angle from the trace (cosine clamped to [−1, 1]); sin θ/θ by its series below 0.00040283203125.
// There is no half-turn branch: the axis loses precision as the angle nears π.
Eigen::Vector3d rotation_to_angle(const Eigen::Matrix3d& R);
Eigen::Vector3d to_angle(const fq::Transform_<double>& pose);

}  // namespace w

// m: nine values, element (i, j) at 3i + j. The float form computes in double and narrows.
void rotation_to_angle(const double* m, double* angle);
void rotation_to_angle(const float* m, float* angle);
// q = (qx, qy, qz, qw), as w::rotation_to_quaternion.
void rotation_to_quaternion(const double* m, double* q);
void rotation_to_quaternion(const float* m, float* q);
