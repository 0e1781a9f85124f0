/*
 * Flattens a timed pose into seven numbers, recovering the rotation vector from the matrix's trace
 * (the angle) and its antisymmetric part (the axis).
 */
#include "slam/localisation/to_v7d.h"

#include "slam/core/rotation.h"

#include <algorithm>
#include <cmath>

Eigen::Matrix<double, 7, 1> to_v7d(const w::PoseT& pose) {
    const Eigen::Matrix3d& R = pose.R;
    // Rounding can push the cosine just past ±1, where acos would give NaN; the clamp prevents
    // that.
    const double c = std::clamp((R.trace() - 1.0) * 0.5, -1.0, 1.0);
    const double k = 0.5 / w::sinc(std::acos(c));
    Eigen::Matrix<double, 7, 1> v;
    v << pose.time, pose.t.x(), pose.t.y(), pose.t.z(), k * (R(2, 1) - R(1, 2)), k * (R(0, 2) - R(2, 0)),
        k * (R(1, 0) - R(0, 1));
    return v;
}
