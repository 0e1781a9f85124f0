// to_v7d: the seven-value form of a timestamped pose (time, translation, rotation vector) used by
// the localisation logs and filters.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

// (time, tx, ty, tz, rotation vector). The angle comes from the trace, so precision drops near π
// where sin θ vanishes.
Eigen::Matrix<double, 7, 1> to_v7d(const w::PoseT& pose);
