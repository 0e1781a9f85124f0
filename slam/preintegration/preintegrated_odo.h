// The wheel-odometry increment of one keyframe interval: relative rotation and translation of the
// odometry frame, interval length and the 6x6 covariance of (rotation, translation); its
// per-sample step and the propagation of a body pose by one odometry sample.
#pragma once

#include "slam/core/transform.h"
#include "slam/input/input_records.h"

#include <Eigen/Core>

// Default-built: an interval without pre-integration (dt = −1); a reset interval has dt = 0.
struct PreIntegratedOdo {
    Eigen::Matrix3d DR = Eigen::Matrix3d::Identity();
    Eigen::Vector3d Dt = Eigen::Vector3d::Zero();
    double dt = -1.0;
    // Unaligned, so the record stays 49 packed doubles.
    Eigen::Matrix<double, 6, 6, Eigen::DontAlign> Omega = Eigen::Matrix<double, 6, 6, Eigen::DontAlign>::Zero();

    // DR = I, Dt = 0, dt = 0, Omega = 0.
    void reset();
};

static_assert(sizeof(PreIntegratedOdo) == 49 * sizeof(double));

// Odometry frame: x lateral, y down, z forward. A sample gives ω = (0, −yaw rate, 0) and
// v = (velocity[1], 0, velocity[0]) in that frame. The extrinsic is the odometry frame's pose in
// the body frame.

// Adds one odometry interval of length dt with the sample's ω and v: DR, Dt, dt and Omega (yaw
// rate noise 3.045e-4 rad²/s, planar speed noise 1e-6 m²/s). Steps outside [1e-5, +∞), NaN
// included, leave the increment unchanged. The extrinsic is not used.
void motion_integration_update_with_odo_n_covar(PreIntegratedOdo& p, const fq::Transform_<double>& extrinsic,
                                                const OdoData& odo, double dt);

// The body pose moved by the sample over dt: R' = R·Exp(dt·R_e·ω), t' = t + R·t_e − R'·t_e +
// dt·R·R_e·v, time + dt. A non-finite dt returns the pose unchanged.
w::PoseT motion_update_with_odometry(const w::PoseT& pose, const fq::Transform_<double>& extrinsic,
                                     const OdoData& odo, const double& dt);
