// The double-sphere camera model (type code 5, "DSCM"): projection through two unit spheres ξ apart
// and a pinhole moved by α, closed-form back-projection, and its Jacobians.
#pragma once

#include "slam/cameras/camera_model_base.h"
#include "slam/cameras/eucm.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, xi, alpha. d1 = ‖P‖, ζ = ξ·d1 + z, d2 = ‖(x, y, ζ)‖,
// D = α·d2 + (1 − α)·ζ, u = fx·x/D + u0, v = fy·y/D + v0. NaN coordinates are rejected (NaN outputs,
// false) in both variants; Flag 1 also rejects z ≤ −w2·d1 with w1 = (1 − α)/α for α > 0.5, else
// α/(1 − α), and w2 = (w1 + ξ)/√(2·w1·ξ + ξ² + 1), the origin included. raytrace_ rejects a NaN
// pixel and, for α > 0.5, a pixel beyond r² = 1/(2α − 1); it makes no image-bounds test.
// Parameters are not validated. Float instances form d1 and fx·x, fy·y in float, ζ, d2, D and the
// quotients in double.
template <typename T, int Flag>
class DSCM_ : public CameraModelBase_<DSCM_<T, Flag>, 2, T, Flag>, public CameraModelDerivatives_<DSCM_<T, Flag>, T> {
    using Base = CameraModelBase_<DSCM_<T, Flag>, 2, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All eight values 0; the caller sets them through the accessors.
    DSCM_() : Base(Base::DSCM) {}
    // Copies the first eight values (missing ones become NaN).
    explicit DSCM_(std::span<const T> values) : Base(Base::DSCM, values) {}
    DSCM_(const DSCM_&) = default;

    const T& xi() const { return this->values_[Base::kP0]; }
    T& xi() { return this->values_[Base::kP0]; }
    const T& alpha() const { return this->values_[Base::kP0 + 1]; }
    T& alpha() { return this->values_[Base::kP0 + 1]; }

    bool project_(const T* p3d, T* p2d) const { return projector()(p3d, p2d); }
    bool raytrace_(const T* p2d, T* ray) const;
    // The generic loop with the values read once.
    void projectSeq(std::span<const T> points, std::span<T> pixels) const override {
        details::project_sequence(projector(), points, pixels);
    }

    // Virtual so that a class derived from this model may replace its Jacobians. No domain test.
    virtual void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    virtual void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                               Mat23& J) const;
    virtual void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                            const T* tc, const T* X, T* J, const T* s) const;

private:
    // What a projection reads of the values, domain weight w2 included (it costs a square root).
    struct Projector {
        T fx, fy, u0, v0;
        double xi, alpha, w2;
        bool operator()(const T* p3d, T* p2d) const;
    };
    Projector projector() const;
};

// Flat pose kernel with the double-sphere Jπ at Pc = M·X + t:
//   g = α/d2 + (ξ/d1)·(α·ζ/d2 + 1 − α),  ∂D/∂z = (ξ·z/d1 + 1)·(α·ζ/d2 + 1 − α)
//   row u: (fx·(1/D − x²·g/D²), −fx·x·y·g/D², −fx·x·∂D/∂z/D²)
//   row v: (−fy·x·y·g/D², fy·(1/D − y²·g/D²), −fy·y·∂D/∂z/D²)
// combined as CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_dscm(const T* M, const T* t, T fx, T fy, T xi, T alpha, const T* Rb,
                                                  const T* tb, const T* Rc, const T* tc, const T* X, T* J,
                                                  const T* s);

extern template void _precomputed_derive_vehicule_no_eigen_c_dscm<float>(const float*, const float*, float, float,
                                                                         float, float, const float*, const float*,
                                                                         const float*, const float*, const float*,
                                                                         float*, const float*);
extern template void _precomputed_derive_vehicule_no_eigen_c_dscm<double>(const double*, const double*, double,
                                                                          double, double, double, const double*,
                                                                          const double*, const double*,
                                                                          const double*, const double*, double*,
                                                                          const double*);

FQ_CAMERA_MODEL_INSTANCES(extern template, DSCM_, 2)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, DSCM_)

}  // namespace fq
