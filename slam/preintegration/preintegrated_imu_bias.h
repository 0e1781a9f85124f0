// Bias-aware IMU pre-integration increment: the increment and its covariance with the first-order
// sensitivities of the rotation, velocity and position increments to the gyroscope and
// accelerometer biases, and its per-sample step.
#pragma once

#include "slam/preintegration/blocks.h"

#include <Eigen/Core>

#include <iosfwd>

// DR, Dt and dt have the layout of a w::PoseT; the first five members are those of PreIntegratedIMU.
// Default-built: an interval without pre-integration (dt = −1); reset gives the empty increment.
struct PreIntegratedIMUnBias {
    Eigen::Matrix3d DR = Eigen::Matrix3d::Identity();
    Eigen::Vector3d Dt = Eigen::Vector3d::Zero();
    double dt = -1.0;
    Eigen::Vector3d Dv = Eigen::Vector3d::Zero();
    Eigen::Matrix<double, 9, 9> Omega = Eigen::Matrix<double, 9, 9>::Zero();
    Eigen::Matrix3d dDR_dbg = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d dDt_dba = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d dDt_dbg = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d dDv_dba = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d dDv_dbg = Eigen::Matrix3d::Zero();

    // DR = I, everything else zero (dt included).
    void reset();
};

static_assert(sizeof(PreIntegratedIMUnBias) == 142 * sizeof(double));

// Seven lines: "dt = " dt, "DR = " and its three rows, "Dt = " Dt, "Dv = " Dv; Ω and the
// Jacobians are not printed.
std::ostream& operator<<(std::ostream& os, const PreIntegratedIMUnBias& p);

// Adds one IMU interval: w the raw gyroscope reading (rad/s), a the raw accelerometer reading
// (units of standard gravity), bg and ba the current bias estimates, g the gravity vector (only
// |g| is used), step the time since the previous sample. Steps outside [1e-5, +∞), NaN
// included, leave the increment unchanged.
void motion_integration_update_with_imu_bias_n_covar(PreIntegratedIMUnBias& p, const Eigen::Vector3d& w,
                                                     const Eigen::Vector3d& a, const Bias3d& bg, const Bias3d& ba,
                                                     const Eigen::Vector3d& g, double step);

// The same step by the midpoint rule between the samples at its two ends (w0, a0 and w1, a1): the
// rotation by the mean rate, and the mean of the two ends' bias-corrected specific forces, the
// end's turned into the step's start frame: the plain mapping increment's rule. The held start
// sample errs at first order in the step, as the force turns with the body, and the window reads
// that error as bias. With |g| zero the start sample is held.
void motion_integration_update_with_imu_bias_midpoint(PreIntegratedIMUnBias& p, const Eigen::Vector3d& w0,
                                                      const Eigen::Vector3d& w1, const Eigen::Vector3d& a0,
                                                      const Eigen::Vector3d& a1, const Bias3d& bg, const Bias3d& ba,
                                                      const Eigen::Vector3d& g, double step);
