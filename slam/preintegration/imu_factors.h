// Inertial factors of the least-squares solver: the relative motion two keyframe states predict,
// its whitened 9-dimensional error against an IMU increment, and the residual functors over both
// keyframes or one, with analytic Jacobians.
#pragma once

#include "slam/core/transform.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"

#include <Eigen/Core>

#include <utility>

using Vector9d = Eigen::Matrix<double, 9, 1>;
using Matrix96d = Eigen::Matrix<double, 9, 6>;
using Matrix93d = Eigen::Matrix<double, 9, 3>;

// The increments the states of keyframes i and j imply over dt, in the body frame of i:
// (ΔR̂ = RᵢᵀRⱼ, Δp̂ = Rᵢᵀ(pⱼ − pᵢ − vᵢdt − ½g·dt²)) and Δv̂ = Rᵢᵀ(vⱼ − vᵢ − g·dt).
std::pair<fq::Transform_<double>, Velocity> prediction_preintegration(const fq::Transform_<double>& Ti,
                                                                      const Velocity& vi,
                                                                      const fq::Transform_<double>& Tj,
                                                                      const Velocity& vj, const Eigen::Vector3d& g,
                                                                      double dt);

// Predicted minus measured (rotation, velocity, position), whitened by Ω^(−1/2). When the
// whitening's first entry is NaN the unwhitened error comes back with a NaN first entry.
Vector9d relative_preintegrated_imu_motion_error(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                 const fq::Transform_<double>& Tj, const Velocity& vj,
                                                 const Eigen::Vector3d& g, const PreIntegratedIMU& preint);

namespace preint_detail {

// Ω^(−1/2) from a symmetric eigen-decomposition, and whether Ω can be whitened: every eigenvalue
// finite and the smallest above 9·2⁻⁵² times the largest.
struct Whitening {
    Eigen::Matrix<double, 9, 9> W;
    bool valid;
};
Whitening whitening(const Eigen::Matrix<double, 9, 9>& Omega);

// r ← weight·W·e when Ω can be whitened and the result is finite; otherwise nine zeros and false.
bool whitened_residual(const Whitening& s, const Vector9d& e, double weight, Vector9d& r);

// Ω^(−1/2) as the eigen solver gives it, also for Ω that cannot be whitened.
Eigen::Matrix<double, 9, 9> inverse_sqrt(const Eigen::Matrix<double, 9, 9>& Omega);

// What the Jacobians of every inertial factor start from: L = weight·Ω^(−1/2), the rotation error
// Log(measuredᵀ·ΔR̂) and the prediction over the functor's dt.
struct JacobianParts {
    Eigen::Matrix<double, 9, 9> L;
    Eigen::Vector3d rR;
    fq::Transform_<double> T;
    Velocity v;
};
JacobianParts jacobian_parts(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                             const Velocity& vj, const Eigen::Vector3d& g, const Eigen::Matrix3d& measured_R,
                             const Eigen::Matrix<double, 9, 9>& Omega, double weight, double dt);

// Raw derivatives of the error (rows rotation, velocity, position) with respect to (δθ, δv, δp)
// of keyframe i and of keyframe j, given the rotation error rR and the predicted Δv̂, Δp̂.
Eigen::Matrix<double, 9, 9> d_error_d_state_i(const Eigen::Matrix3d& Ri, const Eigen::Matrix3d& Rj,
                                              const Eigen::Vector3d& rR, const Eigen::Vector3d& dv,
                                              const Eigen::Vector3d& dp, double dt);
Eigen::Matrix<double, 9, 9> d_error_d_state_j(const Eigen::Matrix3d& Ri, const Eigen::Vector3d& rR);
// Pose (translation then rotation) and velocity Jacobians from M = L·D.
void split_state_jacobian(const Eigen::Matrix<double, 9, 9>& M, Matrix96d& JT, Matrix93d& Jv);

}  // namespace preint_detail

// Both keyframes free.
struct PreintegratedImuPoses {
    const PreIntegratedIMU* preint = nullptr;
    const Eigen::Vector3d* gravity = nullptr;
    double weight = 1.0;
    double dt = 0.0;

    bool operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, const Velocity& vi,
                    const Velocity& vj, Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                               const Velocity& vi, const Velocity& vj, Matrix96d& JTi, Matrix96d& JTj,
                               Matrix93d& Jvi, Matrix93d& Jvj) const;
};

// Keyframe i free, the later keyframe j held fixed.
struct PreintegratedImuPosei {
    const fq::Transform_<double>* pose = nullptr;
    const Velocity* velocity = nullptr;
    const PreIntegratedIMU* preint = nullptr;
    const Eigen::Vector3d* gravity = nullptr;
    double weight = 1.0;
    double dt = 0.0;

    bool operator()(const fq::Transform_<double>& Ti, const Velocity& vi, Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Ti, const Velocity& vi, Matrix96d& JTi,
                               Matrix93d& Jvi) const;
};

// Keyframe j free, the earlier keyframe i held fixed.
struct PreintegratedImuPosej {
    const fq::Transform_<double>* pose = nullptr;
    const Velocity* velocity = nullptr;
    const PreIntegratedIMU* preint = nullptr;
    const Eigen::Vector3d* gravity = nullptr;
    double weight = 1.0;
    double dt = 0.0;

    bool operator()(const fq::Transform_<double>& Tj, const Velocity& vj, Vector9d& r) const;
    void analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj, Matrix96d& JTj,
                               Matrix93d& Jvj) const;
};
