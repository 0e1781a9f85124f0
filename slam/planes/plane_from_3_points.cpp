/*
 * Crosses the two edges leaving a, so swapping b and c negates all four values of the plane.
 */
#include "slam/planes/plane_from_3_points.h"

#include <Eigen/Geometry>

namespace w {

Eigen::Vector4d plane_from_3_points(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
    Eigen::Vector3d n = (b - a).cross(c - a);
    const double length = n.norm();
    if (length > 0.0) n /= length;
    Eigen::Vector4d plane;
    plane << n, -n.dot(a);
    return plane;
}

}  // namespace w
