// The extended unified camera model with polynomial distortion (type code 7, "EUCM_PDM"): the
// extended unified projection to normalised coordinates, then radial-tangential distortion.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, alpha, beta, k[0..6]. (a, b) = (x, y)/D with D = α·ρ + (1 − α)·z,
// ρ = √(β·(x² + y²) + z²), distorted as the polynomial distortion model does (k[0], k[1], k[4],
// k[5], k[6] radial, k[2], k[3] tangential), then u = fx·a_d + u0, v = fy·b_d + v0. NaN coordinates
// are rejected (NaN outputs, false) in both variants; Flag 1 also rejects z ≤ −w1·ρ (w1 as in the
// extended unified model, the origin included) and a radial factor R ≤ 0 (an R that is NaN passes).
// raytrace_ undistorts with ten fixed-point steps, then lifts in closed form: it rejects a NaN pixel
// and, for α > 0.5, an undistorted r² beyond 1/(β·(2α − 1)); a radial factor of 0 during the steps
// gives a non-finite ray with true. No image-bounds test; parameters are not validated. Float
// instances form ρ and D in double and the distortion in float but for R and the tangential terms.
template <typename T, int Flag>
class EUCM_PDCM_ : public CameraModelBase_<EUCM_PDCM_<T, Flag>, 9, T, Flag>,
                   public CameraModelDerivatives_<EUCM_PDCM_<T, Flag>, T> {
    using Base = CameraModelBase_<EUCM_PDCM_<T, Flag>, 9, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All fifteen values 0; the caller sets them through the accessors.
    EUCM_PDCM_() : Base(Base::EUCM_PDM) {}
    // Copies the first fifteen values (missing ones become NaN).
    explicit EUCM_PDCM_(std::span<const T> values) : Base(Base::EUCM_PDM, values) {}
    EUCM_PDCM_(const EUCM_PDCM_&) = default;

    const T& alpha() const { return this->values_[Base::kP0]; }
    T& alpha() { return this->values_[Base::kP0]; }
    const T& beta() const { return this->values_[Base::kP0 + 1]; }
    T& beta() { return this->values_[Base::kP0 + 1]; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // No domain test and no test of R.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                       Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    const T* k() const { return this->values_.data() + Base::kP0 + 2; }
};

// Flat pose kernel with Jπ = diag(fx, fy)·d(a_d, b_d)/d(a, b)·d(a, b)/dPc at Pc = M·X + t, combined as
// CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
template <typename T>
void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm(const T* M, const T* t, T fx, T fy, T alpha, T beta, T k0,
                                                       T k1, T k2, T k3, T k4, T k5, T k6, const T* Rb, const T* tb,
                                                       const T* Rc, const T* tc, const T* X, T* J, const T* s);

extern template void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm<float>(
    const float*, const float*, float, float, float, float, float, float, float, float, float, float, float,
    const float*, const float*, const float*, const float*, const float*, float*, const float*);
extern template void _precomputed_derive_vehicule_no_eigen_c_eucm_pdcm<double>(
    const double*, const double*, double, double, double, double, double, double, double, double, double, double,
    double, const double*, const double*, const double*, const double*, const double*, double*, const double*);

FQ_CAMERA_MODEL_INSTANCES(extern template, EUCM_PDCM_, 9)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, EUCM_PDCM_)

}  // namespace fq
