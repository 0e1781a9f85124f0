/*
 * Maps 3D points to pixels with a polynomial of the incidence angle and a 3x3 matrix K, and pixels
 * to unit rays with Kinv and a separate polynomial of the radius. The span constructor derives
 * both matrices from the values, and later projections, rays and derivatives read those stored
 * matrices. The derivative methods share one Jacobian helper, which differentiates the forward
 * mapping only. The pose method passes K and the coefficients as scalars to the flat kernel, which
 * packs them into arrays again.
 */
#include "slam/cameras/gpdcm.h"

#include "slam/cameras/angle_polynomial.h"
#include "slam/cameras/tilted_intrinsics.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at Pc through K (column-major) with the forward coefficients p[0..9], evaluated in double.
template <typename T>
void gpdcm_projection_jacobian(const T* K, const T* p, const T* Pc, T* jpi) {
    const double x = Pc[0], y = Pc[1], z = Pc[2];
    const double rho = std::sqrt(x * x + y * y);
    double f, fprime;
    // atan2 keeps the angle defined for z ≤ 0: (1, 0, 0) gives π/2 and (1, 0, −1) gives 3π/4.
    details::angle_polynomial10(p, std::atan2(rho, z), f, fprime);
    // On the axis m = 0; its derivative is the limit angle_radius_jacobian returns.
    const double h[3] = {rho > 0.0 ? f * x / rho : 0.0, rho > 0.0 ? f * y / rho : 0.0, 1.0};
    double dm[6];
    details::angle_radius_jacobian(x, y, z, 0.0, 0.0, f, fprime, dm);
    // Widens the 2x3 dm to a 3x3 column-major matrix. The third entry of each column is 0 because
    // the third component of h is the constant 1.
    const double dh[9] = {dm[0], dm[1], 0.0, dm[2], dm[3], 0.0, dm[4], dm[5], 0.0};
    double Kd[9], jd[6];
    for (int i = 0; i < 9; ++i) Kd[i] = K[i];
    details::homography_jacobian(Kd, h, dh, jd);
    // Float instances round only here, after the whole chain has run in double.
    for (int i = 0; i < 6; ++i) jpi[i] = T(jd[i]);
}

template <typename T>
void gpdcm_pose_kernel(const T* M, const T* t, const T* K, const T* p, const T* Rb, const T* tb, const T* Rc,
                       const T* X, T* J, const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) { gpdcm_projection_jacobian(K, p, Pc, jpi); });
}

}  // namespace

void _precomputed_derive_vehicule_no_eigen_gpdcm_c(const float* M, const float* t, float K00, float K01, float K02,
                                                   float K10, float K11, float K12, float K20, float K21, float K22,
                                                   float p1, float p2, float p3, float p4, float p5, float p6,
                                                   float p7, float p8, float p9, float p10, const float* Rb,
                                                   const float* tb, const float* Rc, const float* /*tc*/,
                                                   const float* X, float* J, const float* s) {
    float K[9];
    // The scalars arrive row by row while the helper reads columns, so K01 belongs at K[3], not
    // K[1].
    details::column_major_from_rows(K00, K01, K02, K10, K11, K12, K20, K21, K22, K);
    // p[0] holds the factor of θ itself; the polynomial has no constant term, so r(0) = 0.
    const float p[10] = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10};
    gpdcm_pose_kernel(M, t, K, p, Rb, tb, Rc, X, J, s);
}

void _precomputed_derive_vehicule_no_eigen_gpdcm_c(const double* M, const double* t, double K00, double K01,
                                                   double K02, double K10, double K11, double K12, double K20,
                                                   double K21, double K22, double p1, double p2, double p3, double p4,
                                                   double p5, double p6, double p7, double p8, double p9, double p10,
                                                   const double* Rb, const double* tb, const double* Rc,
                                                   const double* /*tc*/, const double* X, double* J, const double* s) {
    double K[9];
    details::column_major_from_rows(K00, K01, K02, K10, K11, K12, K20, K21, K22, K);
    const double p[10] = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10};
    gpdcm_pose_kernel(M, t, K, p, Rb, tb, Rc, X, J, s);
}

