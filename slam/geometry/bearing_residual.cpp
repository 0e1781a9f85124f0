/*
 * Computes the projected-direction error of a transformed point and its three derivatives, and
 * builds the basis onto which directions are projected. Both evaluations form the same
 * camera-frame vector and leave normalisation and the zero-length case to the header's inline
 * helpers, so they stay consistent with each other.
 */
#include "slam/geometry/bearing_residual.h"

#include "slam/core/rotation.h"

#include <Eigen/SVD>

#include <cmath>
#include <limits>

namespace bearing_residual {

Eigen::Vector2d residual(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                         const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                         bool weighted) {
    return of_direction(Rc.transpose() * (R * Y + t - o), B, W, weighted);
}

Jacobians jacobians(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                    const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                    bool weighted) {
    const Jacobian A = direction_derivative(Rc.transpose() * (R * Y + t - o), B, W, weighted) * Rc.transpose();
    const Jacobian AR = A * R;
    // A right increment moves R·Y by R·(δ × Y) = −R·[Y]×·δ, hence the minus sign.
    return {-AR * w::skew_matrixd(Y), A, AR};
}

Basis null_space(const Eigen::Vector3d& b) {
    // The decomposition leaves its factors unset for a non-finite input.
    if (!b.allFinite()) return Basis::Constant(std::numeric_limits<double>::quiet_NaN());
    const Eigen::Matrix<double, 1, 3> row = b.transpose();
    // Full V is required: the thin one of a 1×3 matrix has a single column, the direction of b
    // itself.
    const Eigen::JacobiSVD<Eigen::Matrix<double, 1, 3>, Eigen::HouseholderQRPreconditioner> svd(row, Eigen::ComputeFullV);
    return svd.matrixV().rightCols<2>();
}

}  // namespace bearing_residual
