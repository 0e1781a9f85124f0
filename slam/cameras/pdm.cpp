/*
 * Projects, back-projects and differentiates a pinhole whose normalised coordinates are bent by a
 * seven-coefficient lens distortion. Projection forms the ideal pixel and then distorts it in
 * place; ray tracing undoes the distortion on a copy of the pixel before building the unit ray.
 * The Jacobians bypass the pixel and start from the camera-frame point, with one local function
 * feeding both the point and the pose derivatives.
 */
#include "slam/cameras/pdm.h"

#include "slam/cameras/eucm.h"

#include <cmath>
#include <ostream>

namespace fq {

namespace {

// Jπ of the distorted pinhole at Pc, 2x3 column-major.
template <typename T>
void pdm_projection_jacobian(const T* k, T fx, T fy, const T* Pc, T* jpi) {
    // Pc = (1, 2, 2) gives a = 0.5, b = 1 and N = {0.5, 0, 0, 0.5, -0.25, -0.5}: two entries per
    // column, one column for each of x, y, z. The principal point does not appear, being a
    // constant offset that the derivative drops.
    const T iz = T(1) / Pc[2];
    const T a = Pc[0] * iz, b = Pc[1] * iz;
    const T N[6] = {iz, T(0), T(0), iz, -a * iz, -b * iz};
    details::distorted_projection_jacobian(k, fx, fy, a, b, N, jpi);
}

}  // namespace

template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_pdmks(const T* M, const T* t, T fx, T fy, T k0, T k1, T k2, T k3, T k4,
                                                   T k5, T k6, const T* Rb, const T* tb, const T* Rc, const T* /*tc*/,
                                                   const T* X, T* J, const T* s) {
    // Gathers the separate coefficients back into the array layout that the distortion helpers
    // index.
    const T k[7] = {k0, k1, k2, k3, k4, k5, k6};
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s,
                         [&](const T* Pc, T* jpi) { pdm_projection_jacobian(k, fx, fy, Pc, jpi); });
}

template <typename T, int Flag>
void PDCM_<T, Flag>::distor(T* p) const {
    // Distortion is defined on normalised coordinates, so the pixel is normalised, bent and scaled
    // back. With fx = 100, u0 = 50, k[0] = 0.1 and the other coefficients 0, p[0] = 100 on the row
    // v0 gives a = 0.5, R = 1.025, a_d = 0.5125 and the pixel 101.25.
    const auto& v = this->values_;
    const T a = (p[0] - v[Base::kU0]) / v[Base::kFx];
    const T b = (p[1] - v[Base::kV0]) / v[Base::kFy];
    T ad, bd;
    const T R = details::distort_normalised<T>(k(), a, b, ad, bd);
    if constexpr (Flag == 1) {
        // Written as a negation so that a NaN factor is refused together with zero and negative
        // ones; R <= 0 would let NaN through.
        if (!(R > T(0))) {
            p[0] = p[1] = details::quiet_nan<T>();
            return;
        }
    }
    p[0] = v[Base::kFx] * ad + v[Base::kU0];
    p[1] = v[Base::kFy] * bd + v[Base::kV0];
}

template <typename T, int Flag>
void PDCM_<T, Flag>::undistor(T* p) const {
    const auto& v = this->values_;
    const T ad = (p[0] - v[Base::kU0]) / v[Base::kFx];
    const T bd = (p[1] - v[Base::kV0]) / v[Base::kFy];
    T a, b;
    // For k[0] = 0.1 alone and a_d = 0.5125, b_d = 0, the first step gives about 0.49938 and the
    // second about 0.50003, closing in on 0.5. The principal point maps to itself.
    details::undistort_normalised(k(), ad, bd, a, b);
    p[0] = v[Base::kFx] * a + v[Base::kU0];
    p[1] = v[Base::kFy] * b + v[Base::kV0];
}

