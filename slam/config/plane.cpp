#include "slam/config/plane.h"

#include "slam/cameras/legacy_ucm.h"

#include <Eigen/SVD>

#include <cmath>
#include <limits>

namespace w {

Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const Eigen::Vector3d& p) {
    const double s = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3];
    return p - s * plane.head<3>();
}

Eigen::Vector3d project_on_plan(const Eigen::Vector4d& plane, const CameraPose& pose, const Eigen::Vector2d& pixel) {
    if (pose.ucm == nullptr) return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    const Eigen::Vector3d r = pose.ucm->raytrace(pixel);
    const Eigen::Vector3d w = pose.R * r;
    const Eigen::Vector3d& C = pose.t;
    const Eigen::Vector3d n = plane.head<3>();
    const double lambda = -(n.dot(C) + plane[3]) / n.dot(w);
    return C + lambda * w;
}

const Eigen::Vector4d& PlaneEquationFrom3DPoints<double>::solve(const Matrix3X& P) {
    const Eigen::JacobiSVD<Matrix3X, Eigen::ColPivHouseholderQRPreconditioner> svd(P, Eigen::ComputeFullU);
    Eigen::Vector3d n = svd.matrixU().col(2);
    const double n2 = n.squaredNorm();
    if (n2 > 0) n /= std::sqrt(n2);
    equation << n, -n.dot(centroid);
    return equation;
}

}  // namespace w
