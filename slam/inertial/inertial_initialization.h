// Inertial initialisation of a young visual map (gravity direction, first and last velocities, the
// map rotated to gravity and reduced to its first and last keyframes with their IMU increment),
// and the small reads of an IMU buffer it uses: interpolation, window mean, keyframe velocity.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

class Solution;
struct Config;

using ImuBuffer = boost::circular_buffer<ImuData>;

// Makes the map visual-inertial: gravity along world +y, only the former first and last keyframes
// left (both fixed, points refined), their velocities (in the rotated frame) and the increment
// between them. Every failure throws std::runtime_error before the map is changed: fewer than
// three keyframes, no IMU sample at or after the first keyframe ("Cannot get IMU"), keyframe times
// that do not increase where the velocity guesses divide by them, no sample before the first
// keyframe ("*Missing IMU, cannot integrate pose" logged, then "Cannot get IMU"), an increment that
// covers no time, a NaN whitened error during the estimation ("Cannot get IMU"), or the solver's
// lma::NAN_ERROR. Returns true. The configuration and the buffer are only read; the buffer's times
// must not decrease.
bool optimise_inertial(Solution& map, const Config& config, const ImuBuffer& imu);

// The IMU increment from start.time to t1 with the biases removed (gyroscope rad/s, accelerometer
// in g) and gravity magnitude g, each interval integrated with its starting sample (the first one
// interpolated at start.time). Without a sample before and two at or after start.time: ERROR
// "*Missing IMU, cannot integrate pose" and the empty increment. A buffer ending before t1 gives
// the increment up to its last sample (DEV line).
PreIntegratedIMU pre_integrate_pose(const ImuBuffer& imu, const w::PoseT& start, double t1,
                                    const Eigen::Vector3d& acc_bias, const Eigen::Vector3d& gyro_bias, double g);

// Refines v_first and R (gravity rotation: world gravity R·(0, g, 0)) against the increment from
// the first to the last keyframe and returns the last velocity. Needs three keyframes with
// increasing times (std::runtime_error otherwise, nothing changed); the errors of
// optimise_inertial's estimation. The solver report goes to one DEBUG message.
Eigen::Vector3d estimate_initial_velocity_rotation(const w::Poses& poses, const ImuBuffer& imu, double& g,
                                                  Eigen::Vector3d& v_first, Eigen::Matrix3d& R);

// Mean gyroscope and accelerometer vectors of the samples in [t − b, t + b), the half window b
// first clipped to the buffer, stamped t. A window end without a sample at or after it, or an empty
// buffer: one ERROR line and the default sample. A window holding no sample: zero vectors at t.
ImuData average_imu(const ImuBuffer& imu, double t, double b);

// The two samples around t interpolated at t; the default sample (time −1) at or before the first
// sample's time, after the last one, or for an empty buffer.
ImuData interpolate(const ImuBuffer& imu, double t);

// Mean of the finite-difference velocities into and out of keyframe i; std::out_of_range unless
// 1 ≤ i ≤ poses − 2.
Eigen::Vector3d velocity_at_indice(const w::Poses& poses, int i);
