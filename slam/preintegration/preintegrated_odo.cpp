#include "slam/preintegration/preintegrated_odo.h"

#include "slam/config/rotation.h"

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

    Eigen::Matrix<double, 6, 6> F = Eigen::Matrix<double, 6, 6>::Identity();
    F.topLeftCorner<3, 3>() = dR.transpose();
    F.bottomLeftCorner<3, 3>() = -dt * p.DR * w::skew_matrixd(v);

    Eigen::Matrix<double, 6, 6> Q = Eigen::Matrix<double, 6, 6>::Zero();
    const Eigen::Matrix3d Jr = dt * w::right_jacob(theta);
    Q.topLeftCorner<3, 3>() = Jr * Eigen::Vector3d(0.0, 3.045e-4 / dt, 0.0).asDiagonal() * Jr.transpose();
    const Eigen::Matrix3d DRdt = dt * p.DR;
    Q.bottomRightCorner<3, 3>() = DRdt * Eigen::Vector3d(1e-6 / dt, 0.0, 1e-6 / dt).asDiagonal() * DRdt.transpose();

    const Eigen::Matrix<double, 6, 6> Omega = p.Omega;
    p.Omega = F * Omega * F.transpose() + Q;
    p.Dt += p.DR * v * dt;
    w::apply_rotation(p.DR, theta);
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
