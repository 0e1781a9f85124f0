// The unified camera model in its xi form (type code 1, "UCMXI"): projection through the unit
// sphere from a centre shifted by xi along the optical axis, with Jacobians and batch projection.
#pragma once

#include "slam/cameras/camera_model_base.h"

#include <iosfwd>

namespace fq {

// Values: w, h, fx, fy, u0, v0, xi. The point is scaled to the unit sphere (xs, ys, zs) and
// projected perspectively from (0, 0, −xi): u = fx·xs/(zs + xi) + u0. Flag 1 rejects, with NaN
// outputs, points with zs·xi ≤ −1 when xi > 1 and zs ≤ −xi when 0 ≤ xi ≤ 1; a negative xi rejects
// nothing. NaN coordinates are rejected in both variants; raytrace_ rejects a NaN pixel only in
// Flag 1. Float instances evaluate the domain test, the denominator and the lifting in double.
template <typename T, int Flag>
class UCM_ : public CameraModelBase_<UCM_<T, Flag>, 1, T, Flag>, public CameraModelDerivatives_<UCM_<T, Flag>, T> {
    using Base = CameraModelBase_<UCM_<T, Flag>, 1, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All seven values 0; the caller sets them through the accessors.
    UCM_() : Base(Base::UCMXI) {}
    // Copies the first seven values (missing ones become NaN).
    explicit UCM_(std::span<const T> values) : Base(Base::UCMXI, values) {}
    UCM_(const UCM_&) = default;

    const T& xi() const { return this->values_[Base::kP0]; }
    T& xi() { return this->values_[Base::kP0]; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // One pass with D = z + xi·‖P‖ and no NaN test, so the origin gives NaN here while project_
    // maps it to (u0, v0) for xi ≠ 0. Flag 1 then sets only u of a point outside the domain to NaN.
    void projectSeq(std::span<const T> points, std::span<T> pixels) const override;

    // "w,h,fx,fy,u0,v0,xi= " and the seven values separated by blanks, no line end.
    std::ostream& disp(std::ostream& os) const override;

    // Virtual so that a class derived from this model may replace its Jacobians. No domain test.
    virtual void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    virtual void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                               Mat23& J) const;
    virtual void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                            const T* tc, const T* X, T* J, const T* s) const;
};

// Flat pose kernel with the unified model's Jπ at Pc = M·X + t (D = z + xi·ρ):
//   row u: (fx·(D − xi·x²/ρ)/D², −fx·xi·x·y/(ρ·D²), −fx·x·(1 + xi·z/ρ)/D²)
//   row v: (−fy·xi·x·y/(ρ·D²), fy·(D − xi·y²/ρ)/D², −fy·y·(1 + xi·z/ρ)/D²)
// tc is not read.
void _precomputed_derive_vehicule_no_eigen_ucm_c(const float* M, const float* t, float fx, float fy, float xi,
                                                 const float* Rb, const float* tb, const float* Rc, const float* tc,
                                                 const float* X, float* J, const float* s);
void _precomputed_derive_vehicule_no_eigen_ucm_c(const double* M, const double* t, double fx, double fy, double xi,
                                                 const double* Rb, const double* tb, const double* Rc,
                                                 const double* tc, const double* X, double* J, const double* s);

FQ_CAMERA_MODEL_INSTANCES(extern template, UCM_, 1)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, UCM_)

}  // namespace fq
