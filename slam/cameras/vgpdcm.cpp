/*
 * Projects through a polynomial in the angle around a distortion centre and lifts pixels with a
 * separate polynomial in the squared radius. Both directions shift to that centre and pass through
 * a tilted intrinsic matrix or its inverse. The constructor derives the two matrices from the
 * stored values, and every later projection, lifting and derivative reads them. The class
 * derivatives and the flat functions share one Jacobian routine, which follows the projection step
 * by step in double.
 */
#include "slam/cameras/vgpdcm.h"

#include "slam/cameras/angle_polynomial.h"
#include "slam/cameras/tilted_intrinsics.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at Pc, evaluated in double: K_tilt and K_tilt_inv column-major, k the forward coefficients.
template <typename T>
void vgpdcm_projection_jacobian(const T* K_tilt, const T* K_tilt_inv, T eu, T ev, const T* k, const T* Pc, T* jpi) {
    // Widening before the first product keeps the whole chain in double for float callers too; the
    // result is narrowed only when jpi is written.
    double Kt[9], Ki[9];
    for (int i = 0; i < 9; ++i) {
        Kt[i] = K_tilt[i];
        Ki[i] = K_tilt_inv[i];
    }
    double cx, cy;
    details::dehomogenise(Ki, double(eu), double(ev), cx, cy);
    const double pz = Pc[2];
    const double xs = Pc[0] - cx * pz, ys = Pc[1] - cy * pz;
    const double r = std::sqrt(xs * xs + ys * ys);
    double f, fprime;
    // f and its derivative by the angle come from the same call, so the coefficients used for the
    // position and for the slope can't differ.
    details::angle_polynomial10(k, std::atan2(r, pz), f, fprime);
    // On the distortion axis m is the centre; its derivative is the limit angle_radius_jacobian returns.
    const double h[3] = {r > 0.0 ? cx + f * xs / r : cx, r > 0.0 ? cy + f * ys / r : cy, 1.0};
    // dm holds the derivatives of m by x, y and z as three column pairs. h has a constant third
    // component, so dh gets a 0 after each pair.
    double dm[6];
    details::angle_radius_jacobian(xs, ys, pz, cx, cy, f, fprime, dm);
    const double dh[9] = {dm[0], dm[1], 0.0, dm[2], dm[3], 0.0, dm[4], dm[5], 0.0};
    double jd[6];
    details::homography_jacobian(Kt, h, dh, jd);
    for (int i = 0; i < 6; ++i) jpi[i] = T(jd[i]);
}

template <typename T>
void vgpdcm_pose_kernel(const T* A, const T* b, const T* K_tilt, const T* K_tilt_inv, T eu, T ev, const T* k,
                        const T* R, const T* t, const T* Rc, const T* p, T* J, const T* w) {
    details::pose_kernel(A, b, R, t, Rc, p, J, w, [&](const T* Pc, T* jpi) {
        vgpdcm_projection_jacobian(K_tilt, K_tilt_inv, eu, ev, k, Pc, jpi);
    });
}

}  // namespace

void _precomputed_derive_vehicule_no_eigen_gpdcm_c(
    const float* A, const float* b, float Kt00, float Kt01, float Kt02, float Kt10, float Kt11, float Kt12, float Kt20,
    float Kt21, float Kt22, float Ki00, float Ki01, float Ki02, float Ki10, float Ki11, float Ki12, float Ki20,
    float Ki21, float Ki22, float eu, float ev, float k1, float k2, float k3, float k4, float k5, float k6, float k7,
    float k8, float k9, float k10, const float* R, const float* t, const float* Rc, const float* /*tc*/,
    const float* p, float* J, const float* w) {
    float Kt[9], Ki[9];
    // The scalars arrive row by row while the kernel reads column-major arrays: Kt01 belongs at
    // index 3, not 1. Leaving out this step would transpose both matrices.
    details::column_major_from_rows(Kt00, Kt01, Kt02, Kt10, Kt11, Kt12, Kt20, Kt21, Kt22, Kt);
    details::column_major_from_rows(Ki00, Ki01, Ki02, Ki10, Ki11, Ki12, Ki20, Ki21, Ki22, Ki);
    const float k[10] = {k1, k2, k3, k4, k5, k6, k7, k8, k9, k10};
    vgpdcm_pose_kernel(A, b, Kt, Ki, eu, ev, k, R, t, Rc, p, J, w);
}

void _precomputed_derive_vehicule_no_eigen_gpdcm_c(
    const double* A, const double* b, double Kt00, double Kt01, double Kt02, double Kt10, double Kt11, double Kt12,
    double Kt20, double Kt21, double Kt22, double Ki00, double Ki01, double Ki02, double Ki10, double Ki11, double Ki12,
    double Ki20, double Ki21, double Ki22, double eu, double ev, double k1, double k2, double k3, double k4, double k5,
    double k6, double k7, double k8, double k9, double k10, const double* R, const double* t, const double* Rc,
    const double* /*tc*/, const double* p, double* J, const double* w) {
    double Kt[9], Ki[9];
    details::column_major_from_rows(Kt00, Kt01, Kt02, Kt10, Kt11, Kt12, Kt20, Kt21, Kt22, Kt);
    details::column_major_from_rows(Ki00, Ki01, Ki02, Ki10, Ki11, Ki12, Ki20, Ki21, Ki22, Ki);
    const double k[10] = {k1, k2, k3, k4, k5, k6, k7, k8, k9, k10};
    vgpdcm_pose_kernel(A, b, Kt, Ki, eu, ev, k, R, t, Rc, p, J, w);
}

