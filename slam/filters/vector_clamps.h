// Per-component clamps of 3-vectors shared by the pose filters: to a symmetric scalar limit, to
// symmetric per-axis bounds, and the component-wise absolute value.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace fq::pfil {

// Each function changes v in place and returns a copy of the result. A component is first lowered
// to the upper bound, then raised to the lower one, so a NaN component stays NaN (neither
// comparison holds) and the result is never silently made finite.

// Every component into [−limit, limit].
inline Eigen::Vector3d clamp_vector3(Eigen::Vector3d& v, double limit) {
    for (int i = 0; i < 3; ++i) {
        if (v[i] > limit) v[i] = limit;
        if (v[i] < -limit) v[i] = -limit;
    }
    return v;
}

// Every component replaced by its absolute value.
inline Eigen::Vector3d abs_vector3(Eigen::Vector3d& v) {
    for (int i = 0; i < 3; ++i) v[i] = std::abs(v[i]);
    return v;
}

// Component i into [−bounds_i, bounds_i].
inline Eigen::Vector3d clamp_vector3_to_bounds(Eigen::Vector3d& v, const Eigen::Vector3d& bounds) {
    for (int i = 0; i < 3; ++i) {
        if (v[i] > bounds[i]) v[i] = bounds[i];
        if (v[i] < -bounds[i]) v[i] = -bounds[i];
    }
    return v;
}

}  // namespace fq::pfil
