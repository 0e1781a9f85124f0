// The generic polynomial fisheye model with a distortion centre and a tilted, skewed intrinsic
// matrix (type code 11, "VGPDCM"): angle polynomial forward, radius polynomial backward.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, eu, ev (distortion centre, pixels), tilt_u, tilt_v (per pixel),
// skew (pixels), q1..q5 (backward C(ρ) = 1 + q1·ρ² + … + q5·ρ¹⁰), k1..k10 (forward
// f(θ) = k1·θ + … + k10·θ¹⁰). The centre (cx, cy) = K_tilt_inv·(eu, ev, 1) dehomogenised; the point
// is sheared along (cx, cy, 1) to (xs, ys) = (x − cx·z, y − cy·z), r = ‖(xs, ys)‖, θ = atan2(r, z),
// m = (cx, cy) + f(θ)·(xs, ys)/r, pixel = K_tilt·(m, 1) dehomogenised; r < 1e-7 gives (eu, ev).
//
// Flag 1 rejects z < 1e-7 with NaN outputs; nothing else fails in project_, and a NaN coordinate
// gives NaN pixels with true. raytrace_: d = m − c for m = K_tilt_inv·(u, v, 1) dehomogenised;
// ρ² < 1e-5 gives (cx, cy, 1) normalised; C(ρ) ≤ 0 or a NaN pixel fails with NaN; otherwise
// (d + C·c, C) normalised. The polynomials are calibrated separately. Float instances compare z,
// r and ρ² with their thresholds in double.
//
// K_tilt and K_tilt_inv (see tilted_intrinsics.h, a = tilt_u, b = tilt_v, s = skew) are computed by
// the span constructor only: accessor writes leave them as they were; copies copy them.
template <typename T, int Flag>
class VGPDCM_ : public CameraModelBase_<VGPDCM_<T, Flag>, 20, T, Flag>,
                public CameraModelDerivatives_<VGPDCM_<T, Flag>, T> {
    using Base = CameraModelBase_<VGPDCM_<T, Flag>, 20, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // Copies the first 26 values (missing ones become NaN) and computes both matrices.
    explicit VGPDCM_(std::span<const T> values);
    VGPDCM_(const VGPDCM_&) = default;

    const Mat3& K_tilt() const { return K_tilt_; }
    const Mat3& K_tilt_inv() const { return K_tilt_inv_; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;

    // Exact Jacobians of the forward mapping, in front of and behind the camera; no domain test.
    // On the distortion axis (r = 0) in front of the camera they take their limit; behind it they
    // are not finite there.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X, Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

private:
    static constexpr std::size_t kEu = Base::kP0, kEv = Base::kP0 + 1, kTiltU = Base::kP0 + 2,
                                 kTiltV = Base::kP0 + 3, kSkew = Base::kP0 + 4, kQ1 = Base::kP0 + 5,
                                 kK1 = Base::kP0 + 10;

    Mat3 K_tilt_;
    Mat3 K_tilt_inv_;
};

// Flat pose kernel with the VGPDCM Jπ at Pc = A·p + b: K_tilt row by row, K_tilt_inv row by row,
// eu, ev, k1..k10. Arguments as CameraModelDerivatives::precomputed_derivate_pose (R, t the body
// pose; tc not read; w the row weights). The GPDCM model has an overload of the same name with 19
// scalars.
void _precomputed_derive_vehicule_no_eigen_gpdcm_c(
    const float* A, const float* b, float Kt00, float Kt01, float Kt02, float Kt10, float Kt11, float Kt12, float Kt20,
    float Kt21, float Kt22, float Ki00, float Ki01, float Ki02, float Ki10, float Ki11, float Ki12, float Ki20,
    float Ki21, float Ki22, float eu, float ev, float k1, float k2, float k3, float k4, float k5, float k6, float k7,
    float k8, float k9, float k10, const float* R, const float* t, const float* Rc, const float* tc, const float* p,
    float* J, const float* w);
void _precomputed_derive_vehicule_no_eigen_gpdcm_c(
    const double* A, const double* b, double Kt00, double Kt01, double Kt02, double Kt10, double Kt11, double Kt12,
    double Kt20, double Kt21, double Kt22, double Ki00, double Ki01, double Ki02, double Ki10, double Ki11, double Ki12,
    double Ki20, double Ki21, double Ki22, double eu, double ev, double k1, double k2, double k3, double k4, double k5,
    double k6, double k7, double k8, double k9, double k10, const double* R, const double* t, const double* Rc,
    const double* tc, const double* p, double* J, const double* w);

FQ_CAMERA_MODEL_INSTANCES(extern template, VGPDCM_, 20)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, VGPDCM_)

}  // namespace fq
