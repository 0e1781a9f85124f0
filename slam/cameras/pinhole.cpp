/*
 * Projects, back-projects and differentiates an undistorted pinhole camera. Projection and ray
 * tracing work directly on the stored focal lengths and principal point, while the derivatives
 * start from the camera-frame point and share one local projection Jacobian. The pose derivative
 * passes through a free function overloaded for float and double, and both overloads end in the
 * same template.
 */
#include "slam/cameras/pinhole.h"

#include <cmath>

namespace fq {

namespace {

// Jπ at the camera-frame point Pc, 2x3 column-major.
template <typename T>
void pinhole_projection_jacobian(T fx, T fy, const T* Pc, T* jpi) {
    // With fx = fy = 100 and Pc = (1, 2, 2) the columns are (50, 0), (0, 50) and (-25, -50). Depth
    // is not tested, so z = 0 yields non-finite entries.
    const T iz = T(1) / Pc[2];
    jpi[0] = fx * iz;
    jpi[1] = T(0);
    jpi[2] = T(0);
    jpi[3] = fy * iz;
    jpi[4] = -fx * Pc[0] * iz * iz;
    jpi[5] = -fy * Pc[1] * iz * iz;
}

template <typename T>
void pinhole_pose_kernel(const T* M, const T* t, T fx, T fy, const T* Rb, const T* tb, const T* Rc, const T* X,
                         T* J, const T* s) {
    details::pose_kernel(M, t, Rb, tb, Rc, X, J, s, [&](const T* Pc, T* jpi) { pinhole_projection_jacobian(fx, fy, Pc, jpi); });
}

}  // namespace

// tc stays in the signature but is unnamed because the kernel does not need it: the camera-frame
// point is formed from M and t alone.
void _precomputed_derive_vehicule_no_eigen_pinhole_c(const float* M, const float* t, float fx, float fy,
                                                     const float* Rb, const float* tb, const float* Rc,
                                                     const float* /*tc*/, const float* X, float* J, const float* s) {
    pinhole_pose_kernel(M, t, fx, fy, Rb, tb, Rc, X, J, s);
}

void _precomputed_derive_vehicule_no_eigen_pinhole_c(const double* M, const double* t, double fx, double fy,
                                                     const double* Rb, const double* tb, const double* Rc,
                                                     const double* /*tc*/, const double* X, double* J,
                                                     const double* s) {
    pinhole_pose_kernel(M, t, fx, fy, Rb, tb, Rc, X, J, s);
}

template <typename T, int Flag>
bool PinHole_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    // Quotient first, then the focal length: the order fixes the rounding of every caller's pixels.
    const T u = (p3d[0] / p3d[2]) * v[Base::kFx] + v[Base::kU0];
    const T vv = (p3d[1] / p3d[2]) * v[Base::kFy] + v[Base::kV0];
    // Both coordinates are stored before any test, so a refused point still leaves its computed
    // pixel in the output.
    p2d[0] = u;
    p2d[1] = vv;
    if constexpr (Flag == 0) {
        return true;
    } else {
        if (std::isnan(u)) return false;
        // The bounds are half open: with w = 640, u = 0 passes and u = 640 does not. A NaN vv
        // fails its comparisons, so it needs no test of its own. The sign of z plays no part: (-1,
        // 0, -1) lands on the same pixel as (1, 0, 1).
        return u >= T(0) && u < v[Base::kW] && vv >= T(0) && vv < v[Base::kH];
    }
}

template <typename T, int Flag>
bool PinHole_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    // Inverts the projection at depth 1. With fx = 100 and u0 = 50, the pixel (125, v0) gives mx =
    // 0.75, my = 0 and the unit ray (0.6, 0, 0.8).
    const T mx = (p2d[0] - v[Base::kU0]) / v[Base::kFx];
    const T my = (p2d[1] - v[Base::kV0]) / v[Base::kFy];
    // The length test fails only for NaN, which then stays in the unnormalised ray.
    details::write_unit_ray(mx, my, T(1), ray);
    return true;
}

template <typename T, int Flag>
void PinHole_<T, Flag>::derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    details::point_jacobian(R, t, X, J, [&](const T* Pc, T* jpi) {
        pinhole_projection_jacobian(v[Base::kFx], v[Base::kFy], Pc, jpi);
    });
}

template <typename T, int Flag>
void PinHole_<T, Flag>::derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc,
                                      const Vec3& X, Mat23& J) const {
    const auto& v = this->values_;
    // Here the point passes through the body pose and the camera transform before it reaches Pc;
    // the projection part is the same as in the single-transform overload.
    details::point_jacobian(Rb, tb, Rc, tc, X, J, [&](const T* Pc, T* jpi) {
        pinhole_projection_jacobian(v[Base::kFx], v[Base::kFy], Pc, jpi);
    });
}

template <typename T, int Flag>
void PinHole_<T, Flag>::precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                                   const T* tc, const T* X, T* J, const T* s) const {
    _precomputed_derive_vehicule_no_eigen_pinhole_c(M, t, this->values_[Base::kFx], this->values_[Base::kFy], Rb,
                                                    tb, Rc, tc, X, J, s);
}

FQ_CAMERA_MODEL_INSTANCES(template, PinHole_, 0)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(template, PinHole_)

}  // namespace fq
