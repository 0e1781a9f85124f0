// Inertially constrained refinement of the current and the previous body pose over a sliding
// window of three poses (InertialMachin): reprojections of both frames' matches and IMU residuals
// at the middle poses, with its "loc_before_"/"loc_after_" diagnostic files.
#pragma once

#include "slam/config/config.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/localisation/mini_base.h"

#include <Eigen/Core>

// The window, owned by the caller and used by one thread at a time. P0 (t0) and P1 (t1) are held
// fixed, P2 is the previous frame's pose at t2, P3 the working slot of the current pose. A time
// of 0 or less marks an empty slot. The default is an empty window: identity poses, zero times,
// no matches, a default sample, zero velocity.
struct InertialMachin {
    fq::Transform_<float> P0, P1, P2, P3;
    double t0 = 0.0;
    double t1 = 0.0;
    double t2 = 0.0;
    MiniBase previous_matches;  // the matches of the frame at t2
    ImuData previous_imu;       // the sample stored at the last commit, taken at t1 since then
    Eigen::Vector3f velocity = Eigen::Vector3f::Zero();  // stored at commit, not read here
};

// Refines the current pose (in: initial guess, time t3; out: rotation and translation at single
// precision, time kept) jointly with P2, written with time t2 into previous_pose. Registered:
// - with commit, every match of base on P3 and every stored previous match on P2 whose squared
//   reprojection error before the solve is below 2.0 (plain, no robust weight);
// - when 0 < t1 < t2 < t3, LastChanceError(P1; P2, P3) on the bias-corrected imu sample, and,
//   when also t0 < t1 and the stored sample's time equals t1, LastChanceError0(P0, P1; P2) on
//   the bias-corrected stored sample.
// Damping 0.001, at most nb_lm_iteration_compute_pose iterations, dense LDLT in float; the
// rotations are re-orthonormalised and always written back. With commit the window advances:
// P0 ← P1, P1 ← refined P2, P2 ← refined P3, the matches, the sample and the velocity stored,
// times shifted; without it only P3 changes. When t2 > 0 a row goes to each diagnostic file
// (config.output_prefix + "loc_before_"/"loc_after_" + (config.output_index + 1) + ".txt", names
// fixed by the first row of the process). Every call prints the " weight = " line on standard
// output and leaves timing display off. unused is not read.
// Errors, pose, previous_pose and window untouched: std::out_of_range for a range of base or of
// the stored matches naming a camera beyond base's rig or leaving its lists, unequal lists;
// std::invalid_argument for a rig model without pose derivatives; lma::NAN_ERROR for a
// non-finite cost.
void robuste_compute_pose_lma_2(InertialMachin& window, const MiniBase& base, w::PoseT& pose,
                                w::PoseT& previous_pose, const Eigen::Vector3d& velocity, const ImuData& imu,
                                const Eigen::Vector3d& acc_bias, const Eigen::Vector3d& gyro_bias, double gravity,
                                Config config, bool unused, bool commit);

// The header line of both diagnostic files.
inline constexpr const char* kInertialDiagnosticsHeader =
    "ts1,ts2,p1norm,p2norm,imu_anorm,imu_gnorm,imu_banorm,imu_bgnorm,vel1norm,slam_accel,slam_gyro,reproj,"
    "accel_error,gyro_error,vel_error";
