/*
 * Compares the motion of the odometry frame between two body poses with a wheel-odometry
 * increment, and separately measures how far that motion leaves the ground plane. For the
 * increment, the full 6-dimensional error is formed first, then whiten keeps yaw, x and z and
 * zeroes the rest. The residual and Jacobian paths share raw_error and planar_whitening, so both
 * use the same error and scaling, but only the residual reports whether Omega can whiten. The
 * plane factor covers the directions left out, roll, pitch and height, with a weight and no
 * covariance.
 */
#include "slam/preintegration/odo_factors.h"

#include "slam/core/rotation.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

// The rows and columns of the error that odometry observes: yaw, x and z.
constexpr int kPlanar[3] = {1, 3, 5};

// The block is cut out before the inverse root is taken. Cutting it from the inverse root of the
// full 6×6 Omega would weight differently whenever planar and other entries correlate. C(0, 1),
// for example, is Omega(1, 3), the yaw–x term.
Eigen::Matrix3d planar_block(const PreIntegratedOdo& p) {
    Eigen::Matrix3d C;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) C(a, b) = p.Omega(kPlanar[a], kPlanar[b]);
    return C;
}

// C^(−1/2) of the planar block, and whether it can whiten (the IMU factors' rule).
struct PlanarWhitening {
    Eigen::Matrix3d S;
    bool valid;
};

PlanarWhitening planar_whitening(const PreIntegratedOdo& p) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(planar_block(p));
    const Eigen::Vector3d& l = es.eigenvalues();  // ascending
    // With eigenvalues from 10⁻¹⁸ to 10⁻² the limit is about 2·10⁻¹⁷, so the block is rejected.
    // Zero and negative smallest eigenvalues are rejected too.
    const bool valid = es.info() == Eigen::Success && l.allFinite() && l(0) > 9 * 2.220446049250313e-16 * l(2);
    return {es.operatorInverseSqrt(), valid};
}

// Planar rows of a 6-row matrix whitened by S; the other rows zero.
template <int Cols>
Eigen::Matrix<double, 6, Cols> whiten(const Eigen::Matrix3d& S, const Eigen::Matrix<double, 6, Cols>& M) {
    Eigen::Matrix<double, 3, Cols> planar;
    for (int a = 0; a < 3; ++a) planar.row(a) = M.row(kPlanar[a]);
    // Reading and writing planar in one statement works because Eigen evaluates a matrix product
    // into a temporary; adding noalias() would corrupt it.
    planar = S * planar;
    Eigen::Matrix<double, 6, Cols> out = Eigen::Matrix<double, 6, Cols>::Zero();
    for (int a = 0; a < 3; ++a) out.row(kPlanar[a]) = planar.row(a);
    return out;
}

struct RawError {
    OdoResidual e;
    fq::Transform_<double> prediction;
};

RawError raw_error(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                   const fq::Transform_<double>& To, const PreIntegratedOdo& p) {
    RawError out{OdoResidual::Zero(), prediction_odometry_preintegration(Ti, Tj, To)};
    // Rotation comes first in the error, while the Jacobian columns put translation first; the
    // block indices in error_derivatives depend on both orders.
    out.e.head<3>() = w::decompose_skew(w::accurate_rotation_log(p.DR.transpose() * out.prediction.R));
    out.e.tail<3>() = out.prediction.t - p.Dt;
    return out;
}

bool odo_residual(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj, const fq::Transform_<double>& To,
                  const PreIntegratedOdo& p, double weight, OdoResidual& r) {
    const PlanarWhitening s = planar_whitening(p);
    if (s.valid) {
        r = weight * whiten<1>(s.S, raw_error(Ti, Tj, To, p).e);
        if (r.allFinite()) return true;
    }
    // Reached for an Omega that cannot whiten and for a non-finite residual, so r never keeps a
    // partial result.
    r.setZero();
    return false;
}

// d e / d(δt, δθ) of the earlier pose Ti and of the later pose Tj (rows rotation, translation).
struct ErrorDerivatives {
    OdoJacobian Di, Dj;
};

ErrorDerivatives error_derivatives(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                   const fq::Transform_<double>& To, const PreIntegratedOdo& p) {
    const RawError raw = raw_error(Ti, Tj, To, p);
    const Eigen::Matrix3d RoT = To.R.transpose();
    // RAT rotates world vectors into the odometry frame at i, the frame in which the predicted
    // translation is expressed.
    const Eigen::Matrix3d RAT = (Ti.R * To.R).transpose();
    const Eigen::Matrix3d Jinv = w::inverse_right_jacob(raw.e.head<3>());
    const Eigen::Matrix3d skew_to = w::skew_matrixd(To.t);
    ErrorDerivatives d{OdoJacobian::Zero(), OdoJacobian::Zero()};
    // Poses are perturbed by a world-frame translation and a rotation on the right of the body
    // rotation. Roᵀ carries that rotation into the odometry frame.
    d.Dj.block<3, 3>(0, 3) = Jinv * RoT;
    d.Dj.block<3, 3>(3, 0) = RAT;
    // Turning body j swings the odometry origin around the body origin; with To.t zero this term
    // vanishes.
    d.Dj.block<3, 3>(3, 3) = -RAT * Tj.R * skew_to;
    d.Di.block<3, 3>(0, 3) = -Jinv * raw.prediction.R.transpose() * RoT;
    d.Di.block<3, 3>(3, 0) = -RAT;
    // Turning body i rotates the vector To.t + Ro·t_p seen from it. Since Roᵀ·skew(Ro·t_p) =
    // skew(t_p)·Roᵀ, the derivative splits into these two terms.
    d.Di.block<3, 3>(3, 3) = w::skew_matrixd(raw.prediction.t) * RoT + RoT * skew_to;
    return d;
}

