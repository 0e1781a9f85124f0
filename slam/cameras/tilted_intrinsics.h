// The skewed, projectively tilted intrinsic matrix of the GPDCM, VSEUCM and VGPDCM camera models,
// its closed-form inverse, and the pixel Jacobian through such a homography.
#pragma once

#include <Eigen/Core>

namespace fq::details {

// K = P·Tp·F with P = [[1, 0, u0], [0, 1, v0], [0, 0, 1]], Tp = [[1, 0, 0], [0, 1, 0], [a, b, 1]]
// and F = [[fx, s, 0], [0, fy, 0], [0, 0, 1]]: F applies focal lengths and skew, Tp tilts the
// image plane (a, b per pixel), P moves the origin to the principal point. Kinv = F⁻¹·Tp⁻¹·P⁻¹ in
// closed form; fx = 0 or fy = 0 gives non-finite entries, which are kept.
template <typename T>
void tilted_intrinsics(T fx, T fy, T u0, T v0, T a, T b, T s, Eigen::Matrix<T, 3, 3>& K,
                       Eigen::Matrix<T, 3, 3>& Kinv) {
    const T ia = T(1) + a * u0;
    K << fx * ia, s * ia + b * fy * u0, u0,
         a * fx * v0, fy * (T(1) + b * v0) + a * s * v0, v0,
         a * fx, b * fy + a * s, T(1);
    const T fxy = fx * fy;
    Kinv << T(1) / fx, -s / fxy, s * v0 / fxy - u0 / fx,
            T(0), T(1) / fy, -v0 / fy,
            -a, -b, T(1) + a * u0 + b * v0;
}

// H·(x, y, 1) dehomogenised; H is nine values column-major.
template <typename T>
inline void dehomogenise(const T* H, T x, T y, T& ox, T& oy) {
    const T g0 = H[0] * x + H[3] * y + H[6];
    const T g1 = H[1] * x + H[4] * y + H[7];
    const T g2 = H[2] * x + H[5] * y + H[8];
    ox = g0 / g2;
    oy = g1 / g2;
}

// Jacobian of the pixel dehomogenise(H·h) with respect to a point p, given h and its derivative
// dh = ∂h/∂p (3x3 column-major): jpi = [[1/g3, 0, −g1/g3²], [0, 1/g3, −g2/g3²]]·H·dh with g = H·h.
// H column-major, jpi 2x3 column-major.
template <typename T>
inline void homography_jacobian(const T* H, const T* h, const T* dh, T* jpi) {
    const T g0 = H[0] * h[0] + H[3] * h[1] + H[6] * h[2];
    const T g1 = H[1] * h[0] + H[4] * h[1] + H[7] * h[2];
    const T g2 = H[2] * h[0] + H[5] * h[1] + H[8] * h[2];
    const T ig = T(1) / g2;
    for (int c = 0; c < 3; ++c) {
        const T* d = dh + 3 * c;
        const T t0 = H[0] * d[0] + H[3] * d[1] + H[6] * d[2];
        const T t1 = H[1] * d[0] + H[4] * d[1] + H[7] * d[2];
        const T t2 = H[2] * d[0] + H[5] * d[1] + H[8] * d[2];
        jpi[2 * c] = (t0 - g0 * ig * t2) * ig;
        jpi[2 * c + 1] = (t1 - g1 * ig * t2) * ig;
    }
}

// Nine values given row by row, as the flat kernels take them, to column-major.
template <typename T>
inline void column_major_from_rows(T m00, T m01, T m02, T m10, T m11, T m12, T m20, T m21, T m22, T* out) {
    out[0] = m00;
    out[1] = m10;
    out[2] = m20;
    out[3] = m01;
    out[4] = m11;
    out[5] = m21;
    out[6] = m02;
    out[7] = m12;
    out[8] = m22;
}

}  // namespace fq::details
