// The unified camera model in its alpha form (type code 2, "UCMALPHA"): projection and
// back-projection only; it has no Jacobians, so the derivative cast of such a model is empty.
#pragma once

#include "slam/cameras/camera_model_base.h"

namespace fq {

// Values: w, h, fx, fy, u0, v0, alpha. u = u0 + fx·x/D, D = alpha·‖P‖ + (1 − alpha)·z. The same
// camera as UCMXI with xi = alpha/(1 − alpha) and focal lengths fx/(1 − alpha), fy/(1 − alpha).
// NaN coordinates are rejected in both variants; Flag 1 also rejects z ≤ −w·‖P‖ with
// w = (1 − alpha)/alpha for alpha > 0.5, else alpha/(1 − alpha). raytrace_ rejects a NaN pixel
// and, for alpha > 0.5, a pixel outside the image of the domain. Float instances compute in double.
template <typename T, int Flag>
class UCMA_ : public CameraModelBase_<UCMA_<T, Flag>, 1, T, Flag> {
    using Base = CameraModelBase_<UCMA_<T, Flag>, 1, T, Flag>;

public:
    // Copies the first seven values (missing ones become NaN).
    explicit UCMA_(std::span<const T> values) : Base(Base::UCMALPHA, values) {}
    UCMA_(const UCMA_&) = default;

    const T& alpha() const { return this->values_[Base::kP0]; }
    T& alpha() { return this->values_[Base::kP0]; }

    bool project_(const T* p3d, T* p2d) const;
    bool raytrace_(const T* p2d, T* ray) const;
};

FQ_CAMERA_MODEL_INSTANCES(extern template, UCMA_, 1)

}  // namespace fq
