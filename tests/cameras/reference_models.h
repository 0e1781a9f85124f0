// Camera models written out from their published formulas, independently of the library, as
// templates over the scalar so that Eigen's AutoDiffScalar differentiates them.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <unsupported/Eigen/AutoDiff>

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

// Extended unified model (Khomutenko, Garcia, Martinet, RA-L 2016): the point goes to the
// ellipsoid β·(x² + y²) + z² = ρ², then m = (x, y)/(α·ρ + (1 − α)·z).
template <typename S>
Vec2<S> eucm_normalised(double alpha, double beta, const Vec3<S>& P) {
    using std::sqrt;
    const S rho = sqrt(beta * (P.x() * P.x() + P.y() * P.y()) + P.z() * P.z());
    const S den = alpha * rho + (1.0 - alpha) * P.z();
    return Vec2<S>(P.x() / den, P.y() / den);
}

template <typename S>
Vec2<S> ref_eucm(std::span<const double> v, const Vec3<S>& P) {
    const Vec2<S> m = eucm_normalised(v[6], v[7], P);
    return pixel_from_normalised<S>(v, m.x(), m.y());
}

// Double sphere (Usenko, Demmel, Cremers, 3DV 2018, eq. 40-42): d1 = ‖P‖,
// d2 = ‖(x, y, ξ·d1 + z)‖, m = (x, y)/(α·d2 + (1 − α)·(ξ·d1 + z)).
template <typename S>
Vec2<S> ref_double_sphere(std::span<const double> v, const Vec3<S>& P) {
    using std::sqrt;
    const double xi = v[6], alpha = v[7];
    const S d1 = sqrt(P.x() * P.x() + P.y() * P.y() + P.z() * P.z());
    const S zs = xi * d1 + P.z();
    const S d2 = sqrt(P.x() * P.x() + P.y() * P.y() + zs * zs);
    const S den = alpha * d2 + (1.0 - alpha) * zs;
    return pixel_from_normalised<S>(v, P.x() / den, P.y() / den);
}

// Brown-Conrady radial-tangential distortion as OpenCV writes it, coefficients k1, k2, p1, p2, k3 =
// k[0..4], with two more radial terms k[5]·r⁸ and k[6]·r¹⁰:
//   x'' = x·(1 + k1·r² + k2·r⁴ + k3·r⁶ + k[5]·r⁸ + k[6]·r¹⁰) + 2·p1·x·y + p2·(r² + 2x²)
//   y'' = y·(same) + p1·(r² + 2y²) + 2·p2·x·y
template <typename S>
Vec2<S> brown_conrady(const double* k, const S& x, const S& y) {
    const S r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4, r10 = r8 * r2;
    const S radial = 1.0 + k[0] * r2 + k[1] * r4 + k[4] * r6 + k[5] * r8 + k[6] * r10;
    return Vec2<S>(x * radial + 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x),
                   y * radial + k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y);
}

// Perspective camera with the distortion above, k = values 6..12.
template <typename S>
Vec2<S> ref_pdm(std::span<const double> v, const Vec3<S>& P) {
    const Vec2<S> m = brown_conrady<S>(v.data() + 6, P.x() / P.z(), P.y() / P.z());
    return pixel_from_normalised<S>(v, m.x(), m.y());
}

// Extended unified projection to normalised coordinates, then the distortion above, k = values
// 8..14.
template <typename S>
Vec2<S> ref_eucm_pdm(std::span<const double> v, const Vec3<S>& P) {
    const Vec2<S> m = eucm_normalised(v[6], v[7], P);
    const Vec2<S> md = brown_conrady<S>(v.data() + 8, m.x(), m.y());
    return pixel_from_normalised<S>(v, md.x(), md.y());
}

