#include "slam/core/triangulation.h"


#include <Eigen/SVD>

#include <cmath>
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

}  // namespace w
