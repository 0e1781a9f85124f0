/*
 * Drops points onto a plane and fits a plane to centred points by singular value decomposition.
 */
#include "slam/core/plane.h"

#include <Eigen/SVD>

#include <cmath>

namespace w {

Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const Eigen::Vector3d& p) {
    const double s = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3];
    return p - s * plane.head<3>();
}

const Eigen::Vector4d& PlaneEquationFrom3DPoints<double>::solve(const Matrix3X& P) {
    // Singular values come in decreasing order, so column 2 is the normal. The full U has that
    // column even for fewer than three points.
    const Eigen::JacobiSVD<Matrix3X, Eigen::ColPivHouseholderQRPreconditioner> svd(P, Eigen::ComputeFullU);
    Eigen::Vector3d n = svd.matrixU().col(2);
    const double n2 = n.squaredNorm();
    if (n2 > 0) n /= std::sqrt(n2);
    equation << n, -n.dot(centroid);
    return equation;
}

}  // namespace w
