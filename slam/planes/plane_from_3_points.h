// w::plane_from_3_points: the plane (n, d) through three points, n·x + d = 0 on the plane, with the
// unit normal along (b − a) × (c − a).
#pragma once

#include <Eigen/Core>

namespace w {

// n = (b − a) × (c − a), divided by its length when that length is positive (three collinear
// points keep the zero normal); d = −n·a. Returned as (n₀, n₁, n₂, d).
Eigen::Vector4d plane_from_3_points(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);

}  // namespace w
