#include "slam/geometry/stereo_triangulation.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/core/rotation.h"

#include <Eigen/SVD>

#include <cmath>
#include <iostream>

namespace w {

bool triangulateStereo(const MultiCameras& rig, const Eigen::Vector2d& p1, const Eigen::Vector2d& p2,
                       Eigen::Vector3d& M) {
    if (rig.cameras.size() < 2) {
        std::cout << "Triangulation: rig has fewer than two cameras" << std::endl;
        return false;
    }
    const Camera& cam0 = rig.cameras[0];
    const Camera& cam1 = rig.cameras[1];
    // Extrinsics map camera to body: x1ᵀ·E·x2 = 0 for the normalised rays of one body point.
    const Eigen::Matrix3d E = cam0.R.transpose() * skew_matrixd(cam0.t - cam1.t) * cam1.R;

    const Eigen::Vector3d r1 = cam0.ucm.raytrace(p1);
    const Eigen::Vector3d r2 = cam1.ucm.raytrace(p2);
    if (r1.z() == 0.0 || r2.z() == 0.0) {
        std::cout << "Triangulation: (ray1(2) == 0.0) || (ray2(2) == 0.0)" << std::endl;
        return false;
    }
    const Eigen::Vector3d x1 = r1 / r1.z();
    const Eigen::Vector3d x2 = r2 / r2.z();

    // Closed-form two-step correction of (x1, x2) onto the epipolar constraint; S keeps the first
    // two rows, Et is the upper-left 2×2 block of E. Each gradient is corrected with itself.
    const Eigen::Matrix2d Et = E.topLeftCorner<2, 2>();
    Eigen::Vector2d g1 = (E * x2).head<2>();
    Eigen::Vector2d g2 = (E.transpose() * x1).head<2>();
    const double a = g1.dot(Et * g2);
    const double b = (g1.dot(g1) + g2.dot(g2)) / 2.0;
    const double c = x1.dot(E * x2);
    const double d = std::sqrt(b * b - a * c);
    double lambda = c / (b + d);
    g1 = g1 - lambda * Et * g1;
    g2 = g2 - lambda * Et.transpose() * g2;
    lambda = lambda * 2.0 * d / (g1.dot(g1) + g2.dot(g2));
    Eigen::Vector3d x1c = x1, x2c = x2;
    x1c.head<2>() -= lambda * g1;
    x2c.head<2>() -= lambda * g2;
    const Eigen::Vector2d uw1 = x1c.head<2>() / x1c.z();
    const Eigen::Vector2d uw2 = x2c.head<2>() / x2c.z();

    // Body-to-camera projections and the linear system of the two corrected pixels.
    Eigen::Matrix<double, 3, 4> P0, P1;
    P0 << cam0.R.transpose(), -cam0.R.transpose() * cam0.t;
    P1 << cam1.R.transpose(), -cam1.R.transpose() * cam1.t;
    Eigen::Matrix4d W;
    W.row(0) = uw1.x() * P0.row(2) - P0.row(0);
    W.row(1) = uw1.y() * P0.row(2) - P0.row(1);
    W.row(2) = uw2.x() * P1.row(2) - P1.row(0);
    W.row(3) = uw2.y() * P1.row(2) - P1.row(1);
    const Eigen::JacobiSVD<Eigen::Matrix4d> svd(W, Eigen::ComputeFullV);
    const Eigen::Vector4d Y = svd.matrixV().col(3);
    M = Y.head<3>() / Y[3];
    return true;
}

}  // namespace w
