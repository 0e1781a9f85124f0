/*
 * Integrates raw IMU samples into a relative increment, taking the bias estimates off first, and
 * tracks how the result would shift with those biases. Each step builds the transition and noise
 * blocks from the old rotation, propagates the covariance, then the bias Jacobians, and only then
 * the increment itself. The midpoint variant does no integration of its own: it condenses the two
 * end samples into one equivalent raw sample and hands that to the plain step.
 */
#include "slam/preintegration/preintegrated_imu_bias.h"

#include "slam/core/rotation.h"

#include <limits>
#include <ostream>

void PreIntegratedIMUnBias::reset() {
    DR.setIdentity();
    Dt.setZero();
    // Zero marks an interval that has begun, as opposed to the default −1.
    dt = 0.0;
    Dv.setZero();
    Omega.setZero();
    dDR_dbg.setZero();
    dDt_dba.setZero();
    dDt_dbg.setZero();
    dDv_dba.setZero();
    dDv_dbg.setZero();
}

std::ostream& operator<<(std::ostream& os, const PreIntegratedIMUnBias& p) {
    return os << "dt = " << p.dt << "\n"
              << "DR = \n"
              << p.DR << "\n"
              << "Dt = " << p.Dt.transpose() << "\n"
              << "Dv = " << p.Dv.transpose() << "\n";
}

void motion_integration_update_with_imu_bias_n_covar(PreIntegratedIMUnBias& p, const Eigen::Vector3d& w,
                                                     const Eigen::Vector3d& a, const Bias3d& bg, const Bias3d& ba,
                                                     const Eigen::Vector3d& g, double step) {
    // Written as a negation so that NaN, for which each comparison is false, is refused too.
    if (!(step >= 1e-5 && step < std::numeric_limits<double>::infinity())) return;
    using Mat9 = Eigen::Matrix<double, 9, 9>;
    const Eigen::Vector3d wc = w - bg;
    // The scale is applied before the bias, so ba is in m/s² while a is in multiples of gravity:
    // |g| = 9.81, a = 1 and ba = 0.01 on one axis give 9.80.
    const Eigen::Vector3d ac = g.norm() * a - ba;
    const Eigen::Vector3d phi = wc * step;
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(phi));
    const Eigen::Matrix3d Jr = w::right_jacob(phi);
    const Eigen::Matrix3d DRa = p.DR * w::skew_matrixd(ac);
    const double step2 = step * step;

    // The transition A = [dRᵀ 0 0; X I 0; Y step·I I] by its blocks: a 9×9 product would go
    // through the general matrix kernel, six times the multiplications of the blocks.
    const Eigen::Matrix3d Rt = dR.transpose();
    const Eigen::Matrix3d X = -DRa * step;
    const Eigen::Matrix3d Y = -0.5 * DRa * step2;

    // These map sensor noise held over the step into rotation, velocity and position. Velocity and
    // position share the accelerometer noise, which is why Q has cross blocks between them.
    const Eigen::Matrix3d Gg = Jr * step;
    const Eigen::Matrix3d Gv = p.DR * step;
    const Eigen::Matrix3d Gp = 0.5 * p.DR * step2;
    // The plain increment's white-noise densities (rad²/s, m²/s³) and the reason they stand above
    // an IMU's own figures: preintegrated_imu.cpp.
    const double qg = 3.045e-6 / step / 10;
    const double qa = 0.002165 / step;
    Mat9 Q = Mat9::Zero();
    Q.block<3, 3>(0, 0) = Gg * Gg.transpose() * qg;
    Q.block<3, 3>(3, 3) = Gv * Gv.transpose() * qa;
    Q.block<3, 3>(3, 6) = Gv * Gp.transpose() * qa;
    Q.block<3, 3>(6, 3) = Q.block<3, 3>(3, 6).transpose();
    Q.block<3, 3>(6, 6) = Gp * Gp.transpose() * qa;
    Mat9 B;  // A·Omega
    // B is a separate matrix, so the second loop can overwrite Omega block by block without
    // reading any value it has already changed.
    for (int j = 0; j < 9; j += 3) {
        const auto O0 = p.Omega.block<3, 3>(0, j);
        const auto O1 = p.Omega.block<3, 3>(3, j);
        const auto O2 = p.Omega.block<3, 3>(6, j);
        B.block<3, 3>(0, j).noalias() = Rt * O0;
        B.block<3, 3>(3, j).noalias() = X * O0 + O1;
        B.block<3, 3>(6, j).noalias() = Y * O0 + step * O1 + O2;
    }
    for (int i = 0; i < 9; i += 3) {
        const auto B0 = B.block<3, 3>(i, 0);
        const auto B1 = B.block<3, 3>(i, 3);
        const auto B2 = B.block<3, 3>(i, 6);
        p.Omega.block<3, 3>(i, 0).noalias() = B0 * Rt.transpose() + Q.block<3, 3>(i, 0);
        p.Omega.block<3, 3>(i, 3).noalias() = B0 * X.transpose() + B1 + Q.block<3, 3>(i, 3);
        p.Omega.block<3, 3>(i, 6).noalias() = B0 * Y.transpose() + step * B1 + B2 + Q.block<3, 3>(i, 6);
    }

    // Each statement reads the Jacobians as they were before this sample.
    p.dDt_dba += p.dDv_dba * step - 0.5 * p.DR * step2;
    p.dDt_dbg += p.dDv_dbg * step - 0.5 * DRa * p.dDR_dbg * step2;
    p.dDv_dba -= p.DR * step;
    p.dDv_dbg -= DRa * p.dDR_dbg * step;
    p.dDR_dbg = dR.transpose() * p.dDR_dbg - Jr * step;

    p.Dt += p.Dv * step + 0.5 * p.DR * ac * step2;
    p.Dv += p.DR * ac * step;
    // Comes after Dt and Dv, which rotate ac by the old DR. Eigen evaluates the product into a
    // temporary, so DR may stand on both sides.
    p.DR = p.DR * dR;  // w::apply_rotation(p.DR, phi) with its exponential made once
    p.dt += step;
}

void motion_integration_update_with_imu_bias_midpoint(PreIntegratedIMUnBias& p, const Eigen::Vector3d& w0,
                                                      const Eigen::Vector3d& w1, const Eigen::Vector3d& a0,
                                                      const Eigen::Vector3d& a1, const Bias3d& bg, const Bias3d& ba,
                                                      const Eigen::Vector3d& g, double step) {
    const double norm = g.norm();
    if (!(step >= 1e-5 && step < std::numeric_limits<double>::infinity())) return;
    // Also taken when the norm is NaN; it guards the division by norm below.
    if (!(norm > 0.0)) {
        motion_integration_update_with_imu_bias_n_covar(p, w0, a0, bg, ba, g, step);
        return;
    }
    // The mean stays raw, since the step called below subtracts bg itself.
    const Eigen::Vector3d w = 0.5 * (w0 + w1);
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd((w - bg) * step));
    const Eigen::Vector3d ac = 0.5 * ((norm * a0 - ba) + dR * (norm * a1 - ba));
    // Adding ba and dividing by the norm undoes the correction that the step applies, so it
    // arrives back at ac: 9.80 + 0.01 over 9.81 is 1, and 9.81·1 − 0.01 is 9.80.
    motion_integration_update_with_imu_bias_n_covar(p, w, (ac + ba) / norm, bg, ba, g, step);
}
