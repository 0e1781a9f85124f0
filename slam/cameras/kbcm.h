// The Kannala-Brandt fisheye model (type code 6, "KBCM"): the incidence angle maps to the image
// radius through an odd polynomial of degree 9; back-projection bisects below a maximum angle.
#pragma once

#include "slam/cameras/camera_model_base.h"
#include "slam/cameras/kbcm_lanes.h"

namespace fq {

// The first angle in (0, π] at which d(θ) = θ·(1 + k0·θ² + k1·θ⁴ + k2·θ⁶ + k3·θ⁸) stops growing: √z*
// for the smallest root z* in (0, π²] of d′ written in z = θ², 1 + 3k0·z + 5k1·z² + 7k2·z³ + 9k3·z⁴
// (coefficients in double for both precisions); π when there is none or all k are 0. The float
// instance takes the root to float before its square root.
template <typename T>
T kbcmThetaMax_(T k0, T k1, T k2, T k3);
float kbcmThetaMax(float k0, float k1, float k2, float k3);
double kbcmThetaMax(double k0, double k1, double k2, double k3);

// Values: w, h, fx, fy, u0, v0, k0, k1, k2, k3. A point at incidence angle θ = atan2(ρ, z),
// ρ = ‖(x, y)‖, projects to u = fx·x·d(θ)/ρ + u0, v = fy·y·d(θ)/ρ + v0; points with ρ < 1e-7 to
// (u0, v0). Flag 1 rejects z < 1e-7 with NaN outputs; θ is never compared with thetaMax, and a
// NaN coordinate gives NaN pixels with true. raytrace_ accepts pixels in [0, w) × [0, h) whose
// normalised radius d(θ) is reached below thetaMax, and fails with NaN otherwise.
//
// thetaMax is derived from k0..k3 by the span constructor and by updateInternalParameters_ only:
// writing a coefficient through an accessor leaves it until updateInternalParameters_ is called.
template <typename T, int Flag>
class KBCM_ : public CameraModelBase_<KBCM_<T, Flag>, 4, T, Flag>, public CameraModelDerivatives_<KBCM_<T, Flag>, T> {
    using Base = CameraModelBase_<KBCM_<T, Flag>, 4, T, Flag>;

public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;

    // All ten values 0 and thetaMax 0: every pixel off the principal point fails until the values
    // are set and updateInternalParameters_ is called.
    KBCM_() : Base(Base::KBCM) {}
    // Copies the first ten values (missing ones become NaN) and derives thetaMax.
    explicit KBCM_(std::span<const T> values)
        : Base(Base::KBCM, values), thetaMax_(kbcmThetaMax_(k0(), k1(), k2(), k3())) {
        noteRisingRange_();
    }
    // Keeps the given maximum angle (radians) without checking it against the coefficients.
    KBCM_(std::span<const T> values, T thetaMax) : Base(Base::KBCM, values), thetaMax_(thetaMax) {
        noteRisingRange_();
    }
    KBCM_(const KBCM_&) = default;

    const T& k0() const { return this->values_[Base::kP0]; }
    T& k0() { return this->values_[Base::kP0]; }
    const T& k1() const { return this->values_[Base::kP0 + 1]; }
    T& k1() { return this->values_[Base::kP0 + 1]; }
    const T& k2() const { return this->values_[Base::kP0 + 2]; }
    T& k2() { return this->values_[Base::kP0 + 2]; }
    const T& k3() const { return this->values_[Base::kP0 + 3]; }
    T& k3() { return this->values_[Base::kP0 + 3]; }

    // Radians; not among the values.
    T thetaMax() const { return thetaMax_; }
    // Derives thetaMax from the current coefficients.
    void updateInternalParameters_() {
        thetaMax_ = kbcmThetaMax_(k0(), k1(), k2(), k3());
        noteRisingRange_();
    }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;
    // raytrace_ for each pixel, several pixels at a time; the same rays to the bit.
    void raytraceSeq(std::span<const T> pixels, std::span<T> rays) const override;
    // What the lanes of raytraceSeq read from the model.
    details::KbcmRaytraceConstants<T> raytraceConstants_() const;

    // Jacobians of u = fx·x·d(θ)/ρ + u0; no domain test. On the optical axis in front of the
    // camera they take their limit fx/z, fy/z; at ρ = 0 behind it they are not finite.
    void derivate_p3d_(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const;
    void derivate_p3d_(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X, Mat23& J) const;
    void precomputed_derivate_pose_(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc, const T* tc,
                                    const T* X, T* J, const T* s) const;

protected:
    T thetaMax_ = T(0);

private:
    // θ at or below `below` has d(θ) − r < −1e-7 and at or above `above` has d(θ) − r > 1e-7, as
    // computed, for the normalised radius r; an empty band when that cannot be shown.
    struct Band {
        T below, above;
    };
    Band certified_band(T r) const;
    // Remembers the coefficients and thetaMax for which d rises on [0, thetaMax] (thetaMax at most
    // the first root of d′), the condition of certified_band; values written later through the
    // accessors no longer match and raytrace_ bisects without the band.
    void noteRisingRange_();
    // The current coefficients and thetaMax are the remembered ones.
    bool rising_() const;
    T risingK_[4] = {};
    T risingThetaMax_ = T(-1);
};

// Flat pose kernel with the Kannala-Brandt Jπ at Pc = M·X + t, combined as
// CameraModelDerivatives::precomputed_derivate_pose states. tc is not read.
void _precomputed_derive_vehicule_no_eigen_kbcm_c(const float* M, const float* t, float fx, float fy, float k0,
                                                  float k1, float k2, float k3, const float* Rb, const float* tb,
                                                  const float* Rc, const float* tc, const float* X, float* J,
                                                  const float* s);
void _precomputed_derive_vehicule_no_eigen_kbcm_c(const double* M, const double* t, double fx, double fy, double k0,
                                                  double k1, double k2, double k3, const double* Rb, const double* tb,
                                                  const double* Rc, const double* tc, const double* X, double* J,
                                                  const double* s);

extern template float kbcmThetaMax_<float>(float, float, float, float);
extern template double kbcmThetaMax_<double>(double, double, double, double);
FQ_CAMERA_MODEL_INSTANCES(extern template, KBCM_, 4)
FQ_CAMERA_MODEL_DERIVATIVE_INSTANCES(extern template, KBCM_)

}  // namespace fq
