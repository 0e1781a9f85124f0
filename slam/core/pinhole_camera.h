// A minimal distortion-free pinhole camera: projection, back-projection onto the plane z = 1 and a
// reprojection residual bounded by the image.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstdint>

namespace w {

// Focal lengths and principal point, in pixels.
struct PinholeCameraModel {
    Eigen::Vector2d f = Eigen::Vector2d::Zero();  // (f_x, f_y)
    Eigen::Vector2d c = Eigen::Vector2d::Zero();  // (c_x, c_y)

    // uv = (x/z·f_x + c_x, y/z·f_y + c_y), always written. True when u is finite; v is not tested,
    // and a point behind the camera (z < 0) projects like any other.
    bool project(const Eigen::Vector3d& p, Eigen::Vector2d& uv) const;
    // T: the camera pose (world ← camera); p: a world point.
    bool project(const fq::Transform_<double>& T, const Eigen::Vector3d& p, Eigen::Vector2d& uv) const;

    // ((u − c_x)/f_x, (v − c_y)/f_y, 1): a ray on the plane z = 1, not of unit length.
    Eigen::Vector3d raytrace(const Eigen::Vector2d& uv) const;
    void raytrace(const Eigen::Vector2d& uv, Eigen::Vector3d& ray) const;
};

struct PinholeCamera : PinholeCameraModel {
    std::int32_t width = 0;
    std::int32_t height = 0;

    // r = projection of the camera-frame point p minus the observation, when the projection is
    // finite and lies within [0, width − 1] × [0, height − 1] (bounds included). Otherwise false
    // and r is left as it was.
    bool residual(const Eigen::Vector2d& obs, const Eigen::Vector3d& p, Eigen::Vector2d& r) const;
};

}  // namespace w
