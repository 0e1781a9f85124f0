#include "slam/geometry/bearing_residual.h"

#include "slam/config/rotation.h"

#include <Eigen/SVD>

#include <cmath>
#include <limits>

namespace bearing_residual {

Eigen::Vector2d residual(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                         const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                         bool weighted) {
    Eigen::Vector3d v = Rc.transpose() * (R * Y + t - o);
    const double n2 = v.squaredNorm();
    if (n2 > 0.0) v /= std::sqrt(n2);
    Eigen::Vector2d e = B.transpose() * v;
    if (weighted) e = W * e;
    return e;
}

Jacobians jacobians(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                    const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                    bool weighted) {
    const Eigen::Vector3d v = Rc.transpose() * (R * Y + t - o);
    const double n2 = v.squaredNorm();
    if (!(n2 > 0.0)) return {Jacobian::Zero(), Jacobian::Zero(), Jacobian::Zero()};
    const double rho = std::sqrt(n2);
    const Eigen::Matrix3d N = (n2 * Eigen::Matrix3d::Identity() - v * v.transpose()) / (n2 * rho);
    Jacobian A = B.transpose() * N * Rc.transpose();
    if (weighted) A = W * A;
    const Jacobian AR = A * R;
    return {-AR * w::skew_matrixd(Y), A, AR};
}

Basis null_space(const Eigen::Vector3d& b) {
    // The decomposition leaves its factors unset for a non-finite input.
    if (!b.allFinite()) return Basis::Constant(std::numeric_limits<double>::quiet_NaN());
    const Eigen::Matrix<double, 1, 3> row = b.transpose();
    const Eigen::JacobiSVD<Eigen::Matrix<double, 1, 3>, Eigen::HouseholderQRPreconditioner> svd(row, Eigen::ComputeFullV);
    return svd.matrixV().rightCols<2>();
}

}  // namespace bearing_residual
