/*
 * Turns 3D points into pixels by an ellipsoid-based projection followed by polynomial distortion,
 * turns pixels back into unit rays, and supplies the Jacobians for points and poses. raytrace_
 * runs the steps of project_ in reverse order: pixel offsets and focal lengths first, then the
 * distortion, then the closed-form lift. The derivative methods all end in one helper that
 * evaluates Jπ at the camera-frame point. Nothing is cached, so a value written through an
 * accessor takes effect at the next call.
 */
#include "slam/cameras/eucm_pdm.h"

#include "slam/cameras/eucm.h"
#include "slam/cameras/pdm.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at Pc, 2x3 column-major: the extended unified Jacobian of the normalised point, then the
// distortion's.
template <typename T>
void eucm_pdm_projection_jacobian(T fx, T fy, T alpha, T beta, const T* k, const T* Pc, T* jpi) {
    T N[6];
    // Unit focal lengths keep N a pure derivative of the normalised point; fx and fy enter once,
    // in the distortion step below.
    details::eucm_projection_jacobian(T(1), T(1), alpha, beta, Pc, N);
    // The helper above returns derivatives only, so ρ and D are formed again to get the point
    // itself. With α = 0.5, β = 1 and Pc = (3, 0, 4): ρ = 5, D = 2.5 + 2 = 4.5, a = 0.667.
    const T rho = std::sqrt(beta * (Pc[0] * Pc[0] + Pc[1] * Pc[1]) + Pc[2] * Pc[2]);
    const T D = alpha * rho + (T(1) - alpha) * Pc[2];
    details::distorted_projection_jacobian(k, fx, fy, Pc[0] / D, Pc[1] / D, N, jpi);
}

}  // namespace

template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm(const T* M, const T* t, T fx, T fy, T alpha, T beta, T k0,
                                                       T k1, T k2, T k3, T k4, T k5, T k6, const T* Rb, const T* tb,
                                                       const T* Rc, const T* /*tc*/, const T* X, T* J, const T* s) {
    const T k[7] = {k0, k1, k2, k3, k4, k5, k6};
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) {
        eucm_pdm_projection_jacobian(fx, fy, alpha, beta, k, Pc, jpi);
    });
}

template <typename T, int Flag>
bool EUCM_PDCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    // Needed ahead of the domain test: a comparison with NaN is false, so a NaN point would pass
    // it and be reported as projected.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    const double alpha = v[Base::kP0], beta = v[Base::kP0 + 1];
    // Each square is widened before the product: a float x of 1e20 would overflow if squared in
    // float.
    const double rho = std::sqrt(beta * (double(x) * x + double(y) * y) + double(z) * z);
    if constexpr (Flag == 1) {
        // For α in [0, 0.5] this is the same as rejecting D ≤ 0. With α = 0.6, β = 1 and (3, 0,
        // −4), ρ = 5 and the bound is −0.667·5 = −3.33, so z = −4 is rejected.
        if (double(z) <= -details::unified_domain_weight(alpha) * rho) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    const double D = alpha * rho + (1.0 - alpha) * double(z);
    T ad, bd;
    const double R = details::distort_normalised<double>(k(), T(x / D), T(y / D), ad, bd);
    if constexpr (Flag == 1) {
        // A radial factor of zero or less would collapse the point onto the centre or mirror it
        // through it: R = −0.2 takes a = 0.5 to −0.1 before the tangential part.
        if (R <= 0.0) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    p2d[0] = v[Base::kFx] * ad + v[Base::kU0];
    p2d[1] = v[Base::kFy] * bd + v[Base::kV0];
    return true;
}

template <typename T, int Flag>
bool EUCM_PDCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    // eucm_lift compares r² with its bound, which a NaN never exceeds, so without this test a NaN
    // pixel would return true.
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    T mx, my;
    details::undistort_normalised(k(), (p2d[0] - v[Base::kU0]) / v[Base::kFx], (p2d[1] - v[Base::kV0]) / v[Base::kFy],
                                  mx, my);
    // The bound applies to the undistorted radius, not to the pixel's. With α = 0.6 and β = 1 it
    // is r² = 1/0.2 = 5, a radius of about 2.24.
    return details::eucm_unit_ray(v[Base::kP0], v[Base::kP0 + 1], mx, my, ray);
}

template <typename T, int Flag>
void EUCM_PDCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        eucm_pdm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], k(), Pc, jpi);
    });
}

template <typename T, int Flag>
void EUCM_PDCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc,
                                        const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    // Only the transforms differ from the single-pose overload; Jπ is evaluated by the same
    // helper.
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        eucm_pdm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], k(), Pc, jpi);
    });
}

template <typename T, int Flag>
void EUCM_PDCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                     const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    const T* c = k();
    // The scalars share one type, so a swapped pair would still compile; keep them in the order of
    // the kernel's parameters.
    _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm(M, t, v[Base::kFx], v[Base::kFy], v[Base::kP0],
                                                      v[Base::kP0 + 1], c[0], c[1], c[2], c[3], c[4], c[5], c[6], Rb,
                                                      tb, Rc, tc, X, J, s);
}

// The header declares these two instances extern, so callers link against the ones generated here.
template void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm<float>(const float*, const float*, float, float,
                                                                       float, float, float, float, float, float,
                                                                       float, float, float, const float*,
                                                                       const float*, const float*, const float*,
                                                                       const float*, float*, const float*);
template void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm<double>(const double*, const double*, double,
                                                                        double, double, double, double, double,
                                                                        double, double, double, double, double,
                                                                        const double*, const double*, const double*,
                                                                        const double*, const double*, double*,
                                                                        const double*);

// Nine model values follow the intrinsics: alpha, beta and k[0..6]. The count has to agree with
// the header's.
FQ_CAMERA_MODEL_INSTANCES(template, EUCM_PDCM_, 9)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, EUCM_PDCM_)

}  // namespace fq
