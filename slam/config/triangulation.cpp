#include "slam/config/triangulation.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/config/rotation.h"

#include <Eigen/SVD>

#include <cmath>
#include <iostream>
#include <limits>

namespace {

// Closest points P1 = o1 + t1·d1 and P2 = o2 + t2·d2 of two rays, from the 2×2 normal equations
// N·(t1, t2) = Aᵀ·(o2 − o1) with A = [d1 | −d2]. The determinant is not tested: parallel rays give
// NaN parameters, which the caller rejects with the negative ones.
struct ClosestPoints {
    double t1, t2;
    Eigen::Vector3d P1, P2;
};

bool closest_points(const Eigen::Vector3d& o1, const Eigen::Vector3d& d1, const Eigen::Vector3d& o2,
                    const Eigen::Vector3d& d2, ClosestPoints& out) {
    const double n00 = d1.dot(d1);
    const double n01 = -d1.dot(d2);
    const double n11 = d2.dot(d2);
    const double det = n00 * n11 - n01 * n01;
    const Eigen::Vector3d o = o2 - o1;
    const double r0 = d1.dot(o);
    const double r1 = -d2.dot(o);
    const double t1 = (n11 * r0 - n01 * r1) / det;
    const double t2 = (-n01 * r0 + n00 * r1) / det;
    // Written so that NaN fails as well as a negative value.
    if (!(t1 >= 0.0) || !(t2 >= 0.0)) return false;
    out = {t1, t2, o1 + t1 * d1, o2 + t2 * d2};
    return true;
}

Eigen::Vector3d svd_solve(const Eigen::Matrix3d& A, const Eigen::Vector3d& b) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.solve(b);
}

}  // namespace

bool triangulation_mid_point(const Eigen::Vector3d& o1, const Eigen::Vector3d& d1, const Eigen::Vector3d& o2,
                             const Eigen::Vector3d& d2, Eigen::Vector3d& M) {
    M.setZero();
    ClosestPoints c;
    if (!closest_points(o1, d1, o2, d2, c)) return false;
    M = (c.P1 + c.P2) / 2.0;
    return true;
}

namespace w {

bool triangulate_mid_point(const Ray& r1, const Ray& r2, Eigen::Vector3d& M) {
    ClosestPoints c;
    if (!closest_points(r1.origin, r1.direction, r2.origin, r2.direction, c)) return false;
    M = (c.P1 + c.P2) / 2.0;
    return true;
}

double rated_triangulate_mid_point(const Ray& r1, const Ray& r2, Eigen::Vector3d& M) {
    ClosestPoints c;
    if (!closest_points(r1.origin, r1.direction, r2.origin, r2.direction, c))
        return static_cast<double>(std::numeric_limits<float>::max());
    M = (c.P1 + c.P2) * 0.5;
    return (c.P1 - c.P2).norm() / c.t1;
}

bool triangulation_IRMP(const Points3d& origins, const Points3d& directions, Eigen::Vector3d& M) {
    const std::size_t n = directions.size();
    if (origins.size() < n) return false;

    // Per ray: the projector I − d·dᵀ (orthogonal to the ray for a unit d) and its image of the
    // origin.
    std::vector<Eigen::Matrix3d> P(n);
    std::vector<Eigen::Vector3d> q(n);
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (std::size_t j = 0; j < n; ++j) {
        const Eigen::Vector3d& d = directions[j];
        P[j] = Eigen::Matrix3d::Identity() - d * d.transpose();
        q[j] = P[j] * origins[j];
        A += P[j];
        b += q[j];
    }
    M = svd_solve(A, b);
    if (!M.allFinite()) return false;

    for (int k = 1; k <= 9; ++k) {
        const Eigen::Vector3d Mp = M;
        A.setZero();
        b.setZero();
        for (std::size_t j = 0; j < n; ++j) {
            const Eigen::Vector3d v = Mp - origins[j];
            const double wj = 1.0 / v.squaredNorm();
            if (std::isinf(wj)) return false;  // the estimate lies on this ray's origin
            A += wj * P[j];
            b += wj * (q[j] + wj * (P[j] * v).squaredNorm() * v);
        }
        M = svd_solve(A, b);
        if (!M.allFinite()) return false;
        if ((M - Mp).norm() < 0.001) return true;
    }
    return true;
}

bool triangulate_IRMP(const Ray& r1, const Ray& r2, Eigen::Vector3d& M) {
    return triangulation_IRMP({r1.origin, r2.origin}, {r1.direction, r2.direction}, M);
}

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
