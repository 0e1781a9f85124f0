// The SEUCM camera model (type code 8, "SEUCM"): the extended unified projection about a distortion
// centre (eu, ev) of its own, apart from the principal point; closed forms and Jacobians.
#pragma once

#include "slam/cameras/camera_model_base.h"
#include "slam/cameras/eucm.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, eu, ev, alpha, beta (the device's special unified calibration record,
// value for value). With kx = (eu − u0)/fx, ky = (ev − v0)/fy: xs = x − kx·z, ys = y − ky·z,
// d = √(β·(xs² + ys²) + z²), den = (1 − α)·z + α·d, u = eu + fx·xs/den, v = ev + fy·ys/den.
// NaN coordinates are rejected (NaN outputs, false) in both variants; Flag 1 also rejects
// z ≤ −wα·d, wα = (1 − α)/α for α > 0.5, else α/(1 − α). raytrace_ rejects a NaN pixel and, for
// α > 0.5, a pixel beyond r² = 1/(β·(2α − 1)) around (eu, ev); a pixel on the bound is accepted.
// Parameters are not validated; w and h are carried but not read. Float instances keep kx, ky in
// float and form xs, ys, d, den, the quotients and the lifted ray in double.
//
// The Jacobians treat xs and ys as independent of z: they are exact only when eu = u0 and ev = v0,
// and otherwise omit the −kx, −ky terms of the z column. Online calibration relies on this form.
template <typename T, int Flag>
class SEUCM_ : public CameraModelBase_<SEUCM_<T, Flag>, 4, T, Flag>,
               public CameraModelDerivatives_<SEUCM_<T, Flag>, T> {
    using Base = CameraModelBase_<SEUCM_<T, Flag>, 4, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All ten values 0; the caller sets them through the accessors.
    SEUCM_() : Base(Base::SEUCM) {}
    // Copies the first ten values (missing ones become NaN).
    explicit SEUCM_(std::span<const T> values) : Base(Base::SEUCM, values) {}
    SEUCM_(const SEUCM_&) = default;

    const T& eu() const { return this->values_[Base::kP0]; }
    T& eu() { return this->values_[Base::kP0]; }
    const T& ev() const { return this->values_[Base::kP0 + 1]; }
    T& ev() { return this->values_[Base::kP0 + 1]; }
    const T& alpha() const { return this->values_[Base::kP0 + 2]; }
    T& alpha() { return this->values_[Base::kP0 + 2]; }
    const T& beta() const { return this->values_[Base::kP0 + 3]; }
    T& beta() { return this->values_[Base::kP0 + 3]; }

    bool project_(const T* p3d, T* p2d) const { return projector()(p3d, p2d); }
    bool raytrace_(const T* p2d, T* ray) const;
    // The generic loop with the values read once.
    void projectSeq(std::span<const T> points, std::span<T> pixels) const override {
        details::project_sequence(projector(), points, pixels);
    }

    // No NaN or domain test.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                       Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    // What a projection reads of the values, with the shear (kx, ky) and the domain weight formed.
    struct Projector {
        T fx, fy, eu, ev, kx, ky;
        double alpha, beta, w;
        bool operator()(const T* p3d, T* p2d) const;
    };
    Projector projector() const;
};

// Flat pose kernel with the SEUCM Jπ at Pc = A·p + b (Dx = α·β·xs/d, Dy = α·β·ys/d,
// Dz = 1 − α + α·z/d):
//   row u: (fx·(den − xs·Dx)/den², −fx·xs·Dy/den², −fx·xs·Dz/den²)
//   row v: (−fy·ys·Dx/den², fy·(den − ys·Dy)/den², −fy·ys·Dz/den²)
// combined as CameraModelDerivatives::precomputed_derivate_pose states; R, t the body pose, Rc the
// camera rotation in the body, w the row weights. tc is not read.
void _precomputed_derive_vehicule_no_eigen_c_seucm(const float* A, const float* b, float fx, float fy, float u0,
                                                   float v0, float eu, float ev, float alpha, float beta,
                                                   const float* R, const float* t, const float* Rc, const float* tc,
                                                   const float* p, float* J, const float* w);
void _precomputed_derive_vehicule_no_eigen_c_seucm(const double* A, const double* b, double fx, double fy, double u0,
                                                   double v0, double eu, double ev, double alpha, double beta,
                                                   const double* R, const double* t, const double* Rc,
                                                   const double* tc, const double* p, double* J, const double* w);

FQ_CAMERA_MODEL_INSTANCES(extern template, SEUCM_, 4)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, SEUCM_)

}  // namespace fq
