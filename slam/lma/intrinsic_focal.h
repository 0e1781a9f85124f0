// A Kannala-Brandt camera model that is itself a parameter block of the least-squares solver: one
// shared increment of both focal lengths and two of the principal point; the rest stays fixed.
#pragma once

#include "slam/cameras/kbcm.h"
#include "slam/lma/adapters.h"

#include <Eigen/Core>

#include <span>

namespace lma {

// The checking double-precision model with no member of its own, so a block is a model value.
// Width, height and distortion are never moved, hence thetaMax stays valid without recomputation.
class IntrinsicFocal : public fq::KBCM_<double, 1> {
public:
    using Model = fq::KBCM_<double, 1>;

    IntrinsicFocal() = default;
    // Values w, h, fx, fy, u0, v0, k0..k3, as the model's span constructors take them.
    explicit IntrinsicFocal(std::span<const double> values) : Model(values) {}
    IntrinsicFocal(std::span<const double> values, double thetaMax) : Model(values, thetaMax) {}
    explicit IntrinsicFocal(const Model& model) : Model(model) {}

    // The pointer form stays the model's own.
    using Model::project;
    // 3-D point in camera coordinates to pixel, straight through the model's kernel; false where the
    // model cannot project the point (the pixel is then not usable).
    bool project(const Eigen::Vector3d& p3d, Eigen::Vector2d& p2d) const override {
        return project_(p3d.data(), p2d.data());
    }
};
static_assert(sizeof(IntrinsicFocal) == sizeof(IntrinsicFocal::Model));

template <>
struct Size<IntrinsicFocal> {
    static constexpr int value = 3;
};

// fx += δ0 and fy += δ0; u0 += δ1; v0 += δ2.
void apply_increment(IntrinsicFocal& b, const double* d, Adl);

// K = 0: both focal lengths += h; K = 1: u0 += h; K = 2: v0 += h.
template <int K>
void apply_small_increment(IntrinsicFocal& b, double h, numeric_tag<K>, Adl) {
    static_assert(K >= 0 && K < 3);
    if constexpr (K == 0) {
        b.fx() += h;
        b.fy() += h;
    } else if constexpr (K == 1) {
        b.u0() += h;
    } else {
        b.v0() += h;
    }
}

}  // namespace lma
