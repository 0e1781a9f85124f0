/*
 * Computes the residuals and analytic Jacobians that tie two keyframes together through
 * preintegrated IMU increments and through the random walk of the biases. The inertial functors
 * share one path: the stored increments are corrected for the current biases, compared with the
 * increments predicted from the states, and whitened. The bias functors share bias_error and
 * differ only in which bias is free. The functors hold raw pointers that default to null, so those
 * must be set, and their targets kept alive, before evaluation.
 */
#include "slam/preintegration/imu_bias_factors.h"

#include "slam/core/rotation.h"

#include <cmath>
#include <random>

namespace {

// Increments corrected to first order for the biases bg, ba.
struct Corrected {
    Eigen::Matrix3d R;
    Eigen::Vector3d v, p;
};

Corrected corrected(const PreIntegratedIMUnBias& P, const Bias3d& bg, const Bias3d& ba) {
    // The stored bias derivatives stand in for integrating the IMU samples again, so the result is
    // accurate only for small bg and ba. The rotation correction multiplies on the right and
    // depends on bg alone. For one velocity component, Dv = 1.0, dDv_dba = -0.1 and ba = 0.2 give
    // 0.98.
    return {P.DR * w::rotation_exp(w::skew_matrixd(P.dDR_dbg * bg)), P.Dv + P.dDv_dba * ba + P.dDv_dbg * bg,
            P.Dt + P.dDt_dbg * bg + P.dDt_dba * ba};
}

// Unwhitened bias-corrected error; prediction over dt.
Vector9d raw_bias_error(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                        const Velocity& vj, const Bias3d& bg, const Bias3d& ba, const Eigen::Vector3d& g,
                        const PreIntegratedIMUnBias& P, double dt) {
    const auto [T, v] = prediction_preintegration(Ti, vi, Tj, vj, g, dt);
    const Corrected c = corrected(P, bg, ba);
    Vector9d e;
    // The row order rotation, velocity, position is shared with Omega and with the Jacobian rows
    // below; changing it in one place would pair errors with the wrong weights.
    e.segment<3>(0) = w::decompose_skew(w::accurate_rotation_log(c.R.transpose() * T.R));
    e.segment<3>(3) = v - c.v;
    e.segment<3>(6) = T.t - c.p;
    return e;
}

bool bias_residual(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                   const Velocity& vj, const Bias3d& bg, const Bias3d& ba, const Eigen::Vector3d& g,
                   const PreIntegratedIMUnBias& P, double weight, Vector9d& r) {
    // The residual takes its interval from P.dt, whereas the Jacobians use the functor's dt
    // member, so the two must hold the same value for the derivatives to fit.
    const Vector9d e = raw_bias_error(Ti, vi, Tj, vj, bg, ba, g, P, P.dt);
    return preint_detail::whitened_residual(preint_detail::whitening(P.Omega), e, weight, r);
}

preint_detail::JacobianParts bias_jacobian_parts(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                const fq::Transform_<double>& Tj, const Velocity& vj,
                                                const Bias3d& bg, const Bias3d& ba, const Eigen::Vector3d& g,
                                                const PreIntegratedIMUnBias& P, double weight, double dt) {
    // The corrected rotation is passed, not the raw P.DR, so the Jacobians are linearised about
    // the same error as the residual.
    return preint_detail::jacobian_parts(Ti, vi, Tj, vj, g, corrected(P, bg, ba).R, P.Omega, weight, dt);
}

}  // namespace

Vector9d relative_preintegrated_imu_bias_motion_error(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                      const fq::Transform_<double>& Tj, const Velocity& vj,
                                                      const Bias3d& bg, const Bias3d& ba, const Eigen::Vector3d& g,
                                                      const PreIntegratedIMUnBias& preint) {
    // Whitens by inverse_sqrt and applies no weight, unlike the functors, which go through
    // whitening and whitened_residual.
    return preint_detail::inverse_sqrt(preint.Omega) * raw_bias_error(Ti, vi, Tj, vj, bg, ba, g, preint, preint.dt);
}

bool PreintegratedImuBiasPoses::operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                           const Velocity& vi, const Velocity& vj, const Bias3d& bg,
                                           const Bias3d& ba, Vector9d& r) const {
    return bias_residual(Ti, vi, Tj, vj, bg, ba, *gravity, *preint, weight, r);
}

