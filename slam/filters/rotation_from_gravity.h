// rotation_from_gravity: the body-to-world rotation that a measured specific force fixes up to
// the heading, in a world whose gravity acts along +y.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

namespace fq::pfil {

// With n the direction of f − o (the measured specific force less the accelerometer offset), the
// matrix of rows u × w, u, w, where u = −n and w the unit part of e_z normal to n. It maps n onto
// −e_y (upwards) and puts the body z axis in the world y–z half-plane with a non-negative z.
// Rows that cannot be normalised (f − o zero, or along the body z axis) stay unnormalised: zero.
inline Eigen::Matrix3d rotation_from_gravity(const Eigen::Vector3d& f, const Eigen::Vector3d& o) {
    const Eigen::Vector3d d = f - o;
    const double dd = d.squaredNorm();
    const Eigen::Vector3d n = dd > 0 ? Eigen::Vector3d(d / std::sqrt(dd)) : d;
    const Eigen::Vector3d u = -n;
    Eigen::Vector3d w = Eigen::Vector3d::UnitZ() - n.z() * n;
    const double ww = w.squaredNorm();
    if (ww > 0) w /= std::sqrt(ww);
    Eigen::Matrix3d R;
    R.row(0) = u.cross(w).transpose();
    R.row(1) = u.transpose();
    R.row(2) = w.transpose();
    return R;
}

}  // namespace fq::pfil
