// Keyframe poses of a gravity-aligned map (world y along gravity) moved in position and yaw only:
// the block type, the rotation about world y and the yaw of a rotation.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace fq {

// A keyframe pose moved by its position t and a rotation ψ about the world y axis, R = R_y(ψ)·R₀
// with R₀ its rotation before the solve, so the roll and pitch that gravity makes observable stay
// as they were. Block (t, ψ), incremented additively.
using PositionYaw = Eigen::Vector4d;

// The rotation by ψ about the world y axis.
inline Eigen::Matrix3d yaw_rotation(double psi) {
    const double c = std::cos(psi), s = std::sin(psi);
    Eigen::Matrix3d R;
    R << c, 0.0, s, 0.0, 1.0, 0.0, -s, 0.0, c;
    return R;
}

// Yaw of the pure rotation about world y nearest to R (its twist about y), in (−π, π].
inline double yaw_about_gravity(const Eigen::Matrix3d& R) { return std::atan2(R(0, 2) - R(2, 0), R(0, 0) + R(2, 2)); }

}  // namespace fq