template <typename T, int Flag>
bool PDCM_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    // Quotient first, then the focal length, as the pinhole does.
    p2d[0] = (p3d[0] / p3d[2]) * v[Base::kFx] + v[Base::kU0];
    p2d[1] = (p3d[1] / p3d[2]) * v[Base::kFy] + v[Base::kV0];
    if constexpr (Flag == 1) {
        // The distorted pixel is the one in the image. Under barrel distortion the ideal pixels of
        // the image's outer band lie outside [0, w) × [0, h): a test of the ideal pixel refuses
        // about a quarter of a wide lens's image, where features are detected but never matched.
        // Beyond the radius where the distorted radius stops growing, far points fold back into
        // the image: they are refused.
        const T a = (p2d[0] - v[Base::kU0]) / v[Base::kFx];
        const T b = (p2d[1] - v[Base::kV0]) / v[Base::kFy];
        // Must run before distor, which overwrites the ideal pixel that a and b come from. With
        // k[0] = -0.1 alone the growth term is 1 - 0.3·r²: at a = 2, b = 0 it is -0.2, so the
        // point is refused although R = 0.6 is still positive.
        const bool grows = details::distorted_radius_grows(k(), a * a + b * b);
        distor(p2d);
        // A NaN coordinate fails these comparisons.
        return grows && p2d[0] >= T(0) && p2d[0] < v[Base::kW] && p2d[1] >= T(0) && p2d[1] < v[Base::kH];
    }
    distor(p2d);
    // This variant has no image bounds: a pixel far outside the image is accepted, and only NaN is
    // reported as failure.
    return !(std::isnan(p2d[0]) || std::isnan(p2d[1]));
}

template <typename T, int Flag>
bool PDCM_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    // undistor works in place, so it gets a copy and the caller's pixel stays unchanged.
    T p[2] = {p2d[0], p2d[1]};
    undistor(p);
    const T mx = (p[0] - v[Base::kU0]) / v[Base::kFx];
    const T my = (p[1] - v[Base::kV0]) / v[Base::kFy];
    details::write_unit_ray(mx, my, T(1), ray);
    return true;
}

template <typename T, int Flag>
std::ostream& PDCM_<T, Flag>::disp(std::ostream& os) const {
    const auto& v = this->values_;
    os << "PDM : " << v[Base::kW] << ' ' << v[Base::kH] << ' ' << v[Base::kFx] << ' ' << v[Base::kFy] << ' '
       << v[Base::kU0] << ' ' << v[Base::kV0] << ", k=";
    for (int i = 0; i < 7; ++i) os << k()[i] << ' ';
    return os;
}

template <typename T, int Flag>
void PDCM_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    // The helper supplies the camera-frame point Pc; the lambda adds only what is specific to this
    // model, its projection Jacobian there. The overload with a separate camera transform uses the
    // same lambda body, so both follow one formula.
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        pdm_projection_jacobian(k(), v[Base::kFx], v[Base::kFy], Pc, jpi);
    });
}

template <typename T, int Flag>
void PDCM_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                                   Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        pdm_projection_jacobian(k(), v[Base::kFx], v[Base::kFy], Pc, jpi);
    });
}

template <typename T, int Flag>
void PDCM_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                const T* tc, const T* X, T* J, const T* s) const {
    const auto& v = this->values_;
    const T* c = k();
    // Forwards to the free kernel, which uses the same projection Jacobian as derivate_p3d_; a
    // change to the distortion formula therefore reaches point and pose derivatives together.
    _precomputed_derive_vehicule_no_eigen_c_pdmks(M, t, v[Base::kFx], v[Base::kFy], c[0], c[1], c[2], c[3], c[4], c[5],
                                                  c[6], Rb, tb, Rc, tc, X, J, s);
}

// The header declares these two instances extern, so callers rely on the definitions emitted here;
// another scalar type would need its own instance.
template void _precomputed_derive_vehicule_no_eigen_c_pdmks<float>(const float*, const float*, float, float, float,
                                                                   float, float, float, float, float, float,
                                                                   const float*, const float*, const float*,
                                                                   const float*, const float*, float*, const float*);
template void _precomputed_derive_vehicule_no_eigen_c_pdmks<double>(const double*, const double*, double, double,
                                                                    double, double, double, double, double, double,
                                                                    double, const double*, const double*,
                                                                    const double*, const double*, const double*,
                                                                    double*, const double*);

FQ_CAMERA_MODEL_INSTANCES(template, PDCM_, 7)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, PDCM_)

}  // namespace fq
