// Velocity smoothing: one damped least-squares step that pulls a pose's position towards where a
// velocity carries an earlier pose.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

// Moves p2.t towards p1.t + v·Δ (Δ = p2.time − p1.time) by one step damped by 0.001: it lands there
// up to a remainder of relative size 0.001·Δ²/(1 + 0.001·Δ²). Δ ≤ 0 changes nothing; a non-finite
// cost throws lma::NAN_ERROR. Only p2's translation changes.
void opt_smooth_velocity(const w::PoseT& p1, w::PoseT& p2, const Eigen::Vector3d& v);