template <typename T, int Flag>
GPDCM_<T, Flag>::GPDCM_(std::span<const T> values) : Base(Base::GPDCM, values) {
    const auto& v = this->values_;
    // The base has already filled values_ when the body runs. Until this call K_ and Kinv_ hold no
    // defined contents, and a NaN standing for a missing value can spread into them.
    details::tilted_intrinsics(this->fx(), this->fy(), this->u0(), this->v0(), v[kA], v[kB], v[kSkew], K_, Kinv_);
}

template <typename T, int Flag>
bool GPDCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    // Points with ρ < 1e-7 get (u0, v0) without the lambda, which may therefore divide by ρ.
    return details::project_by_incidence_angle<Flag>(p3d, v[Base::kU0], v[Base::kV0], p2d, [&](T theta, T rho) {
        T r, unused;
        details::angle_polynomial10(&v[kP1], theta, r, unused);
        // Rescales (x, y) to length r: (3, 4) with ρ = 5 and r = 0.5 becomes (0.3, 0.4). K then
        // applies focal lengths, skew, tilt and centre in one step.
        details::dehomogenise(K_.data(), p3d[0] * r / rho, p3d[1] * r / rho, p2d[0], p2d[1]);
    });
}

template <typename T, int Flag>
bool GPDCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    T mx, my;
    details::dehomogenise(Kinv_.data(), p2d[0], p2d[1], mx, my);
    const T rho2 = mx * mx + my * my;
    // The threshold is on the square, so a radius below about 0.0032 counts as the axis.
    if (rho2 < T(1e-5)) {
        ray[0] = ray[1] = T(0);
        ray[2] = T(1);
        return true;
    }
    // Horner's rule in ρ², from c5 down to c1; the last step adds the constant 1. With c1 = −0.5,
    // the others 0 and ρ² = 0.4, the loop leaves −0.5 and Z becomes 0.8.
    T Z = v[kC1 + 4];
    for (int i = 3; i >= 0; --i) Z = Z * rho2 + v[kC1 + i];
    Z = Z * rho2 + T(1);
    // Written as a negation so that a NaN Z fails too; Z <= 0 would let it through. Rays that pass
    // point less than 90° from the axis.
    if (!(Z > T(0))) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    // Z > 0 keeps n above zero. For Z = 0.8 and ρ² = 0.4, n = √1.04 ≈ 1.02 and the ray's z is
    // about 0.784.
    const T n = std::sqrt(Z * Z + rho2);
    ray[0] = mx / n;
    ray[1] = my / n;
    ray[2] = Z / n;
    return true;
}

template <typename T, int Flag>
void GPDCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        // Uses the K_ built at construction, as project_ does, so the derivative belongs to the
        // same mapping.
        gpdcm_projection_jacobian(K_.data(), &this->values_[kP1], Pc, jpi);
    });
}

template <typename T, int Flag>
void GPDCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                    Mat23& J) const {
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        gpdcm_projection_jacobian(K_.data(), &this->values_[kP1], Pc, jpi);
    });
}

template <typename T, int Flag>
void GPDCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                 const T* tc, const T* X, T* J, const T* s) const {
    const Mat3& K = K_;
    const T* p = &this->values_[kP1];
    // K(row, column) is listed row by row as the kernel expects; listing columns instead would
    // hand it the transpose. The type T selects the float or the double overload.
    _precomputed_derive_vehicule_no_eigen_gpdcm_c(M, t, K(0, 0), K(0, 1), K(0, 2), K(1, 0), K(1, 1), K(1, 2), K(2, 0),
                                                  K(2, 1), K(2, 2), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                                  p[8], p[9], Rb, tb, Rc, tc, X, J, s);
}

// Eighteen model values: a, b and the skew, five backward and ten forward coefficients. The flat
// kernels above are plain overloads and need no instantiation.
FQ_CAMERA_MODEL_INSTANCES(template, GPDCM_, 18)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, GPDCM_)

}  // namespace fq
