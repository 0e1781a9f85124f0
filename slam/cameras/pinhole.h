// The pinhole camera model (type code 0, "PINHOLE"): distortion-free perspective projection with
// its Jacobians; the reference that the wide-angle models reduce to.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0. u = (x/z)·fx + u0, v = (y/z)·fy + v0, with no test of the sign of z:
// a point behind the camera whose mirrored pixel falls in the image is accepted. Flag 1 accepts a
// pixel in [0, w) × [0, h) and on failure leaves the computed pixel in place (no NaN). raytrace_
// never fails and returns a unit ray.
template <typename T, int Flag>
class PinHole_ : public CameraModelBase_<PinHole_<T, Flag>, 0, T, Flag>,
                 public CameraModelDerivatives_<PinHole_<T, Flag>, T> {
    using Base = CameraModelBase_<PinHole_<T, Flag>, 0, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // The checking variant's project_ is false for a NaN pixel or one outside 0 ≤ u < w, 0 ≤ v < h.
    static constexpr bool kProjectTestsImage = Flag == 1;

    // Copies the first six values (missing ones become NaN).
    explicit PinHole_(std::span<const T> values) : Base(Base::PINHOLE, values) {}
    PinHole_(const PinHole_&) = default;

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // Virtual so that a class derived from the pinhole may replace its Jacobians.
    virtual void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    virtual void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                               Mat23& J) const;
    virtual void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                            const T* tc, const T* X, T* J, const T* s) const;
};

// Flat pose kernel: Jπ = [[fx/z, 0, −fx·x/z²], [0, fy/z, −fy·y/z²]] at Pc = M·X + t, combined as
// CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
void _precomputed_derive_vehicule_no_eigen_pinhole_c(const float* M, const float* t, float fx, float fy,
                                                     const float* Rb, const float* tb, const float* Rc,
                                                     const float* tc, const float* X, float* J, const float* s);
void _precomputed_derive_vehicule_no_eigen_pinhole_c(const double* M, const double* t, double fx, double fy,
                                                     const double* Rb, const double* tb, const double* Rc,
                                                     const double* tc, const double* X, double* J, const double* s);

FQ_CAMERA_MODEL_INSTANCES(extern template, PinHole_, 0)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, PinHole_)

}  // namespace fq
