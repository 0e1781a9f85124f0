/*
 * Maps camera-frame points to pixels and pixels back to rays with the focal lengths and principal
 * point. The pose overload and the residual both go through the camera-frame projection, whose
 * bool result reports failure.
 */
#include "slam/core/pinhole_camera.h"

#include <cmath>

namespace w {

bool PinholeCameraModel::project(const Eigen::Vector3d& p, Eigen::Vector2d& uv) const {
    const double u = (p.x() / p.z()) * f.x() + c.x();
    const double v = (p.y() / p.z()) * f.y() + c.y();
    uv = Eigen::Vector2d(u, v);
    return std::isfinite(u);
}

bool PinholeCameraModel::project(const fq::Transform_<double>& T, const Eigen::Vector3d& p,
                                 Eigen::Vector2d& uv) const {
    // T takes camera to world, so its inverse, Rᵀ·(p − t), is applied first.
    return project(Eigen::Vector3d(T.R.transpose() * (p - T.t)), uv);
}

Eigen::Vector3d PinholeCameraModel::raytrace(const Eigen::Vector2d& uv) const {
    return Eigen::Vector3d((uv.x() - c.x()) / f.x(), (uv.y() - c.y()) / f.y(), 1.0);
}

void PinholeCameraModel::raytrace(const Eigen::Vector2d& uv, Eigen::Vector3d& ray) const { ray = raytrace(uv); }

bool PinholeCamera::residual(const Eigen::Vector2d& obs, const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
    Eigen::Vector2d uv;
    if (!project(p, uv)) return false;
    // The last pixel index in double, so that no width reaches an integer overflow.
    const double u_max = static_cast<double>(width) - 1.0;
    const double v_max = static_cast<double>(height) - 1.0;
    // A width of 640 accepts u up to 639.0; the default size 0 gives a bound of -1 and rejects
    // every projection.
    if (uv.x() < 0 || uv.x() > u_max || uv.y() < 0 || uv.y() > v_max) return false;
    r = uv - obs;
    return true;
}

}  // namespace w
