/*
 * Projects through a sheared, beta-weighted form of the alpha model and a tilted intrinsic matrix,
 * and lifts pixels with the closed-form inverse. The constructor computes the tilted matrix and
 * its inverse from the stored values; projection, lifting and derivatives then rely on them. The
 * distortion centre is recomputed from the inverse on each call, along with the shear that moves
 * its axis onto z. Class derivatives and the flat functions end in the same Jacobian routine,
 * which computes in T, while the projection forms its distance and domain test in double.
 */
#include "slam/cameras/vseucm.h"

#include "slam/cameras/tilted_intrinsics.h"

#include <cmath>

namespace fq {

namespace {

// The distortion centre in normalised coordinates.
template <typename T>
void normalised_centre(const T* K_tilt_inv, T eu, T ev, T& cx, T& cy) {
    details::dehomogenise(K_tilt_inv, eu, ev, cx, cy);
}

// Jπ at Pc, the derivative of dehomogenise(K_tilt·hv) with hv = (xs + den·cx, ys + den·cy, den).
template <typename T>
void vseucm_projection_jacobian(const T* K_tilt, const T* K_tilt_inv, T eu, T ev, T alpha, T beta, const T* Pc,
                                T* jpi) {
    // Keeping hv homogeneous leaves the division by den to the last step. It is the point project_
    // maps, multiplied by den, so both describe the same pixel.
    T cx, cy;
    normalised_centre(K_tilt_inv, eu, ev, cx, cy);
    const T pz = Pc[2];
    const T xs = Pc[0] - cx * pz, ys = Pc[1] - cy * pz;
    // d must not be 0, because the three derivatives of den divide by it; with beta > 0 that
    // excludes only the origin.
    const T d = std::sqrt(beta * (xs * xs + ys * ys) + pz * pz);
    const T den = (T(1) - alpha) * pz + alpha * d;
    // Dx, Dy and Dz are the derivatives of den by px, py and pz. For a centre at (0, 0), alpha =
    // 0.5, beta = 1 and Pc = (3, 0, 4), d = 5 and den = 4.5, with Dx = 0.3 and Dz = 0.9.
    const T Dx = alpha * beta * xs / d;
    const T Dy = alpha * beta * ys / d;
    // xs and ys also change with pz, by −cx and −cy; that is where the beta term comes from, and
    // the −1 in the last column of dh.
    const T Dz = (T(1) - alpha) + alpha * (pz - beta * (cx * xs + cy * ys)) / d;
    const T h[3] = {xs + den * cx, ys + den * cy, den};
    // ∂hv/∂(px, py, pz), column-major.
    const T dh[9] = {T(1) + cx * Dx, cy * Dx, Dx, cx * Dy, T(1) + cy * Dy, Dy, cx * (Dz - T(1)), cy * (Dz - T(1)), Dz};
    details::homography_jacobian(K_tilt, h, dh, jpi);
}

template <typename T>
void vseucm_pose_kernel(const T* A, const T* b, const T* K_tilt, const T* K_tilt_inv, T eu, T ev, T alpha, T beta,
                        const T* R, const T* t, const T* Rc, const T* p, T* J, const T* w) {
    details::pose_kernel(A, b, R, t, Rc, p, J, w, [&](const T* Pc, T* jpi) {
        vseucm_projection_jacobian(K_tilt, K_tilt_inv, eu, ev, alpha, beta, Pc, jpi);
    });
}

}  // namespace

// Unlike the VGPDCM function, this one takes both matrices as pointers and hands them on as they
// are, so they must already be column-major.
void _precomputed_derive_vehicule_no_eigen_c_seucm(const float* A, const float* b, const float* K_tilt,
                                                   const float* K_tilt_inv, float eu, float ev, float alpha,
                                                   float beta, const float* R, const float* t, const float* Rc,
                                                   const float* /*tc*/, const float* p, float* J, const float* w) {
    vseucm_pose_kernel(A, b, K_tilt, K_tilt_inv, eu, ev, alpha, beta, R, t, Rc, p, J, w);
}

void _precomputed_derive_vehicule_no_eigen_c_seucm(const double* A, const double* b, const double* K_tilt,
                                                   const double* K_tilt_inv, double eu, double ev, double alpha,
                                                   double beta, const double* R, const double* t, const double* Rc,
                                                   const double* /*tc*/, const double* p, double* J,
                                                   const double* w) {
    vseucm_pose_kernel(A, b, K_tilt, K_tilt_inv, eu, ev, alpha, beta, R, t, Rc, p, J, w);
}

template <typename T, int Flag>
VSEUCM_<T, Flag>::VSEUCM_(std::span<const T> values) : Base(Base::VSEUCM, values) {
    const auto& v = this->values_;
    // The three values from kP0 + 4 on go in the order tilt_u, tilt_v, skew, the same argument
    // order as in the VGPDCM constructor.
    details::tilted_intrinsics(this->fx(), this->fy(), this->u0(), this->v0(), v[Base::kP0 + 4], v[Base::kP0 + 5],
                               v[Base::kP0 + 6], K_tilt_, K_tilt_inv_);
}

template <typename T, int Flag>
bool VSEUCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const T px = p3d[0], py = p3d[1], pz = p3d[2];
    if (std::isnan(px) || std::isnan(py) || std::isnan(pz)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    T cx, cy;
    normalised_centre(K_tilt_inv_.data(), eu(), ev(), cx, cy);
    const T xs = px - cx * pz, ys = py - cy * pz;
    const double a = alpha();
    const double d = std::sqrt(double(beta()) * (double(xs) * xs + double(ys) * ys) + double(pz) * pz);
    if constexpr (Flag == 1) {
        // For alpha ≤ 0.5 the bound is where den reaches 0, above it where the distorted radius
        // starts to shrink. alpha = 0.6 gives w ≈ 0.67. The origin fails too, as both sides are 0.
        const double w = a > 0.5 ? (1.0 - a) / a : a / (1.0 - a);
        if (pz <= -w * d) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    const T den = T((1.0 - a) * pz + a * d);
    // The centre is added after the division by den, so a point on the distortion axis comes out
    // at the distortion centre. With the numbers given for the Jacobian, xs/den = 3/4.5 ≈ 0.667.
    details::dehomogenise(K_tilt_.data(), xs / den + cx, ys / den + cy, p2d[0], p2d[1]);
    return true;
}

template <typename T, int Flag>
bool VSEUCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    auto fail = [&] {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    };
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) return fail();
    T cx, cy, mx, my;
    normalised_centre(K_tilt_inv_.data(), eu(), ev(), cx, cy);
    details::dehomogenise(K_tilt_inv_.data(), p2d[0], p2d[1], mx, my);
    const T dx = mx - cx, dy = my - cy;
    const double r2 = double(dx) * dx + double(dy) * dy;
    const double a = alpha(), b = beta();
    // The limit is where the radicand below reaches 0: alpha = 0.75 and beta = 1 give r2 = 2. For
    // alpha ≤ 0.5 and positive beta the radicand can't fall below 1, so no test is needed.
    if (a > 0.5 && r2 > 1.0 / b / (2.0 * a - 1.0)) return fail();
    // Solves the projection for z at den = 1. With alpha = 0.5, beta = 1 and dx = 2/3, dy = 0, mz
    // = (1 − 1/9)/1 ≈ 0.889, and dx/mz = 0.75 is the slope of (3, 0, 4) again.
    const T mz = T((1.0 - b * a * a * r2) / (a * std::sqrt(1.0 - (2.0 * a - 1.0) * b * r2) + 1.0 - a));
    // The terms mz·cx and mz·cy undo the shear, which subtracted the centre times z.
    details::write_unit_ray(T(dx + mz * cx), T(dy + mz * cy), mz, ray);
    return true;
}

template <typename T, int Flag>
void VSEUCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        vseucm_projection_jacobian(K_tilt_.data(), K_tilt_inv_.data(), eu(), ev(), alpha(), beta(), Pc, jpi);
    });
}

template <typename T, int Flag>
void VSEUCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                     Mat23& J) const {
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        vseucm_projection_jacobian(K_tilt_.data(), K_tilt_inv_.data(), eu(), ev(), alpha(), beta(), Pc, jpi);
    });
}

template <typename T, int Flag>
void VSEUCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                  const T* tc, const T* X, T* J, const T* s) const {
    _precomputed_derive_vehicule_no_eigen_c_seucm(M, t, K_tilt_.data(), K_tilt_inv_.data(), eu(), ev(), alpha(),
                                                  beta(), Rb, tb, Rc, tc, X, J, s);
}

// The 7 covers indices kP0 to kP0 + 6, the last one the constructor reads.
FQ_CAMERA_MODEL_INSTANCES(template, VSEUCM_, 7)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, VSEUCM_)

}  // namespace fq
