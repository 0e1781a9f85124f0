/*
 * Compares the relative motion that two keyframe states predict with a preintegrated IMU
 * increment, and gives the solver a weighted residual and its Jacobians. The residual path
 * predicts, subtracts the measurement and decomposes Omega once, reporting false with nine zeros
 * where that cannot whiten. The Jacobian path starts again from the states through jacobian_parts,
 * multiplies L into a 9×9 derivative ordered rotation, velocity, position, and splits it into pose
 * and velocity columns. Residuals read the interval from the increment's time, Jacobians from the
 * functor's dt, so both must hold the same value for the derivatives to match.
 */
#include "slam/preintegration/imu_factors.h"

#include "slam/core/rotation.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

namespace {

// Zero when both rotations agree. The order of the product fixes the sign: measured 10° and
// predicted 12° about y leave +2°, a vector of about (0, 0.035, 0).
Eigen::Vector3d rotation_error(const Eigen::Matrix3d& measured, const Eigen::Matrix3d& predicted) {
    return w::decompose_skew(w::accurate_rotation_log(measured.transpose() * predicted));
}

// Unwhitened error of the plain increment, and the rotation error's vector.
Vector9d raw_error(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                   const Velocity& vj, const Eigen::Vector3d& g, const PreIntegratedIMU& p) {
    const auto [T, v] = prediction_preintegration(Ti, vi, Tj, vj, g, p.time);
    Vector9d e;
    e.segment<3>(0) = rotation_error(p.R, T.R);
    e.segment<3>(3) = v - p.Dv;
    e.segment<3>(6) = T.t - p.t;
    return e;
}

}  // namespace

std::pair<fq::Transform_<double>, Velocity> prediction_preintegration(const fq::Transform_<double>& Ti,
                                                                      const Velocity& vi,
                                                                      const fq::Transform_<double>& Tj,
                                                                      const Velocity& vj, const Eigen::Vector3d& g,
                                                                      double dt) {
    // A body at rest does not predict a zero increment: with both poses the identity, no velocity,
    // g = (0, 9.81, 0) and dt = 0.1, Δp̂ is (0, −0.049, 0) and Δv̂ is (0, −0.981, 0).
    const Eigen::Matrix3d RiT = Ti.R.transpose();
    fq::Transform_<double> T(RiT * Tj.R, RiT * (Tj.t - Ti.t - vi * dt - 0.5 * g * dt * dt));
    Velocity v = RiT * (vj - vi - g * dt);
    return {T, v};
}

Vector9d relative_preintegrated_imu_motion_error(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                 const fq::Transform_<double>& Tj, const Velocity& vj,
                                                 const Eigen::Vector3d& g, const PreIntegratedIMU& preint) {
    Vector9d e = raw_error(Ti, vi, Tj, vj, g, preint);
    const Eigen::Matrix<double, 9, 9> W = preint_detail::inverse_sqrt(preint.Omega);
    // A negative eigenvalue of Omega has a NaN root, which spreads to every entry of W, so one
    // entry is enough to detect it. The NaN put into e(0) is the caller's signal.
    if (std::isnan(W(0, 0))) {
        e(0) = std::numeric_limits<double>::quiet_NaN();
        return e;
    }
    return W * e;
}

namespace preint_detail {

Eigen::Matrix<double, 9, 9> inverse_sqrt(const Eigen::Matrix<double, 9, 9>& Omega) {
    const Eigen::MatrixXd O = Omega;
    // The eigen solver reads only the lower triangle, so Omega must be symmetric for the result to
    // be its inverse root.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(O);
    return es.operatorInverseSqrt();
}

JacobianParts jacobian_parts(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                             const Velocity& vj, const Eigen::Vector3d& g, const Eigen::Matrix3d& measured_R,
                             const Eigen::Matrix<double, 9, 9>& Omega, double weight, double dt) {
    // This dt comes from the functor, whereas raw_error predicts over the increment's own time.
    const auto [T, v] = prediction_preintegration(Ti, vi, Tj, vj, g, dt);
    return {weight * inverse_sqrt(Omega), rotation_error(measured_R, T.R), T, v};
}

Whitening whitening(const Eigen::Matrix<double, 9, 9>& Omega) {
    const Eigen::MatrixXd O = Omega;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(O);
    const Eigen::VectorXd& l = es.eigenvalues();  // ascending
    const bool finite = l.allFinite();
    // The limit is about 2·10⁻¹⁵ of the largest eigenvalue. An all-zero Omega fails because 0 > 0
    // is false, and a negative smallest eigenvalue fails as well.
    const bool valid = es.info() == Eigen::Success && finite && l(0) > 9 * 2.220446049250313e-16 * l(8);
    return {es.operatorInverseSqrt(), valid};
}

bool whitened_residual(const Whitening& s, const Vector9d& e, double weight, Vector9d& r) {
    if (s.valid) {
        r = weight * (s.W * e);
        // A valid Omega can still meet a non-finite state. By then r has been overwritten, so the
        // zeros below must replace it.
        if (r.allFinite()) return true;
    }
    r.setZero();
    return false;
}

Eigen::Matrix<double, 9, 9> d_error_d_state_i(const Eigen::Matrix3d& Ri, const Eigen::Matrix3d& Rj,
                                              const Eigen::Vector3d& rR, const Eigen::Vector3d& dv,
                                              const Eigen::Vector3d& dp, double dt) {
    const Eigen::Matrix3d RiT = Ri.transpose();
    Eigen::Matrix<double, 9, 9> D = Eigen::Matrix<double, 9, 9>::Zero();
    // Ri is perturbed on the right, Ri·Exp(δ). Moving the resulting Exp(−δ) through to the right
    // end of the product turns δ into −RjᵀRi·δ, and the inverse right Jacobian carries that
    // through the logarithm.
    D.block<3, 3>(0, 0) = -w::inverse_right_jacob(rR) * Rj.transpose() * Ri;
    // Turning i by δ changes Rᵢᵀx by (Rᵢᵀx) × δ to first order, hence the skew matrices of the
    // predicted increments in this row and the position row.
    D.block<3, 3>(3, 0) = w::skew_matrixd(dv);
    D.block<3, 3>(3, 3) = -RiT;
    D.block<3, 3>(6, 0) = w::skew_matrixd(dp);
    D.block<3, 3>(6, 3) = -dt * RiT;
    D.block<3, 3>(6, 6) = -RiT;
    return D;
}

Eigen::Matrix<double, 9, 9> d_error_d_state_j(const Eigen::Matrix3d& Ri, const Eigen::Vector3d& rR) {
    Eigen::Matrix<double, 9, 9> D = Eigen::Matrix<double, 9, 9>::Zero();
    // Rj stands last in the product, so its right perturbation reaches the logarithm directly,
    // with no rotation in between.
    D.block<3, 3>(0, 0) = w::inverse_right_jacob(rR);
    D.block<3, 3>(3, 3) = Ri.transpose();
    D.block<3, 3>(6, 6) = Ri.transpose();
    return D;
}

void split_state_jacobian(const Eigen::Matrix<double, 9, 9>& M, Matrix96d& JT, Matrix93d& Jv) {
    // The state order is rotation, velocity, position, but a pose block wants translation first:
    // columns 6–8 go left and 0–2 go right.
    JT.leftCols<3>() = M.middleCols<3>(6);
    JT.rightCols<3>() = M.leftCols<3>();
    Jv = M.middleCols<3>(3);
}

}  // namespace preint_detail

