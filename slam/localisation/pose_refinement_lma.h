// Single-precision Levenberg-Marquardt refinements of one body pose against a frame's 2-D/3-D
// matches on the generic solver: robust reprojections alone, with a velocity-and-rotation prior,
// or with an IMU pre-integration prior.
#pragma once

#include "slam/config/localization_config.h"
#include "slam/core/transform.h"
#include "slam/localisation/mini_base.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Core>

// Robust factors k of the reprojections (robust scale = median + k·MAD of the absolute residual
// components at the starting pose, fixed for the solve).
inline constexpr float kLmaRobustFactor = 3.0f;   // robuste_compute_pose_lma and _lma3
inline constexpr float kLma2RobustFactor = 3.75f;  // robuste_compute_pose_lma2

// Name of the process-wide timing statistic of the refinements.
inline constexpr const char* kLmaComputePoseTimer = "LMA COMPUTE POSE";

// All three: damping 0.001, at most nb_lm_iteration_compute_pose iterations, RMS ratio 0.9999,
// minimum damping 1e-16, dense LDLT in float. One robust ReprojectionPose per match, range by
// range. Only the pose's rotation and translation change, always rounded to single precision
// (also when nothing is solved); its time is kept. Every call leaves timing display off.
// Errors, nothing written: check_mini_base(base, MiniBaseUse::Refinement)'s exceptions, and
// lma::NAN_ERROR when a cost is not finite.

// Robust reprojections alone; the iteration report goes to standard error.
void robuste_compute_pose_lma(const MiniBase& base, w::PoseT& pose, LocalizationConfig config);

// Plus one ErrorVelocity of weight 20 after the reprojections: the pose should sit at
// previous + velocity·(pose.time − previous.time) with the rotation expected_rotation; it is left
// out when the pose's time is not after the previous one's. The iteration report goes to
// standard error.
void robuste_compute_pose_lma2(const MiniBase& base, w::PoseT& pose, const w::PoseT& previous_pose,
                               const Eigen::Vector3d& velocity, const Eigen::Matrix3d& expected_rotation,
                               LocalizationConfig config);

// Plus one ErrorPreInt before the reprojections: the increment from the previous state (pose and
// velocity) to the current one (the refined pose at its time, current_velocity), gravity
// gravity_force along +y. No iteration report.
void robuste_compute_pose_lma3(const MiniBase& base, const PreIntegratedIMU& preintegration, w::PoseT& pose,
                               const w::PoseT& previous_pose, const Velocity& current_velocity,
                               const Velocity& previous_velocity, LocalizationConfig config);
