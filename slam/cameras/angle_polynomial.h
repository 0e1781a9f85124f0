// Pieces shared by the camera models that map the incidence angle θ to a normalised image radius
// through a polynomial (Kannala-Brandt, GPDCM, VGPDCM): the radius polynomials and the Jacobian of
// the normalised point with respect to the camera-frame point.
#pragma once

#include "slam/cameras/camera_model_base.h"

#include <cmath>

namespace fq::details {

// f(θ) = k[0]·θ + k[1]·θ² + … + k[9]·θ¹⁰ by Horner's rule from k[9], and f′(θ).
template <typename T, typename K>
inline void angle_polynomial10(const K* k, T theta, T& f, T& fprime) {
    T acc = T(k[9]);
    T dacc = T(10) * T(k[9]);
    for (int i = 8; i >= 0; --i) {
        acc = acc * theta + T(k[i]);
        dacc = dacc * theta + T(i + 1) * T(k[i]);
    }
    f = acc * theta;
    fprime = dacc;
}

// project_ of the models whose radius is a function of the incidence angle θ = atan2(ρ, z) about
// the optical axis: Flag 1 rejects z < 1e-7 with NaN outputs; a point within 1e-7 of the axis maps
// to (u0, v0); otherwise pixel(θ, ρ) writes the pixel. A NaN coordinate is not tested for.
template <int Flag, typename T, typename Pixel>
inline bool project_by_incidence_angle(const T* p3d, T u0, T v0, T* p2d, const Pixel& pixel) {
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    if constexpr (Flag == 1) {
        if (z < T(1e-7)) {
            p2d[0] = p2d[1] = quiet_nan<T>();
            return false;
        }
    }
    const T rho = std::sqrt(x * x + y * y);
    if (rho < T(1e-7)) {
        p2d[0] = u0;
        p2d[1] = v0;
        return true;
    }
    pixel(std::atan2(rho, z), rho);
    return true;
}

// Jacobian of m = (cx, cy) + f(θ)·(xs, ys)/r with respect to the camera-frame point p = (px, py, pz),
// where (xs, ys) = (px − cx·pz, py − cy·pz) is the point sheared along the distortion axis
// (cx, cy, 1), r = ‖(xs, ys)‖, θ = atan2(r, pz), f and fprime the radius polynomial and its
// derivative at θ. dm: 2x3 column-major (dm[2c] = ∂mx/∂p_c, dm[2c + 1] = ∂my/∂p_c).
//
// ∂θ is written as pz·dr/(r² + pz²) − r·dpz/(r² + pz²), finite at pz = 0 where the factored form
// with 1 + (r/pz)² is not. On the distortion axis (r = 0) in front of the camera the quotients are
// 0/0 while m is smooth: there the limit f′(0)/pz·[[1, 0, −cx], [0, 1, −cy]] is returned. Behind
// the camera (pz ≤ 0) m has no limit on the axis and the entries are not finite.
inline void angle_radius_jacobian(double xs, double ys, double pz, double cx, double cy, double f, double fprime,
                                  double* dm) {
    const double r2 = xs * xs + ys * ys;
    if (r2 == 0.0 && pz > 0.0) {
        const double s = fprime / pz;
        dm[0] = s;
        dm[1] = 0.0;
        dm[2] = 0.0;
        dm[3] = s;
        dm[4] = -s * cx;
        dm[5] = -s * cy;
        return;
    }
    const double r = std::sqrt(r2);
    const double D = r2 + pz * pz;
    const double dtheta_dx = xs * pz / (r * D);
    const double dtheta_dy = ys * pz / (r * D);
    const double dr_dz = -(cx * xs + cy * ys) / r;
    const double dtheta_dz = (pz * dr_dz - r) / D;
    const double r3 = r2 * r;
    const double ux = xs / r, uy = ys / r;  // radial direction
    dm[0] = f * ys * ys / r3 + ux * fprime * dtheta_dx;
    dm[1] = -f * xs * ys / r3 + uy * fprime * dtheta_dx;
    dm[2] = -f * xs * ys / r3 + ux * fprime * dtheta_dy;
    dm[3] = f * xs * xs / r3 + uy * fprime * dtheta_dy;
    dm[4] = -f * (cx * r + xs * dr_dz) / r2 + ux * fprime * dtheta_dz;
    dm[5] = -f * (cy * r + ys * dr_dz) / r2 + uy * fprime * dtheta_dz;
}

}  // namespace fq::details
