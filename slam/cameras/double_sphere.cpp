/*
 * Projects points through the double-sphere model, turns pixels back into unit rays, and supplies
 * the projection's derivatives. Projection works on a small snapshot of the parameters, which
 * carries the domain limit already computed, so a sequence of points pays for it once.
 * Back-projection reads the stored values directly. The pose and point Jacobians share one 2x3
 * kernel and leave the chain through the rotations to common helpers.
 */
#include "slam/cameras/double_sphere.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at the camera-frame point Pc, 2x3 column-major.
template <typename T>
void double_sphere_projection_jacobian(T fx, T fy, T xi, T alpha, const T* Pc, T* jpi) {
    // Works wholly in T, unlike the projector, which forms D in double. Pc must not be the origin,
    // since d1 and d2 are divisors.
    const T x = Pc[0], y = Pc[1], z = Pc[2];
    const T d1 = std::sqrt(x * x + y * y + z * z);
    const T zeta = xi * d1 + z;
    const T d2 = std::sqrt(x * x + y * y + zeta * zeta);
    const T D = alpha * d2 + (T(1) - alpha) * zeta;
    // ∂D/∂ζ; ζ itself depends on x, y, z through d1.
    const T dD_dzeta = alpha * zeta / d2 + T(1) - alpha;
    // x enters D directly through d2 and again through ζ; both terms carry a factor x, so ∂D/∂x =
    // x·g and likewise ∂D/∂y = y·g. With ξ = α = 0, g is 0 and D is z, which leaves the pinhole
    // derivatives fx/z and -fx·x/z².
    const T g = alpha / d2 + (xi / d1) * dD_dzeta;
    const T dD_dz = (xi * z / d1 + T(1)) * dD_dzeta;
    const T iD = T(1) / D, iD2 = iD * iD;
    jpi[0] = fx * (iD - x * x * g * iD2);
    jpi[1] = -fy * x * y * g * iD2;
    jpi[2] = -fx * x * y * g * iD2;
    jpi[3] = fy * (iD - y * y * g * iD2);
    jpi[4] = -fx * x * dD_dz * iD2;
    jpi[5] = -fy * y * dD_dz * iD2;
}

}  // namespace

template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_dscm(const T* M, const T* t, T fx, T fy, T xi, T alpha, const T* Rb,
                                                  const T* tb, const T* Rc, const T* /*tc*/, const T* X, T* J,
                                                  const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) {
        double_sphere_projection_jacobian(fx, fy, xi, alpha, Pc, jpi);
    });
}

// The projector holds copies: a parameter changed through an accessor shows only in projectors
// built afterwards.
template <typename T, int Flag>
typename DSCM_<T, Flag>::Projector DSCM_<T, Flag>::projector() const {
    const auto& v = this->values_;
    const double xi = v[Base::kP0], alpha = v[Base::kP0 + 1];
    double w2 = 0.0;
    if constexpr (Flag == 1) {
        // For α = 0.2 and ξ = 0.5, w1 = 0.25 and w2 = 0.75/√1.5 ≈ 0.612, so points are accepted
        // down to z just above -0.612·d1. With ξ = 0 the limit would be w1 itself, -0.25·d1.
        const double w1 = details::unified_domain_weight(alpha);
        w2 = (w1 + xi) / std::sqrt(2.0 * w1 * xi + xi * xi + 1.0);
    }
    return {v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], xi, alpha, w2};
}

template <typename T, int Flag>
bool DSCM_<T, Flag>::Projector::operator()(const T* p3d, T* p2d) const {
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    // Must come first: comparisons with NaN are false, so the domain test below would let such a
    // point through and the function would return true.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    const T d1 = std::sqrt(x * x + y * y + z * z);
    if constexpr (Flag == 1) {
        if (double(z) <= -w2 * double(d1)) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    const double zeta = xi * double(d1) + double(z);
    const double d2 = std::sqrt(double(x) * x + double(y) * y + zeta * zeta);
    const double D = alpha * d2 + (1.0 - alpha) * zeta;
    // The quotient is rounded to T before the principal point is added. When Flag is 0, reaching
    // this line means only that no coordinate was NaN.
    p2d[0] = T(double(fx * x) / D) + u0;
    p2d[1] = T(double(fy * y) / D) + v0;
    return true;
}

template <typename T, int Flag>
bool DSCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    const double xi = v[Base::kP0], alpha = v[Base::kP0 + 1];
    const T mx = (p2d[0] - v[Base::kU0]) / v[Base::kFx];
    const T my = (p2d[1] - v[Base::kV0]) / v[Base::kFy];
    const double r2 = double(mx) * mx + double(my) * my;
    // Beyond this radius the square root below would take a negative argument. For α = 0.75 the
    // limit is r² = 2; for α ≤ 0.5 the argument is at least 1 and no limit is needed.
    if (alpha > 0.5 && r2 > 1.0 / (2.0 * alpha - 1.0)) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    // Undoes the α part. With α = 0.5 and ξ = 0, the point (3, 0, 4) projects to mx = 3/4.5 = 2/3;
    // here r2 = 4/9 gives mz = 8/9, then k = 0.9 and the ray is (0.6, 0, 0.8).
    const double mz = (1.0 - alpha * alpha * r2) / (alpha * std::sqrt(1.0 - (2.0 * alpha - 1.0) * r2) + 1.0 - alpha);
    // k scales (mx, my, mz) onto the first sphere seen from the second one's centre: the ray is unit
    // by construction.
    const double k = (mz * xi + std::sqrt(mz * mz + (1.0 - xi * xi) * r2)) / (mz * mz + r2);
    const T kt = T(k);
    ray[0] = kt * mx;
    ray[1] = kt * my;
    // Taking ξ off reverses the shift that projection added to z. With ξ = 1 and α = 0, (3, 0, 4)
    // gives mx = 3/9, mz = 1 and k = 1.8, so z = 1.8 - 1 = 0.8.
    ray[2] = kt * T(mz) - T(xi);
    return true;
}

template <typename T, int Flag>
void DSCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        double_sphere_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], Pc, jpi);
    });
}

template <typename T, int Flag>
void DSCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                   Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        double_sphere_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], Pc, jpi);
    });
}

template <typename T, int Flag>
void DSCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    _precomputed_derive_vehicule_no_eigen_c_dscm(M, t, v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1],
                                                 Rb, tb, Rc, tc, X, J, s);
}

// The template bodies live in this source file, so other units link against these two instances;
// they pair with the extern declarations in the header.
template void _precomputed_derive_vehicule_no_eigen_c_dscm<float>(const float*, const float*, float, float, float,
                                                                  float, const float*, const float*, const float*,
                                                                  const float*, const float*, float*, const float*);
template void _precomputed_derive_vehicule_no_eigen_c_dscm<double>(const double*, const double*, double, double,
                                                                   double, double, const double*, const double*,
                                                                   const double*, const double*, const double*,
                                                                   double*, const double*);

FQ_CAMERA_MODEL_INSTANCES(template, DSCM_, 2)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, DSCM_)

}  // namespace fq
