// The extended unified model with a distortion centre and a tilted, skewed intrinsic matrix
// (type code 10, "VSEUCM"); with zero tilt and skew it projects as the SEUCM model.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, eu, ev (distortion centre, pixels), alpha, beta, tilt_u, tilt_v
// (per pixel), skew (pixels). The centre in normalised coordinates is (cx, cy) = K_tilt_inv·(eu, ev, 1)
// dehomogenised; the point is sheared along (cx, cy, 1) to (xs, ys) = (x − cx·z, y − cy·z), mapped
// by the extended unified projection m = (xs, ys)/((1 − alpha)·z + alpha·d) + (cx, cy) with
// d = √(beta·(xs² + ys²) + z²), then to pixels by K_tilt·(m, 1) dehomogenised.
//
// NaN coordinates fail with NaN outputs in both variants; Flag 1 also rejects z ≤ −w·d, w =
// (1 − alpha)/alpha for alpha > 0.5, alpha/(1 − alpha) otherwise. raytrace_ rejects, for
// alpha > 0.5, a normalised radius² about the centre above 1/beta/(2·alpha − 1). Float instances
// evaluate w, the denominator, that bound and the lifting in double.
//
// K_tilt and K_tilt_inv (see tilted_intrinsics.h, a = tilt_u, b = tilt_v, s = skew) are computed by
// the span constructor only: accessor writes leave them as they were; copies copy them.
template <typename T, int Flag>
class VSEUCM_ : public CameraModelBase_<VSEUCM_<T, Flag>, 7, T, Flag>,
                public CameraModelDerivatives_<VSEUCM_<T, Flag>, T> {
    using Base = CameraModelBase_<VSEUCM_<T, Flag>, 7, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // Copies the first 13 values (missing ones become NaN) and computes both matrices.
    explicit VSEUCM_(std::span<const T> values);
    VSEUCM_(const VSEUCM_&) = default;

    const T& eu() const { return this->values_[Base::kP0]; }
    T& eu() { return this->values_[Base::kP0]; }
    const T& ev() const { return this->values_[Base::kP0 + 1]; }
    T& ev() { return this->values_[Base::kP0 + 1]; }
    const T& alpha() const { return this->values_[Base::kP0 + 2]; }
    T& alpha() { return this->values_[Base::kP0 + 2]; }
    const T& beta() const { return this->values_[Base::kP0 + 3]; }
    T& beta() { return this->values_[Base::kP0 + 3]; }

    const Mat3& K_tilt() const { return K_tilt_; }
    const Mat3& K_tilt_inv() const { return K_tilt_inv_; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // Exact Jacobians of project_ (also with the centre off the principal point); no domain test.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X, Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    Mat3 K_tilt_;
    Mat3 K_tilt_inv_;
};

// Flat pose kernel with the VSEUCM Jπ at Pc = A·p + b; K_tilt and K_tilt_inv nine values each,
// column-major. Arguments as CameraModelDerivatives::precomputed_derivate_pose (R, t the body pose;
// tc not read; w the row weights). The SEUCM model has an overload of the same name.
void _precomputed_derive_vehicule_no_eigen_c_seucm(const float* A, const float* b, const float* K_tilt,
                                                   const float* K_tilt_inv, float eu, float ev, float alpha,
                                                   float beta, const float* R, const float* t, const float* Rc,
                                                   const float* tc, const float* p, float* J, const float* w);
void _precomputed_derive_vehicule_no_eigen_c_seucm(const double* A, const double* b, const double* K_tilt,
                                                   const double* K_tilt_inv, double eu, double ev, double alpha,
                                                   double beta, const double* R, const double* t, const double* Rc,
                                                   const double* tc, const double* p, double* J, const double* w);

FQ_CAMERA_MODEL_INSTANCES(extern template, VSEUCM_, 7)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, VSEUCM_)

}  // namespace fq
