/*
 * Projects points with a two-parameter model whose denominator blends a weighted distance with the
 * depth, and turns pixels back into unit rays. Projection runs on a snapshot of the parameters,
 * while the ray and derivative methods read the stored values at each call. The back-projection
 * formula and the 2x3 projection Jacobian come from shared helpers; the methods here feed them
 * this model's parameters.
 */
#include "slam/cameras/eucm.h"

#include <cmath>

namespace fq {

template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_eucm(const T* M, const T* t, T fx, T fy, T alpha, T beta, const T* Rb,
                                                  const T* tb, const T* Rc, const T* /*tc*/, const T* X, T* J,
                                                  const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) {
        details::eucm_projection_jacobian(fx, fy, alpha, beta, Pc, jpi);
    });
}

template <typename T, int Flag>
typename EUCM_<T, Flag>::Projector EUCM_<T, Flag>::projector() const {
    const auto& v = this->values_;
    const double alpha = v[Base::kP0];
    // w1 is read only by the Flag 1 domain test, so the other variant stores 0 and skips the
    // computation.
    return {v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], alpha, v[Base::kP0 + 1],
            Flag == 1 ? details::unified_domain_weight(alpha) : 0.0};
}

template <typename T, int Flag>
bool EUCM_<T, Flag>::Projector::operator()(const T* p3d, T* p2d) const {
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    // Needed in both variants: a NaN compares false in the domain test and would otherwise end in
    // a true result.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    const T r2 = x * x + y * y, z2 = z * z;
    // β weights only the part across the optical axis; at β = 1, rho is the plain distance to the
    // point. The squares are formed in T and widened afterwards.
    const double rho = std::sqrt(beta * double(r2) + double(z2));
    if constexpr (Flag == 1) {
        // Keeps D positive. For α = 0.2, w1 = 0.25 and D = 0.2·rho + 0.8·z reaches 0 exactly at z
        // = -0.25·rho; beyond that the pixel would change sign. The equality also turns away the
        // origin, where rho and z are both 0.
        if (double(z) <= -w1 * rho) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    // With α = 0.5 and β = 1, the point (3, 0, 4) has rho = 5 and D = 2.5 + 2 = 4.5; fx = 300 and
    // u0 = 320 then give u = 900/4.5 + 320 = 520. With α = 0, D is the depth, as for a pinhole.
    const double D = alpha * rho + (1.0 - alpha) * double(z);
    p2d[0] = T(double(fx * x) / D) + u0;
    p2d[1] = T(double(fy * y) / D) + v0;
    return true;
}

template <typename T, int Flag>
bool EUCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    // Inverts the focal scaling and principal point, so both focal lengths must be nonzero.
    const T mx = (p2d[0] - v[Base::kU0]) / v[Base::kFx];
    const T my = (p2d[1] - v[Base::kV0]) / v[Base::kFy];
    return details::eucm_unit_ray(v[Base::kP0], v[Base::kP0 + 1], mx, my, ray);
}

template <typename T, int Flag>
void EUCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        details::eucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], Pc, jpi);
    });
}

template <typename T, int Flag>
void EUCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                   Mat23& J) const {
    const auto& v = this->values_;
    // Body pose and extrinsic arrive separately here, but the projection part is the same as in
    // the single-transform overload.
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        details::eucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1], Pc, jpi);
    });
}

template <typename T, int Flag>
void EUCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    _precomputed_derive_vehicule_no_eigen_c_eucm(M, t, v[Base::kFx], v[Base::kFy], v[Base::kP0], v[Base::kP0 + 1],
                                                 Rb, tb, Rc, tc, X, J, s);
}

// Only these two precisions are instantiated; another would need its line here and a matching
// extern declaration.
template void _precomputed_derive_vehicule_no_eigen_c_eucm<float>(const float*, const float*, float, float, float,
                                                                  float, const float*, const float*, const float*,
                                                                  const float*, const float*, float*, const float*);
template void _precomputed_derive_vehicule_no_eigen_c_eucm<double>(const double*, const double*, double, double,
                                                                   double, double, const double*, const double*,
                                                                   const double*, const double*, const double*,
                                                                   double*, const double*);

FQ_CAMERA_MODEL_INSTANCES(template, EUCM_, 2)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, EUCM_)

}  // namespace fq