// weight·C^(−1/2) on the planar rows, as the error function forms it (also when it cannot whiten).
OdoJacobian weighted_whitening(const PreIntegratedOdo& p, double weight, const OdoJacobian& D) {
    return weight * whiten<6>(planar_whitening(p).S, D);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const PreIntegratedOdo& p) {
    return os << "dt = " << p.dt << "\n"
              << "DR = \n"
              << p.DR << "\n"
              << "Dt = " << p.Dt.transpose() << "\n"
              << "Omega = \n"
              << p.Omega;
}

fq::Transform_<double> prediction_odometry_preintegration(const fq::Transform_<double>& Ti,
                                                          const fq::Transform_<double>& Tj,
                                                          const fq::Transform_<double>& To) {
    // The offset in To matters even when the body turns on the spot: with To.R the identity, To.t
    // = (0, 0, 0.5) and a 90° turn about y, the odometry frame moves by (0.5, 0, −0.5).
    return (Ti * To).inverse() * (Tj * To);
}

OdoResidual relative_preintegrated_odo_motion_error(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                                    const fq::Transform_<double>& To, const PreIntegratedOdo& preint) {
    OdoResidual e = raw_error(Ti, Tj, To, preint).e;
    const Eigen::Matrix3d S = planar_whitening(preint).S;
    // The NaN comes from a negative eigenvalue of the planar block; e is then returned unwhitened
    // and with all its rows, not just the planar ones.
    if (std::isnan(S(0, 0))) {
        e(0) = std::numeric_limits<double>::quiet_NaN();
        return e;
    }
    return whiten<1>(S, e);
}

Eigen::Vector3d planar_measurement(const fq::Transform_<double>& T0, const fq::Transform_<double>& T,
                                   const fq::Transform_<double>& To, fq::Transform_<double>& motion) {
    motion = prediction_odometry_preintegration(T0, T, To);
    // The second column of motion.R is the later frame's y axis seen from the reference, and a
    // pure yaw leaves it at (0, 1, 0). A tilt of 0.1 rad about x gives (0, 0.0998) in the first
    // two entries.
    return Eigen::Vector3d(motion.R(0, 1), motion.R(2, 1), motion.t(1));
}

Eigen::Vector3d planar_measurement(const fq::Transform_<double>& T0, const fq::Transform_<double>& T,
                                   const fq::Transform_<double>& To) {
    fq::Transform_<double> motion;
    return planar_measurement(T0, T, To, motion);
}

bool PreintegratedOdoPoses::operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                       OdoResidual& r) const {
    return odo_residual(Ti, Tj, *odo_extrinsic, *preint, weight, r);
}

void PreintegratedOdoPoses::analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                                  OdoJacobian& Ji, OdoJacobian& Jj) const {
    // Both derivatives come from one evaluation at the same pair of poses, then get the same
    // whitening and weight as the residual.
    const ErrorDerivatives d = error_derivatives(Ti, Tj, *odo_extrinsic, *preint);
    Ji = weighted_whitening(*preint, weight, d.Di);
    Jj = weighted_whitening(*preint, weight, d.Dj);
}

bool PreintegratedOdoPosei::operator()(const fq::Transform_<double>& Ti, OdoResidual& r) const {
    return odo_residual(Ti, *pose, *odo_extrinsic, *preint, weight, r);
}

void PreintegratedOdoPosei::analytical_derivative(const fq::Transform_<double>& Ti, OdoJacobian& Ji) const {
    // The fixed pose takes the place of j, and only the derivative of the free pose is kept.
    Ji = weighted_whitening(*preint, weight, error_derivatives(Ti, *pose, *odo_extrinsic, *preint).Di);
}

bool PreintegratedOdoPosej::operator()(const fq::Transform_<double>& Tj, OdoResidual& r) const {
    return odo_residual(*pose, Tj, *odo_extrinsic, *preint, weight, r);
}

void PreintegratedOdoPosej::analytical_derivative(const fq::Transform_<double>& Tj, OdoJacobian& Jj) const {
    Jj = weighted_whitening(*preint, weight, error_derivatives(*pose, Tj, *odo_extrinsic, *preint).Dj);
}

bool Planefactor::operator()(const fq::Transform_<double>& T, Eigen::Vector3d& r) const {
    r = weight * planar_measurement(*reference_pose, T, *odo_extrinsic);
    return true;
}

void Planefactor::analytical_derivative(const fq::Transform_<double>& T, PlaneJacobian& J) const {
    fq::Transform_<double> D;
    planar_measurement(*reference_pose, T, *odo_extrinsic, D);
    const Eigen::Matrix3d RAT = (reference_pose->R * odo_extrinsic->R).transpose();
    // Derivative of the y axis of D under a right rotation of T: D_R·(Roᵀδ × e_y) =
    // −D_R·skew(e_y)·Roᵀδ. Rows 0 and 2 match the two entries measured.
    const Eigen::Matrix3d rot = -D.R * w::skew_matrixd(Eigen::Vector3d::UnitY()) * odo_extrinsic->R.transpose();
    J.setZero();
    J.block<1, 3>(0, 3) = rot.row(0);
    J.block<1, 3>(1, 3) = rot.row(2);
    // The height is row 1 of the predicted translation, so these are row 1 of the translation
    // blocks in ErrorDerivatives::Dj, with the reference as the earlier pose.
    J.block<1, 3>(2, 0) = RAT.row(1);
    J.block<1, 3>(2, 3) = (-RAT * T.R * w::skew_matrixd(odo_extrinsic->t)).row(1);
    J *= weight;
}
