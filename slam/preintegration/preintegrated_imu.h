// IMU pre-integration increment of one interval (rotation, position, velocity and time increments
// in the start body frame, with their 9x9 covariance), its per-sample step and the propagation of
// a timestamped pose by one IMU sample.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <iosfwd>

// The increment is a w::PoseT: R = ΔR, t = Δp, time = Δt. Ω orders rotation, velocity, position.
struct PreIntegratedIMU : w::PoseT {
    Eigen::Vector3d Dv = Eigen::Vector3d::Zero();
    Eigen::Matrix<double, 9, 9> Omega = Eigen::Matrix<double, 9, 9>::Zero();

    PreIntegratedIMU() { reset(); }
    PreIntegratedIMU(const PreIntegratedIMU&) = default;
    PreIntegratedIMU& operator=(const PreIntegratedIMU&) = default;

    // ΔR = I; Δp, Δt, Δv and Ω zero.
    void reset();
};

static_assert(sizeof(PreIntegratedIMU) == 97 * sizeof(double));

// "dt = " Δt, "DR = " ΔR, "Dt = " Δp, "Dv = " Δv and "Omega = " Ω; no line break after Ω.
std::ostream& operator<<(std::ostream& os, const PreIntegratedIMU& p);

// Adds one IMU interval: ω the bias-free gyroscope sample (rad/s), f the bias-free accelerometer
// sample (units of standard gravity), g the gravity vector (only |g| is used), δt the time since
// the previous sample. Steps outside [1e-5, +∞), NaN included, leave the increment unchanged.
void motion_integration_update_with_imu_n_covar(PreIntegratedIMU& p, const Eigen::Vector3d& w,
                                                const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt);

// The same step on raw column-major arrays; Ω is propagated block-wise and stays symmetric bit for bit.
template <typename T>
void motion_integration_update_with_imu_n_covar_no_eigen(T* DR, T* Dp, w::PoseT& increment, T* Dv, T* Omega,
                                                         const T* w, const T* f, const T* g, T dt);
extern template void motion_integration_update_with_imu_n_covar_no_eigen<double>(double*, double*, w::PoseT&,
                                                                                 double*, double*, const double*,
                                                                                 const double*, const double*, double);

// The part of one step that depends on the sample alone (ω, f, |g|, δt) and not on the increment:
// the rotation increment δR = Exp(ω δt), the gyroscope noise block of Ω and a·δt. Made once, it
// steps every increment fed the same sample, with the bits of the step above.
template <typename T>
struct ImuIntervalTerms {
    bool accepted;  // δt in [1e-5, +∞): otherwise a step changes nothing
    T dt;
    T ad[3];   // a·δt, a = |g|·f (m/s²)
    T dR[9];   // column-major
    T N00[9];  // gyroscope noise: (δt·Jr(φ))·(δt·Jr(φ))ᵀ·noise / δt
};
template <typename T>
ImuIntervalTerms<T> imu_interval_terms(const T* w, const T* f, const T* g, T dt);
template <typename T>
void apply_imu_interval_no_eigen(T* DR, T* Dp, w::PoseT& increment, T* Dv, T* Omega,
                                 const ImuIntervalTerms<T>& terms);
extern template ImuIntervalTerms<double> imu_interval_terms<double>(const double*, const double*, const double*,
                                                                   double);
extern template void apply_imu_interval_no_eigen<double>(double*, double*, w::PoseT&, double*, double*,
                                                         const ImuIntervalTerms<double>&);
ImuIntervalTerms<double> imu_interval_terms(const Eigen::Vector3d& w, const Eigen::Vector3d& f,
                                            const Eigen::Vector3d& g, double dt);
// Steps the increment by the interval: motion_integration_update_with_imu_n_covar with the terms made once.
void apply_imu_interval(PreIntegratedIMU& p, const ImuIntervalTerms<double>& terms);

// The terms of an interval by the midpoint rule, from the bias-free samples at its start (ω₀, f₀)
// and at its end (ω₁, f₁): the rotation turns by the mean rate ½(ω₀ + ω₁), and the acceleration is
// the mean of the two samples, each in the frame it was read in, ½(f₀ + δR·f₁). Holding the start
// sample over the interval instead misses ½·δω·δt of rotation and of velocity per step, an error
// that grows with the interval's length and the motion's jerk. The covariance step is the same.
ImuIntervalTerms<double> imu_midpoint_interval_terms(const Eigen::Vector3d& w0, const Eigen::Vector3d& w1,
                                                     const Eigen::Vector3d& f0, const Eigen::Vector3d& f1,
                                                     const Eigen::Vector3d& g, double dt);

// The same step with full 9x9 matrix products (reference form, not used by the library).
void motion_integration_update_with_imu_n_covar_eigen(PreIntegratedIMU& p, const Eigen::Vector3d& w,
                                                      const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt);

// Propagates a pose and its world velocity by one IMU interval. With translate false only the
// rotation and the time move. No minimum step: callers bound the interval.
void motion_update_pose_with_imu(w::PoseT& pose, Eigen::Vector3d& v, const Eigen::Vector3d& w,
                                 const Eigen::Vector3d& f, const Eigen::Vector3d& g, double dt, bool translate);

// p ← p + ½·g·δt² + δt·v + ½·R·a·δt².
void motion_update_pose_translation(Eigen::Vector3d& p, const Eigen::Vector3d& v, const Eigen::Vector3d& g,
                                    const Eigen::Matrix3d& R, Eigen::Vector3d a, double dt);
// v ← v + δt·g + δt·R·a.
void motion_update_velocity_translation(Eigen::Vector3d& v, const Eigen::Vector3d& g, const Eigen::Matrix3d& R,
                                        const Eigen::Vector3d& a, double dt);