void PreintegratedImuBiasPoses::analytical_derivative(const fq::Transform_<double>& Ti,
                                                      const fq::Transform_<double>& Tj, const Velocity& vi,
                                                      const Velocity& vj, const Bias3d& bg, const Bias3d& ba,
                                                      Matrix96d& JTi, Matrix96d& JTj, Matrix93d& Jvi,
                                                      Matrix93d& Jvj, Matrix93d& Jbg, Matrix93d& Jba) const {
    const preint_detail::JacobianParts q = bias_jacobian_parts(Ti, vi, Tj, vj, bg, ba, *gravity, *preint, weight, dt);
    // Each 9-row state Jacobian is multiplied by q.L first, then split into the pose block and the
    // velocity block.
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_i(Ti.R, Tj.R, q.rR, q.v, q.T.t, dt),
                                        JTi, Jvi);
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_j(Ti.R, q.rR), JTj, Jvj);

    const PreIntegratedIMUnBias& P = *preint;
    const Eigen::Vector3d phi = P.dDR_dbg * bg;
    Matrix93d Dg;
    // Changing bg by δ multiplies the corrected rotation on the right by Exp(Jr(phi)·dDR_dbg·δ).
    // Its transpose puts the inverse of that on the left of Exp(rR); moving it to the right brings
    // in Exp(rR)ᵀ, and the inverse right Jacobian carries it through the logarithm. The minus sign
    // comes from that inverse.
    Dg.topRows<3>() = -w::inverse_right_jacob(q.rR) * w::rotation_exp(w::skew_matrixd(q.rR)).transpose() *
                      w::right_jacob(phi) * P.dDR_dbg;
    // The corrected increment is subtracted from the prediction, so its bias derivatives enter
    // negated.
    Dg.middleRows<3>(3) = -P.dDv_dbg;
    Dg.bottomRows<3>() = -P.dDt_dbg;
    Jbg = q.L * Dg;
    Matrix93d Da;
    // The accelerometer bias does not enter the corrected rotation. The zeros must be written,
    // since Eigen leaves a default-built fixed-size matrix uninitialised.
    Da.topRows<3>().setZero();
    Da.middleRows<3>(3) = -P.dDv_dba;
    Da.bottomRows<3>() = -P.dDt_dba;
    Jba = q.L * Da;
}

bool PreintegratedImuBiasPosej::operator()(const fq::Transform_<double>& Tj, const Velocity& vj,
                                           Vector9d& r) const {
    // The fixed state of keyframe i is read through the pointers at each call, so a changed target
    // shows up in the next evaluation.
    return bias_residual(*pose, *velocity, Tj, vj, *gyro_bias, *acc_bias, *gravity, *preint, weight, r);
}

void PreintegratedImuBiasPosej::analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj,
                                                      Matrix96d& JTj, Matrix93d& Jvj) const {
    const preint_detail::JacobianParts q =
        bias_jacobian_parts(*pose, *velocity, Tj, vj, *gyro_bias, *acc_bias, *gravity, *preint, weight, dt);
    // Only keyframe j's columns are formed; of keyframe i's pose, this derivative needs just the
    // rotation.
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_j(pose->R, q.rR), JTj, Jvj);
}

Eigen::Vector3d bias_error(const Bias3d& a, const Bias3d& b, const Bias3d& c, const Bias3d& d,
                           const Eigen::Vector3d& sigma) {
    // Callers pass the walks as a, b and the biases as c, d, each with keyframe i first. Walks
    // 0.01 and 0.03, biases 0.002 and 0.001 and sigma 0.01 give (0.02 - 0.001) / 0.01 = 1.9. A
    // zero sigma gives an infinite or NaN component.
    return ((b - a) + (d - c)).cwiseQuotient(sigma);
}

bool BiasPoses::operator()(const Bias3d& bi, const Bias3d& bj, Eigen::Vector3d& r) const {
    r = weight * bias_error(*walk_i, *walk_j, bi, bj, *sigma);
    return true;
}

void BiasPoses::analytical_derivative(const Bias3d&, const Bias3d&, Eigen::Matrix3d& Ji, Eigen::Matrix3d& Jj) const {
    // The error is linear in both biases, so the Jacobians are constant and the bias arguments go
    // unused.
    Jj = weight * vector2InvertDiagMatrix(*sigma);
    Ji = -Jj;
}

bool BiasPosei::operator()(const Bias3d& bi, Eigen::Vector3d& r) const {
    // The held bias takes keyframe j's place here; in BiasPosej it takes keyframe i's, which is
    // why the two Jacobians have opposite signs.
    r = weight * bias_error(*walk_i, *walk_j, bi, *held_bias, *sigma);
    return true;
}

void BiasPosei::analytical_derivative(const Bias3d&, Eigen::Matrix3d& Ji) const {
    Ji = -weight * vector2InvertDiagMatrix(*sigma);
}

bool BiasPosej::operator()(const Bias3d& bj, Eigen::Vector3d& r) const {
    r = weight * bias_error(*walk_i, *walk_j, *held_bias, bj, *sigma);
    return true;
}

void BiasPosej::analytical_derivative(const Bias3d&, Eigen::Matrix3d& Jj) const {
    Jj = weight * vector2InvertDiagMatrix(*sigma);
}

Bias3d update_bias_with_brownian_motion(const Bias3d& b, const Eigen::Vector3d& sigma, std::uint32_t seed) {
    // The engine is local, so equal inputs and seed repeat the same step with a given standard
    // library.
    std::mt19937 engine(seed);
    Bias3d out = b;
    for (int k = 0; k < 3; ++k) {
        // std::normal_distribution needs σ > 0; such an axis takes no step (and draws nothing).
        if (!(sigma[k] > 0.0 && std::isfinite(sigma[k]))) continue;
        // A new distribution per axis means no value cached by the previous one is reused. As a
        // skipped axis draws nothing, the axes after it receive earlier numbers from the engine.
        std::normal_distribution<double> normal(0.0, sigma[k]);
        out[k] += normal(engine);
    }
    return out;
}

Eigen::Matrix3d vector2InvertDiagMatrix(const Eigen::Vector3d& v) {
    return v.cwiseInverse().asDiagonal();
}
