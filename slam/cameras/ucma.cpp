/*
 * Projects points in the alpha form and lifts pixels by converting them to the xi form, which
 * gives a unit ray. Both directions read the stored values on each call and compute in double.
 */
#include "slam/cameras/ucma.h"

#include <cmath>

namespace fq {

template <typename T, int Flag>
bool UCMA_<T, Flag>::project_(const T* p3d, T* p2d) const {
    const auto& v = this->values_;
    const double x = p3d[0], y = p3d[1], z = p3d[2];
    if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
        p2d[0] = p2d[1] = details::quiet_nan<T>();
        return false;
    }
    const double alpha = v[Base::kP0];
    const double d = std::sqrt(x * x + y * y + z * z);
    if constexpr (Flag == 1) {
        // For alpha ≤ 0.5 the bound is where D reaches 0, above it where the pixel radius starts
        // to shrink. alpha = 0.8 gives w = 0.25; at 0.5 both forms give 1. The origin is rejected
        // too, since 0 ≤ −0.
        const double w = alpha > 0.5 ? (1.0 - alpha) / alpha : alpha / (1.0 - alpha);
        if (z <= -w * d) {
            p2d[0] = p2d[1] = details::quiet_nan<T>();
            return false;
        }
    }
    const double D = alpha * d + (1.0 - alpha) * z;
    p2d[0] = v[Base::kU0] + T(double(v[Base::kFx]) * x / D);
    p2d[1] = v[Base::kV0] + T(double(v[Base::kFy]) * y / D);
    return true;
}

template <typename T, int Flag>
bool UCMA_<T, Flag>::raytrace_(const T* p2d, T* ray) const {
    const auto& v = this->values_;
    if (std::isnan(p2d[0]) || std::isnan(p2d[1])) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    const double alpha = v[Base::kP0];
    const double g = 1.0 - alpha;
    const double mx = (double(p2d[0]) - v[Base::kU0]) * g / v[Base::kFx];
    const double my = (double(p2d[1]) - v[Base::kV0]) * g / v[Base::kFy];
    const double r2 = mx * mx + my * my;
    // Equivalent to (xi² − 1)·r2 ≥ 1, so the radicand below needs no clamp: alpha = 0.8 gives g =
    // 0.2, xi = 4 and a limit of 1/15.
    if (alpha > 0.5 && r2 >= g * g / (2.0 * alpha - 1.0)) {
        ray[0] = ray[1] = ray[2] = details::quiet_nan<T>();
        return false;
    }
    const double xi = alpha / g;
    const double s = (std::sqrt((1.0 - xi * xi) * r2 + 1.0) + xi) / (r2 + 1.0);
    ray[0] = T(s * mx);
    ray[1] = T(s * my);
    ray[2] = T(s - xi);
    return true;
}

FQ_CAMERA_MODEL_INSTANCES(template, UCMA_, 1)

}  // namespace fq
