// The residual shared by the MLPnP functors and the rig reprojection functors: the predicted unit
// direction of a point in a camera's frame, projected onto the null-space basis of the observed
// bearing, with its analytic Jacobians.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace bearing_residual {

using Basis = Eigen::Matrix<double, 3, 2>;
using Jacobian = Eigen::Matrix<double, 2, 3>;

// The residual of a point at v in the camera frame: Bᵀ·v/|v| (Bᵀ·v when v = 0), times W when weighted.
inline Eigen::Vector2d of_direction(const Eigen::Vector3d& v, const Basis& B, const Eigen::Matrix2d& W, bool weighted) {
    const double n2 = v.squaredNorm();
    const Eigen::Vector2d e = n2 > 0.0 ? Eigen::Vector2d(B.transpose() * v / std::sqrt(n2)) : Eigen::Vector2d(B.transpose() * v);
    return weighted ? Eigen::Vector2d(W * e) : e;
}

// Its derivative with respect to v: [W]·Bᵀ·(|v|²·I − v·vᵀ)/|v|³; zero when v = 0.
inline Jacobian direction_derivative(const Eigen::Vector3d& v, const Basis& B, const Eigen::Matrix2d& W, bool weighted) {
    const double n2 = v.squaredNorm();
    if (!(n2 > 0.0)) return Jacobian::Zero();
    const Eigen::Matrix3d N = (n2 * Eigen::Matrix3d::Identity() - v * v.transpose()) / (n2 * std::sqrt(n2));
    const Jacobian J = B.transpose() * N;
    return weighted ? Jacobian(W * J) : J;
}

// The camera sits at o in the body frame with rotation Rc (camera → body); the body pose (R, t)
// maps a point Y to R·Y + t. With v = Rcᵀ·(R·Y + t − o): e = Bᵀ·v/|v| (e = 0 when v = 0), then
// e ← W·e when weighted.
Eigen::Vector2d residual(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                         const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                         bool weighted);

// The same residual's derivatives: A = [W]·Bᵀ·N·Rcᵀ with N = (|v|²·I − v·vᵀ)/|v|³ is the one for
// t, A·R the one for Y and −A·R·[Y]× the one for the right increment R ← R·exp([δ]×). All three
// are zero when v = 0, where the residual is already zero and N is undefined.
struct Jacobians {
    Jacobian rotation;
    Jacobian translation;
    Jacobian point;
};
Jacobians jacobians(const Eigen::Matrix3d& Rc, const Eigen::Vector3d& o, const Eigen::Matrix3d& R,
                    const Eigen::Vector3d& t, const Eigen::Vector3d& Y, const Basis& B, const Eigen::Matrix2d& W,
                    bool weighted);

// Columns 1 and 2 of the full right-singular-vector matrix of the 1×3 matrix bᵀ (Jacobi SVD with
// Householder-QR preconditioning): two orthonormal columns orthogonal to b, column 1 first. A
// bearing with a non-finite component gives NaN columns.
Basis null_space(const Eigen::Vector3d& b);

}  // namespace bearing_residual