namespace {

// Residual shared by the three functors: one decomposition decides validity and whitens.
bool plain_residual(const fq::Transform_<double>& Ti, const Velocity& vi, const fq::Transform_<double>& Tj,
                    const Velocity& vj, const Eigen::Vector3d& g, const PreIntegratedIMU& p, double weight,
                    Vector9d& r) {
    const Vector9d e = raw_error(Ti, vi, Tj, vj, g, p);
    return preint_detail::whitened_residual(preint_detail::whitening(p.Omega), e, weight, r);
}

}  // namespace

bool PreintegratedImuPoses::operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                       const Velocity& vi, const Velocity& vj, Vector9d& r) const {
    // The functor takes both poses before the velocities, the helper takes state by state. The
    // pointers default to null and must be set before a call.
    return plain_residual(Ti, vi, Tj, vj, *gravity, *preint, weight, r);
}

void PreintegratedImuPoses::analytical_derivative(const fq::Transform_<double>& Ti,
                                                  const fq::Transform_<double>& Tj, const Velocity& vi,
                                                  const Velocity& vj, Matrix96d& JTi, Matrix96d& JTj,
                                                  Matrix93d& Jvi, Matrix93d& Jvj) const {
    // One set of parts serves both keyframes, so Omega is decomposed once for the two pairs of
    // Jacobians.
    const auto q = preint_detail::jacobian_parts(Ti, vi, Tj, vj, *gravity, preint->R, preint->Omega, weight, dt);
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_i(Ti.R, Tj.R, q.rR, q.v, q.T.t, dt),
                                        JTi, Jvi);
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_j(Ti.R, q.rR), JTj, Jvj);
}

bool PreintegratedImuPosei::operator()(const fq::Transform_<double>& Ti, const Velocity& vi, Vector9d& r) const {
    return plain_residual(Ti, vi, *pose, *velocity, *gravity, *preint, weight, r);
}

void PreintegratedImuPosei::analytical_derivative(const fq::Transform_<double>& Ti, const Velocity& vi,
                                                  Matrix96d& JTi, Matrix93d& Jvi) const {
    const auto q =
        preint_detail::jacobian_parts(Ti, vi, *pose, *velocity, *gravity, preint->R, preint->Omega, weight, dt);
    // Here the members pose and velocity are the state of j, so pose->R fills the Rj slot.
    preint_detail::split_state_jacobian(
        q.L * preint_detail::d_error_d_state_i(Ti.R, pose->R, q.rR, q.v, q.T.t, dt), JTi, Jvi);
}

bool PreintegratedImuPosej::operator()(const fq::Transform_<double>& Tj, const Velocity& vj, Vector9d& r) const {
    return plain_residual(*pose, *velocity, Tj, vj, *gravity, *preint, weight, r);
}

void PreintegratedImuPosej::analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj,
                                                  Matrix96d& JTj, Matrix93d& Jvj) const {
    const auto q =
        preint_detail::jacobian_parts(*pose, *velocity, Tj, vj, *gravity, preint->R, preint->Omega, weight, dt);
    // Here pose is keyframe i, whose rotation frames the velocity and position rows; Tj enters
    // through q.rR alone.
    preint_detail::split_state_jacobian(q.L * preint_detail::d_error_d_state_j(pose->R, q.rR), JTj, Jvj);
}
