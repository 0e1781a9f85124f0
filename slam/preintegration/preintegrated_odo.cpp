#include "slam/preintegration/preintegrated_odo.h"

#include "slam/core/rotation.h"

#include <cmath>

namespace {

Eigen::Vector3d odo_rate(const OdoData& odo) { return Eigen::Vector3d(0.0, -odo.yaw_rate, 0.0); }
Eigen::Vector3d odo_velocity(const OdoData& odo) { return Eigen::Vector3d(odo.velocity[1], 0.0, odo.velocity[0]); }

}  // namespace

void PreIntegratedOdo::reset() {
    DR.setIdentity();
    Dt.setZero();
    dt = 0.0;
    Omega.setZero();
}

void motion_integration_update_with_odo_n_covar(PreIntegratedOdo& p, const fq::Transform_<double>&,
                                                const OdoData& odo, double dt) {
    if (!(dt >= 1e-5) || !std::isfinite(dt)) return;
    const Eigen::Vector3d v = odo_velocity(odo);
    const Eigen::Vector3d theta = odo_rate(odo) * dt;
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(theta));

    // Ω ← F·Ω·Fᵀ + Q by 3×3 blocks, F = [A 0; B I] with A = ΔRᵀ and B = −dt·DR·[v]×:
    // Ω11 ← A·Ω11·Aᵀ + Q1, Ω21 ← (B·Ω11 + Ω21)·Aᵀ, Ω22 ← B·Ω11·Bᵀ + B·Ω12 + Ω21·Bᵀ + Ω22 + Q2.
    // θ lies on y, where the right Jacobian keeps the y axis, so Q1 = diag(0, 3.045e-4·dt, 0); and
    // Q2 = dt·1e-6·DR·diag(1, 0, 1)·DRᵀ.
    const Eigen::Matrix3d A = dR.transpose();
    const Eigen::Matrix3d B = -dt * p.DR * w::skew_matrixd(v);
    const Eigen::Matrix3d O11 = p.Omega.topLeftCorner<3, 3>();
    const Eigen::Matrix3d O21 = p.Omega.bottomLeftCorner<3, 3>();
    const Eigen::Matrix3d O22 = p.Omega.bottomRightCorner<3, 3>();
    const Eigen::Matrix3d BO11 = B * O11;
    const Eigen::Matrix3d L = BO11 + O21;  // bottom-left block of F·Ω
    Eigen::Matrix3d N11 = A * O11 * A.transpose();
    N11(1, 1) += 3.045e-4 * dt;
    const Eigen::Matrix3d N21 = L * A.transpose();
    const Eigen::Matrix3d BO21T = B * O21.transpose();
    Eigen::Matrix3d N22 = BO11 * B.transpose() + BO21T + BO21T.transpose() + O22;
    const Eigen::Vector3d c0 = p.DR.col(0), c2 = p.DR.col(2);
    N22 += (dt * 1e-6) * (c0 * c0.transpose() + c2 * c2.transpose());

    p.Omega.topLeftCorner<3, 3>() = N11;
    p.Omega.bottomLeftCorner<3, 3>() = N21;
    p.Omega.topRightCorner<3, 3>() = N21.transpose();
    p.Omega.bottomRightCorner<3, 3>() = N22;
    p.Dt += p.DR * v * dt;
    p.DR = p.DR * dR;  // w::apply_rotation(DR, θ), without a second exponential
    p.dt += dt;
}

w::PoseT motion_update_with_odometry(const w::PoseT& pose, const fq::Transform_<double>& extrinsic,
                                     const OdoData& odo, const double& dt) {
    if (!std::isfinite(dt)) return pose;
    w::PoseT out = pose;
    w::apply_rotation(out.R, dt * extrinsic.R * odo_rate(odo));
    out.t = pose.t + pose.R * extrinsic.t - out.R * extrinsic.t + dt * pose.R * extrinsic.R * odo_velocity(odo);
    out.time = pose.time + dt;
    return out;
}