// The base constructor has to run first, because the matrices are computed from the values it
// copies.
template <typename T, int Flag>
VGPDCM_<T, Flag>::VGPDCM_(std::span<const T> values) : Base(Base::VGPDCM, values) {
    const auto& v = this->values_;
    details::tilted_intrinsics(this->fx(), this->fy(), this->u0(), this->v0(), v[kTiltU], v[kTiltV], v[kSkew], K_tilt_,
                               K_tilt_inv_);
}

template <typename T, int Flag>
bool VGPDCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    const T pz = p3d[2];
    if constexpr (Flag == 1) {
        if (double(pz) < 1e-7) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    T cx, cy;
    details::dehomogenise(K_tilt_inv_.data(), v[kEu], v[kEv], cx, cy);
    // Shearing moves the line through (cx, cy, 1) onto the z axis, so r is 0 along the distortion
    // axis. With cx = 0.1, cy = 0 and the point (1.2, 0, 2), xs = 1.0, r = 1 and the angle is
    // atan2(1, 2) ≈ 0.464.
    const T xs = p3d[0] - cx * pz, ys = p3d[1] - cy * pz;
    const T r = std::sqrt(xs * xs + ys * ys);
    // Guards the division by r below. The test doesn't look at pz, so in Flag 0 a point on the
    // axis behind the camera lands on the distortion centre as well.
    if (double(r) < 1e-7) {
        p2d[0] = v[kEu];
        p2d[1] = v[kEv];
        return true;
    }
    T f, unused;
    details::angle_polynomial10(&v[kK1], std::atan2(r, pz), f, unused);
    // f replaces r as the distance from the centre while the direction (xs, ys)/r is kept. In the
    // example above, k1 = 1 and all other coefficients 0 give a first coordinate of 0.1 + 0.464 =
    // 0.564 before K_tilt is applied.
    details::dehomogenise(K_tilt_.data(), cx + f * xs / r, cy + f * ys / r, p2d[0], p2d[1]);
    return true;
}

template <typename T, int Flag>
bool VGPDCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    auto fail = [&] {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    };
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) return fail();
    T cx, cy, mx, my;
    details::dehomogenise(K_tilt_inv_.data(), v[kEu], v[kEv], cx, cy);
    details::dehomogenise(K_tilt_inv_.data(), p2d[0], p2d[1], mx, my);
    const T dx = mx - cx, dy = my - cy;
    const T rho2 = dx * dx + dy * dy;
    // Offsets shorter than about 0.0032 in normalised units are dropped, and all such pixels share
    // the ray through the centre.
    if (double(rho2) < 1e-5) {
        ray[0] = cx;
        ray[1] = cy;
        ray[2] = T(1);
    } else {
        // Horner's scheme from q5 down to q1; the last step adds the constant 1. With q1 = −0.5,
        // the others 0 and rho2 = 0.5, C = 1 − 0.25 = 0.75.
        T C = v[kQ1 + 4];
        for (int i = 3; i >= 0; --i) C = C * rho2 + v[kQ1 + i];
        C = C * rho2 + T(1);
        // C becomes the z component of the ray, so this fails pixels whose ray would not point
        // forward.
        if (C <= T(0)) return fail();
        // Adding C times the centre undoes the shear of project_, since xs = x − cx·z with z = C.
        ray[0] = dx + cx * C;
        ray[1] = dy + cy * C;
        ray[2] = C;
    }
    const T n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    ray[0] /= n;
    ray[1] /= n;
    ray[2] /= n;
    return true;
}

template <typename T, int Flag>
void VGPDCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        // Eigen's default storage is column-major, as the routine expects. k1 to k10 must stay
        // adjacent and in order in the values, because only the address of the first is passed.
        vgpdcm_projection_jacobian(K_tilt_.data(), K_tilt_inv_.data(), v[kEu], v[kEv], &v[kK1], Pc, jpi);
    });
}

template <typename T, int Flag>
void VGPDCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                     Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        vgpdcm_projection_jacobian(K_tilt_.data(), K_tilt_inv_.data(), v[kEu], v[kEv], &v[kK1], Pc, jpi);
    });
}

template <typename T, int Flag>
void VGPDCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                  const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    const Mat3& Kt = K_tilt_;
    const Mat3& Ki = K_tilt_inv_;
    const T* k = &v[kK1];
    // The matrices go out as scalars in row order, matching the flat function's parameters; two
    // swapped scalars would still compile.
    _precomputed_derive_vehicule_no_eigen_gpdcm_c(M, t, Kt(0, 0), Kt(0, 1), Kt(0, 2), Kt(1, 0), Kt(1, 1), Kt(1, 2),
                                                  Kt(2, 0), Kt(2, 1), Kt(2, 2), Ki(0, 0), Ki(0, 1), Ki(0, 2), Ki(1, 0),
                                                  Ki(1, 1), Ki(1, 2), Ki(2, 0), Ki(2, 1), Ki(2, 2), v[kEu], v[kEv],
                                                  k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], Rb, tb,
                                                  Rc, tc, X, J, s);
}

FQ_CAMERA_MODEL_INSTANCES(template, VGPDCM_, 20)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, VGPDCM_)

}  // namespace fq
