// w::Plan: a plane equation with a local frame on the plane, the plane primitive of plane detection
// and the 3-degree-of-freedom plane block of the bundle adjustment; w::build_orthobasis.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <iosfwd>
#include <utility>

namespace w {

// Columns (n̂, u, w): n normalised (kept when zero), u a unit vector orthogonal to n, w = n × u
// normalised; right-handed. For n = (0, 1, 0): (0, 1, 0), (−1, 0, 0), (0, 0, 1).
template <typename T>
Eigen::Matrix<T, 3, 3> build_orthobasis(const Eigen::Matrix<T, 3, 1>& n) {
    using std::abs;
    using std::sqrt;
    Eigen::Matrix<T, 3, 1> u;
    if (abs(n.x()) <= T(1e-12) * abs(n.z()) && abs(n.y()) <= T(1e-12) * abs(n.z()))
        u = Eigen::Matrix<T, 3, 1>(T(0), -n.z(), n.y()) / sqrt(n.y() * n.y() + n.z() * n.z());
    else
        u = Eigen::Matrix<T, 3, 1>(-n.y(), n.x(), T(0)) / sqrt(n.x() * n.x() + n.y() * n.y());
    Eigen::Matrix<T, 3, 1> w = n.cross(u);
    if (w.squaredNorm() > T(0)) w /= w.norm();
    Eigen::Matrix<T, 3, 1> nn = n;
    if (nn.squaredNorm() > T(0)) nn /= nn.norm();
    Eigen::Matrix<T, 3, 3> M;
    M.col(0) = nn;
    M.col(1) = u;
    M.col(2) = w;
    return M;
}

// The plane a·x + b·y + c·z + d = 0 with (a, b, c) its normal (never normalised here), and a frame
// whose rotation has the normal as first column and two in-plane axes after it, and whose
// translation is a point of the plane, the origin of the 2-D plane coordinates
// (u, v) = components 1 and 2 of Rᵀ·(p − t).
struct Plan {
    Eigen::Vector4d equation = Eigen::Vector4d::Zero();
    fq::Transform_<double> frame;

    // Stores the equation; the origin becomes p's projection on the plane and the rotation
    // build_orthobasis of the normal.
    void reset(const Eigen::Vector4d& equation_, const Eigen::Vector3d& p);
    // Moves the origin back onto the plane; the rotation stays.
    void update();

    Eigen::Vector2d to_plan(const Eigen::Vector3d& p) const;
    Eigen::Vector3d from_plan(const Eigen::Vector2d& uv) const;

    // a·x + b·y + c·z + d, a metric distance for a unit normal.
    double distance(const Eigen::Vector3d& p) const;
    std::pair<double, bool> distance(const Eigen::Vector3d& p, double weight) const;

    // (δ1, δ2, δ3): R ← R·Exp([(0, δ1, δ2)]×), the normal becomes R's first column, d += δ3. The
    // origin stays. The signed value of a point p then moves by (−p·c3, p·c2, 1) to first order.
    void apply_increment(const double* d);
    // The same with R ← R·(I + [(0, δ1, δ2)]×), not re-orthonormalised.
    void apply_small_increment(const Eigen::Vector3d& d);
};

// " Equation : ", the equation as a row, a line end, the frame's text and a line end.
std::ostream& operator<<(std::ostream& os, const Plan& p);

}  // namespace w
