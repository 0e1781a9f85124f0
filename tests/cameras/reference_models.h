// Camera models written out from their published formulas, independently of the library, as
// templates over the scalar so that Eigen's AutoDiffScalar differentiates them.
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <span>

namespace camtest {

template <typename S>
using Vec2 = Eigen::Matrix<S, 2, 1>;
template <typename S>
using Vec3 = Eigen::Matrix<S, 3, 1>;

// Values: w, h, fx, fy, cx, cy, then the model's parameters.
template <typename S>
Vec2<S> pixel_from_normalised(std::span<const double> v, const S& mx, const S& my) {
    return Vec2<S>(v[2] * mx + v[4], v[3] * my + v[5]);
}

// Perspective camera: m = (x/z, y/z).
template <typename S>
Vec2<S> ref_pinhole(std::span<const double> v, const Vec3<S>& P) {
    return pixel_from_normalised<S>(v, P.x() / P.z(), P.y() / P.z());
}

// Unified model (Geyer-Daniilidis 2000, Mei-Rives 2007): the point goes to the unit sphere, then
// is projected perspectively from (0, 0, −ξ): m = (xs, ys)/(zs + ξ).
template <typename S>
Vec2<S> ref_ucm(std::span<const double> v, const Vec3<S>& P) {
    using std::sqrt;
    const double xi = v[6];
    const S norm = sqrt(P.x() * P.x() + P.y() * P.y() + P.z() * P.z());
    const Vec3<S> Xs = P / norm;
    return pixel_from_normalised<S>(v, Xs.x() / (Xs.z() + xi), Xs.y() / (Xs.z() + xi));
}

// Unified model in the α form (Usenko et al. 2018): m = (x, y)/(α·d + (1 − α)·z), d = ‖P‖.
template <typename S>
Vec2<S> ref_ucm_alpha(std::span<const double> v, const Vec3<S>& P) {
    using std::sqrt;
    const double a = v[6];
    const S d = sqrt(P.x() * P.x() + P.y() * P.y() + P.z() * P.z());
    const S den = a * d + (1.0 - a) * P.z();
    return pixel_from_normalised<S>(v, P.x() / den, P.y() / den);
}

// Back-projections, returned as unit rays.
inline Eigen::Vector3d ref_pinhole_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    return Eigen::Vector3d((px.x() - v[4]) / v[2], (px.y() - v[5]) / v[3], 1.0).normalized();
}

// Mei-Rives lifting of the normalised point m onto the sphere: the intersection of the line from
// (0, 0, −ξ) through (mx, my, 1 − ξ) with the unit sphere, solved as a quadratic in the line's
// parameter λ: ‖(λ·mx, λ·my, λ − ξ)‖ = 1.
inline Eigen::Vector3d lift_unified(double mx, double my, double xi) {
    const double r2 = mx * mx + my * my;
    // (r² + 1)·λ² − 2ξ·λ + ξ² − 1 = 0, the larger root.
    const double a = r2 + 1.0, b = -2.0 * xi, c = xi * xi - 1.0;
    const double lambda = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
    return Eigen::Vector3d(lambda * mx, lambda * my, lambda - xi);
}

inline Eigen::Vector3d ref_ucm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    return lift_unified((px.x() - v[4]) / v[2], (px.y() - v[5]) / v[3], v[6]);
}

inline Eigen::Vector3d ref_ucm_alpha_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const double a = v[6];
    return lift_unified((px.x() - v[4]) * (1.0 - a) / v[2], (px.y() - v[5]) * (1.0 - a) / v[3], a / (1.0 - a));
}

}  // namespace camtest
