// The generic polynomial distortion model (type code 9, "GPDCM"): a degree-10 polynomial of the
// incidence angle forward, an even polynomial of the radius backward, and a tilted, skewed K.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, a, b, γ (projective tilt per pixel and skew, pixels), c1..c5
// (backward z(ρ) = 1 + c1·ρ² + … + c5·ρ¹⁰), p1..p10 (forward r(θ) = p1·θ + … + p10·θ¹⁰).
//
// project_: θ = atan2(ρ, z), m = r(θ)·(x, y)/ρ, pixel = K·(m, 1) dehomogenised; ρ < 1e-7 gives
// (u0, v0). Flag 1 rejects z < 1e-7 with NaN outputs; a NaN coordinate gives NaN pixels with true.
// raytrace_: m = Kinv·(u, v, 1) dehomogenised, ray = (m, z(ρ)) normalised; ρ² < 1e-5 gives
// (0, 0, 1); z(ρ) not greater than 0 (NaN included) or a NaN pixel fails with NaN. The two
// polynomials are calibrated separately: raytrace_ inverts project_ only as far as they agree.
//
// K = P·Tp·F and Kinv (see tilted_intrinsics.h) are computed by the span constructor only: writing
// fx, fy, u0, v0 or a, b, γ through an accessor leaves them as they were; copies copy them.
template <typename T, int Flag>
class GPDCM_ : public CameraModelBase_<GPDCM_<T, Flag>, 18, T, Flag>,
               public CameraModelDerivatives_<GPDCM_<T, Flag>, T> {
    using Base = CameraModelBase_<GPDCM_<T, Flag>, 18, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // Values and both matrices 0.
    GPDCM_() : Base(Base::GPDCM), K_(Mat3::Zero()), Kinv_(Mat3::Zero()) {}
    // Copies the first 24 values (missing ones become NaN) and computes K and Kinv.
    explicit GPDCM_(std::span<const T> values);
    GPDCM_(const GPDCM_&) = default;

    const Mat3& K() const { return K_; }
    const Mat3& Kinv() const { return Kinv_; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // Jacobians of the forward mapping (c1..c5 play no part); no domain test. On the optical axis
    // in front of the camera they take their limit; at ρ = 0 behind it they are not finite.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X, Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    static constexpr std::size_t kA = Base::kP0, kB = Base::kP0 + 1, kSkew = Base::kP0 + 2, kC1 = Base::kP0 + 3,
                                 kP1 = Base::kP0 + 8;

    Mat3 K_;
    Mat3 Kinv_;
};

// Flat pose kernel with the GPDCM Jπ at Pc = M·X + t, K given row by row, combined as
// CameraModelDerivatives::precomputed_derivate_pose states. tc is not read. The VGPDCM model has an
// overload of the same name with 30 scalars.
void _precomputed_derive_vehicule_no_eigen_gpdcm_c(const float* M, const float* t, float K00, float K01, float K02,
                                                   float K10, float K11, float K12, float K20, float K21, float K22,
                                                   float p1, float p2, float p3, float p4, float p5, float p6,
                                                   float p7, float p8, float p9, float p10, const float* Rb,
                                                   const float* tb, const float* Rc, const float* tc, const float* X,
                                                   float* J, const float* s);
void _precomputed_derive_vehicule_no_eigen_gpdcm_c(const double* M, const double* t, double K00, double K01,
                                                   double K02, double K10, double K11, double K12, double K20,
                                                   double K21, double K22, double p1, double p2, double p3, double p4,
                                                   double p5, double p6, double p7, double p8, double p9, double p10,
                                                   const double* Rb, const double* tb, const double* Rc,
                                                   const double* tc, const double* X, double* J, const double* s);

FQ_CAMERA_MODEL_INSTANCES(extern template, GPDCM_, 18)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, GPDCM_)

}  // namespace fq