// SEUCM: the extended unified model about the distortion centre (eu, ev) = values 6, 7 of the
// point sheared so that the ray through (eu, ev) becomes the axis: (x − kx·z, y − ky·z, z) with
// kx = (eu − cx)/fx, ky = (ev − cy)/fy.
template <typename S>
Vec2<S> ref_seucm(std::span<const double> v, const Vec3<S>& P) {
    const double kx = (v[6] - v[4]) / v[2], ky = (v[7] - v[5]) / v[3];
    const Vec3<S> sheared(P.x() - kx * P.z(), P.y() - ky * P.z(), P.z());
    const Vec2<S> m = eucm_normalised(v[8], v[9], sheared);
    return Vec2<S>(v[6] + v[2] * m.x(), v[7] + v[3] * m.y());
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

// Double-sphere unprojection (Usenko et al. 2018, eq. 45-47); m beyond r² = 1/(2α − 1) has none.
inline Eigen::Vector3d ref_double_sphere_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const double xi = v[6], a = v[7];
    const double mx = (px.x() - v[4]) / v[2], my = (px.y() - v[5]) / v[3], r2 = mx * mx + my * my;
    const double mz = (1.0 - a * a * r2) / (a * std::sqrt(1.0 - (2.0 * a - 1.0) * r2) + 1.0 - a);
    const double s = (mz * xi + std::sqrt(mz * mz + (1.0 - xi * xi) * r2)) / (mz * mz + r2);
    return Eigen::Vector3d(s * mx, s * my, s * mz - xi);
}

// Extended unified unprojection (Khomutenko et al. 2016): the ray through (mx, my, mz) with
// mz = (1 − β·α²·r²)/(α·√(1 − (2α − 1)·β·r²) + 1 − α).
inline Eigen::Vector3d eucm_unproject(double alpha, double beta, double mx, double my) {
    const double r2 = mx * mx + my * my;
    const double mz =
        (1.0 - beta * alpha * alpha * r2) / (alpha * std::sqrt(1.0 - (2.0 * alpha - 1.0) * beta * r2) + 1.0 - alpha);
    return Eigen::Vector3d(mx, my, mz).normalized();
}

inline Eigen::Vector3d ref_eucm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    return eucm_unproject(v[6], v[7], (px.x() - v[4]) / v[2], (px.y() - v[5]) / v[3]);
}

// Inverse of brown_conrady by Newton's method with the Jacobian from AutoDiff, run to convergence:
// independent of the fixed-point iteration the models use.
inline Eigen::Vector2d undistort_newton(const double* k, const Eigen::Vector2d& distorted) {
    using AD2 = Eigen::AutoDiffScalar<Eigen::Vector2d>;
    Eigen::Vector2d m = distorted;
    for (int i = 0; i < 100; ++i) {
        const Vec2<AD2> d = brown_conrady<AD2>(k, AD2(m.x(), 2, 0), AD2(m.y(), 2, 1));
        Eigen::Matrix2d J;
        J.row(0) = d.x().derivatives().transpose();
        J.row(1) = d.y().derivatives().transpose();
        const Eigen::Vector2d step = J.lu().solve(Eigen::Vector2d(d.x().value(), d.y().value()) - distorted);
        m -= step;
        if (step.norm() < 1e-16 * (1.0 + m.norm())) break;
    }
    return m;
}

inline Eigen::Vector3d ref_pdm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const Eigen::Vector2d m =
        undistort_newton(v.data() + 6, Eigen::Vector2d((px.x() - v[4]) / v[2], (px.y() - v[5]) / v[3]));
    return Eigen::Vector3d(m.x(), m.y(), 1.0).normalized();
}

inline Eigen::Vector3d ref_eucm_pdm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const Eigen::Vector2d m =
        undistort_newton(v.data() + 8, Eigen::Vector2d((px.x() - v[4]) / v[2], (px.y() - v[5]) / v[3]));
    return eucm_unproject(v[6], v[7], m.x(), m.y());
}

// Unprojection about (eu, ev), then the shear undone: x = xs + kx·z.
inline Eigen::Vector3d ref_seucm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const double kx = (v[6] - v[4]) / v[2], ky = (v[7] - v[5]) / v[3];
    const Eigen::Vector3d s = eucm_unproject(v[8], v[9], (px.x() - v[6]) / v[2], (px.y() - v[7]) / v[3]);
    return Eigen::Vector3d(s.x() + kx * s.z(), s.y() + ky * s.z(), s.z()).normalized();
}

