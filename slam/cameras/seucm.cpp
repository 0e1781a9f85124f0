/*
 * Projects points and lifts pixels for a camera whose distortion centre differs from its principal
 * point, by shearing the camera point and then applying the extended unified formulas. Projection
 * works on a Projector built from the stored values, while raytrace_ runs the same steps backwards
 * and removes the shear last. The Jacobian members and the flat kernels all end in one helper, so
 * the derivative convention is set in a single place. Parameters are widened to double where
 * squares and quotients are formed, and results are rounded back to T.
 */
#include "slam/cameras/seucm.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at Pc, 2x3 column-major: the extended unified Jacobian at (xs, ys, z), with xs and ys held
// independent of z (see the class comment).
template <typename T>
void seucm_projection_jacobian(T fx, T fy, T u0, T v0, T eu, T ev, T alpha, T beta, const T* Pc, T* jpi) {
    const T kx = (eu - u0) / fx, ky = (ev - v0) / fy;
    // Handing over Ps as if it were the camera point is what freezes xs and ys with respect to z.
    // A full chain rule would add −kx times column 0 and −ky times column 1 to column 2.
    const T Ps[3] = {Pc[0] - kx * Pc[2], Pc[1] - ky * Pc[2], Pc[2]};
    details::eucm_projection_jacobian(fx, fy, alpha, beta, Ps, jpi);
}

template <typename T>
void seucm_pose_kernel(const T* A, const T* b, T fx, T fy, T u0, T v0, T eu, T ev, T alpha, T beta, const T* R,
                       const T* t, const T* Rc, const T* p, T* J, const T* w) {
    details::pose_kernel(A, b, R, t, Rc, p, J, w, [&](const T* Pc, T* jpi) {
        seucm_projection_jacobian(fx, fy, u0, v0, eu, ev, alpha, beta, Pc, jpi);
    });
}

}  // namespace

void _precomputed_derive_vehicule_no_eigen_c_seucm(const float* A, const float* b, float fx, float fy, float u0,
                                                   float v0, float eu, float ev, float alpha, float beta,
                                                   const float* R, const float* t, const float* Rc,
                                                   const float* /*tc*/, const float* p, float* J, const float* w) {
    seucm_pose_kernel(A, b, fx, fy, u0, v0, eu, ev, alpha, beta, R, t, Rc, p, J, w);
}

void _precomputed_derive_vehicule_no_eigen_c_seucm(const double* A, const double* b, double fx, double fy, double u0,
                                                   double v0, double eu, double ev, double alpha, double beta,
                                                   const double* R, const double* t, const double* Rc,
                                                   const double* /*tc*/, const double* p, double* J,
                                                   const double* w) {
    seucm_pose_kernel(A, b, fx, fy, u0, v0, eu, ev, alpha, beta, R, t, Rc, p, J, w);
}

// The result is a snapshot: project_ builds one per call, so accessor changes show at once,
// whereas projectSeq uses one for its whole loop. The initialiser follows the field order of
// Projector, and the weight is 0 for Flag 0, which doesn't read it.
template <typename T, int Flag>
typename SEUCM_<T, Flag>::Projector SEUCM_<T, Flag>::projector() const {
    const auto& v = this->values_;
    const T fx = v[Base::kFx], fy = v[Base::kFy];
    const double alpha = this->alpha();
    return {fx, fy, eu(), ev(), (eu() - v[Base::kU0]) / fx, (ev() - v[Base::kV0]) / fy, alpha, beta(),
            Flag == 1 ? details::unified_domain_weight(alpha) : 0.0};
}

template <typename T, int Flag>
bool SEUCM_<T, Flag>::Projector::operator()(const T* p3d, T* p2d) const {
    const T x = p3d[0], y = p3d[1], z = p3d[2];
    // Must precede the domain test, since a comparison with NaN is false and would let the point
    // through.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    const double xs = double(x) - double(kx) * z, ys = double(y) - double(ky) * z;
    const double d = std::sqrt(beta * (xs * xs + ys * ys) + double(z) * z);
    if constexpr (Flag == 1) {
        // With α = 0.6, β = 1 and no shear, w = 0.667: (0, 0, −1) has d = 1 and is rejected, while
        // (3, 0, −1) has d = 3.162 and passes with den = 1.497. Equality also rejects the origin,
        // where den would be 0.
        if (double(z) <= -w * d) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    const double den = (1.0 - alpha) * z + alpha * d;
    // With α = 0, fx = 400, eu = 330 and u0 = 320, kx is 0.025; the point (0, 0, 2) gives xs =
    // −0.05, den = 2 and u = 330 − 10 = 320, so the optical axis still lands on u0.
    p2d[0] = eu + T(fx * xs / den);
    p2d[1] = ev + T(fy * ys / den);
    return true;
}

template <typename T, int Flag>
bool SEUCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    // Offsets are taken from (eu, ev), the centre that projection adds back, not from the
    // principal point.
    const T mx = (p2d[0] - eu()) / v[Base::kFx];
    const T my = (p2d[1] - ev()) / v[Base::kFy];
    const double r2 = double(mx) * mx + double(my) * my;
    double mz;
    // mz has no value until the lift succeeds, so the failure branch must return before it is
    // read. For α = 0.6, β = 1 the limit is r2 = 5, about 894 pixels from the centre at fx = fy =
    // 400.
    if (!details::eucm_lift(alpha(), beta(), r2, mz)) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    // Undo the shear: the lifted point is (xs, ys, z) up to scale.
    const T kx = (eu() - v[Base::kU0]) / v[Base::kFx];
    const T ky = (ev() - v[Base::kV0]) / v[Base::kFy];
    // x = xs + kx·z inverts the projection's shear; in the α = 0 example, pixel 320 gives mx =
    // −0.025 and mz = 1, so x returns to 0.
    details::write_unit_ray(T(mx + kx * mz), T(my + ky * mz), T(mz), ray);
    return true;
}

template <typename T, int Flag>
void SEUCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        seucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], eu(), ev(), alpha(), beta(),
                                  Pc, jpi);
    });
}

template <typename T, int Flag>
void SEUCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                    Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        seucm_projection_jacobian(v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], eu(), ev(), alpha(), beta(),
                                  Pc, jpi);
    });
}

template <typename T, int Flag>
void SEUCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                 const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    _precomputed_derive_vehicule_no_eigen_c_seucm(M, t, v[Base::kFx], v[Base::kFy], v[Base::kU0], v[Base::kV0], eu(),
                                                  ev(), alpha(), beta(), Rb, tb, Rc, tc, X, J, s);
}

// The member templates are defined only in this source file, so these instantiations supply what
// the header declares extern; both lists must stay in step.
FQ_CAMERA_MODEL_INSTANCES(template, SEUCM_, 4)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, SEUCM_)

}  // namespace fq
