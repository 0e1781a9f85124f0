// The wheel-odometry increment of one keyframe interval: relative rotation and translation of the
// odometry frame, interval length and the 6x6 covariance of (rotation, translation).
#pragma once

#include <Eigen/Core>

// Default-built: an interval without pre-integration (dt = −1); a reset interval has dt = 0.
struct PreIntegratedOdo {
    Eigen::Matrix3d DR = Eigen::Matrix3d::Identity();
    Eigen::Vector3d Dt = Eigen::Vector3d::Zero();
    double dt = -1.0;
    // Unaligned, so the record stays 49 packed doubles.
    Eigen::Matrix<double, 6, 6, Eigen::DontAlign> Omega = Eigen::Matrix<double, 6, 6, Eigen::DontAlign>::Zero();
};

static_assert(sizeof(PreIntegratedOdo) == 49 * sizeof(double));