// Tilted, skewed intrinsic matrix K = P·Tp·F, formed as the product: F applies the focal lengths
// and the skew s, Tp the projective tilt (a, b per pixel), P the principal point.
inline Eigen::Matrix3d ref_tilted_K(double fx, double fy, double u0, double v0, double a, double b, double s) {
    Eigen::Matrix3d P, Tp, F;
    P << 1, 0, u0, 0, 1, v0, 0, 0, 1;
    Tp << 1, 0, 0, 0, 1, 0, a, b, 1;
    F << fx, s, 0, 0, fy, 0, 0, 0, 1;
    return P * Tp * F;
}

// K·(mx, my, 1) dehomogenised.
template <typename S>
Vec2<S> ref_apply_K(const Eigen::Matrix3d& K, const S& mx, const S& my) {
    const S g0 = K(0, 0) * mx + K(0, 1) * my + K(0, 2);
    const S g1 = K(1, 0) * mx + K(1, 1) * my + K(1, 2);
    const S g2 = K(2, 0) * mx + K(2, 1) * my + K(2, 2);
    return Vec2<S>(g0 / g2, g1 / g2);
}

inline Eigen::Vector2d ref_apply_K_inverse(const Eigen::Matrix3d& K, const Eigen::Vector2d& px) {
    return (K.inverse() * Eigen::Vector3d(px.x(), px.y(), 1.0)).hnormalized();
}

// Σ c[i]·θ^(i + 1), i = 0..n − 1, as a plain power sum.
template <typename S>
S ref_power_sum(const double* c, int n, const S& theta) {
    S sum = S(0.0), power = theta;
    for (int i = 0; i < n; ++i) {
        sum += c[i] * power;
        power *= theta;
    }
    return sum;
}

// 1 + Σ c[i]·ρ^(2i + 2), i = 0..4.
inline double ref_even_polynomial(const double* c, double rho2) {
    double z = 1.0, power = rho2;
    for (int i = 0; i < 5; ++i) {
        z += c[i] * power;
        power *= rho2;
    }
    return z;
}

// An angle-polynomial projection about the distortion axis (cx, cy, 1): the point sheared to
// (xs, ys) = (x − cx·z, y − cy·z), θ = atan2(r, z), m = c + f(θ)·(xs, ys)/r. On the axis (r = 0)
// f(θ)/r → f′(0)/z, so m = c + f′(0)·(xs, ys)/z to first order, which is all a Jacobian needs.
template <typename S, typename Radius>
Vec2<S> ref_angle_projection(const Vec3<S>& P, double cx, double cy, double fprime0, Radius radius) {
    using std::atan2;
    using std::sqrt;
    const S xs = P.x() - cx * P.z(), ys = P.y() - cy * P.z();
    const S r = sqrt(xs * xs + ys * ys);
    if (r == 0.0) return Vec2<S>(cx + fprime0 * xs / P.z(), cy + fprime0 * ys / P.z());
    const S f = radius(atan2(r, P.z()));
    return Vec2<S>(cx + f * xs / r, cy + f * ys / r);
}

// Kannala-Brandt (2006): d(θ) = θ + k0·θ³ + k1·θ⁵ + k2·θ⁷ + k3·θ⁹, m = d(θ)·(x, y)/ρ.
template <typename S>
Vec2<S> ref_kbcm(std::span<const double> v, const Vec3<S>& P) {
    const Vec2<S> m = ref_angle_projection<S>(P, 0.0, 0.0, 1.0, [&](const S& t) {
        const S t2 = t * t;
        return t + v[6] * t * t2 + v[7] * t * t2 * t2 + v[8] * t * t2 * t2 * t2 + v[9] * t * t2 * t2 * t2 * t2;
    });
    return pixel_from_normalised<S>(v, m.x(), m.y());
}

// Generic polynomial distortion: m = r(θ)·(x, y)/ρ with r(θ) = Σ p_i·θ^i (values 14..23), then the
// tilted K (values 6, 7, 8: a, b, skew).
template <typename S>
Vec2<S> ref_gpdcm(std::span<const double> v, const Vec3<S>& P) {
    const Eigen::Matrix3d K = ref_tilted_K(v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    const Vec2<S> m = ref_angle_projection<S>(P, 0.0, 0.0, v[14], [&](const S& t) { return ref_power_sum(&v[14], 10, t); });
    return ref_apply_K<S>(K, m.x(), m.y());
}

// Backward: ray along (m, z(ρ)), z(ρ) = 1 + Σ c_i·ρ^(2i) (values 9..13).
inline Eigen::Vector3d ref_gpdcm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const Eigen::Vector2d m = ref_apply_K_inverse(ref_tilted_K(v[2], v[3], v[4], v[5], v[6], v[7], v[8]), px);
    return Eigen::Vector3d(m.x(), m.y(), ref_even_polynomial(&v[9], m.squaredNorm())).normalized();
}

// The distortion centre (eu, ev) in normalised coordinates.
inline Eigen::Vector2d ref_centre(const Eigen::Matrix3d& K, double eu, double ev) {
    return ref_apply_K_inverse(K, Eigen::Vector2d(eu, ev));
}

// Extended unified model (Khomutenko et al. 2016) about the distortion centre c: the point sheared
// along (cx, cy, 1), m = c + (xs, ys)/(α·d + (1 − α)·z), d = √(β·(xs² + ys²) + z²), then the tilted K
// (values 10, 11, 12).
template <typename S>
Vec2<S> ref_vseucm(std::span<const double> v, const Vec3<S>& P) {
    using std::sqrt;
    const Eigen::Matrix3d K = ref_tilted_K(v[2], v[3], v[4], v[5], v[10], v[11], v[12]);
    const Eigen::Vector2d c = ref_centre(K, v[6], v[7]);
    const double alpha = v[8], beta = v[9];
    const S xs = P.x() - c.x() * P.z(), ys = P.y() - c.y() * P.z();
    const S d = sqrt(beta * (xs * xs + ys * ys) + P.z() * P.z());
    const S den = alpha * d + (1.0 - alpha) * P.z();
    return ref_apply_K<S>(K, c.x() + xs / den, c.y() + ys / den);
}

// Its unprojection: the sheared direction (dx, dy, mz) with the EUCM lifting
// mz = (1 − βα²r²)/(α·√(1 − (2α − 1)·β·r²) + 1 − α), sheared back along c.
inline Eigen::Vector3d ref_vseucm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const Eigen::Matrix3d K = ref_tilted_K(v[2], v[3], v[4], v[5], v[10], v[11], v[12]);
    const Eigen::Vector2d c = ref_centre(K, v[6], v[7]);
    const Eigen::Vector2d d = ref_apply_K_inverse(K, px) - c;
    const double alpha = v[8], beta = v[9], r2 = d.squaredNorm();
    const double mz = (1.0 - beta * alpha * alpha * r2) /
                      (alpha * std::sqrt(1.0 - (2.0 * alpha - 1.0) * beta * r2) + 1.0 - alpha);
    return Eigen::Vector3d(d.x() + c.x() * mz, d.y() + c.y() * mz, mz).normalized();
}

// Generic polynomial fisheye about the distortion centre: f(θ) = Σ k_i·θ^i (values 16..25) of the
// angle to the distortion axis, then the tilted K (values 8, 9, 10).
template <typename S>
Vec2<S> ref_vgpdcm(std::span<const double> v, const Vec3<S>& P) {
    const Eigen::Matrix3d K = ref_tilted_K(v[2], v[3], v[4], v[5], v[8], v[9], v[10]);
    const Eigen::Vector2d c = ref_centre(K, v[6], v[7]);
    const Vec2<S> m =
        ref_angle_projection<S>(P, c.x(), c.y(), v[16], [&](const S& t) { return ref_power_sum(&v[16], 10, t); });
    return ref_apply_K<S>(K, m.x(), m.y());
}

// Backward: the sheared direction (d, C(ρ)), C = 1 + Σ q_i·ρ^(2i) (values 11..15), sheared back.
inline Eigen::Vector3d ref_vgpdcm_ray(std::span<const double> v, const Eigen::Vector2d& px) {
    const Eigen::Matrix3d K = ref_tilted_K(v[2], v[3], v[4], v[5], v[8], v[9], v[10]);
    const Eigen::Vector2d c = ref_centre(K, v[6], v[7]);
    const Eigen::Vector2d d = ref_apply_K_inverse(K, px) - c;
    const double C = ref_even_polynomial(&v[11], d.squaredNorm());
    return Eigen::Vector3d(d.x() + c.x() * C, d.y() + c.y() * C, C).normalized();
}

}  // namespace camtest
