/*
 * Verifies the shape of a match set before a pose solver indexes it, and implements its move
 * assignment. The check goes from list lengths to ranges to rig cameras, stops at the first
 * failure by throwing, and changes nothing.
 */
#include "slam/localisation/mini_base.h"

#include <stdexcept>
#include <string>
#include <utility>

void check_mini_base(const MiniBase& base, MiniBaseUse use) {
    const std::size_t n = base.p2ds.size();
    // Descriptors and ids are optional (match sets built without them), but never partial.
    const auto optional_ok = [n](std::size_t size) { return size == 0 || size == n; };
    // With 10 pixels, 0 descriptors pass and 9 throw; the points have no such exemption and must
    // number 10.
    if (base.p3ds.size() != n || !optional_ok(base.descriptors.size()) || !optional_ok(base.i3ds.size()) ||
        !optional_ok(base.i2ds.size()))
        throw std::out_of_range("MiniBase: unequal match lists (" + std::to_string(n) + " pixels, " +
                                std::to_string(base.descriptors.size()) + " descriptors, " +
                                std::to_string(base.p3ds.size()) + " points, " + std::to_string(base.i3ds.size()) +
                                " i3ds, " + std::to_string(base.i2ds.size()) + " i2ds)");
    const std::size_t ncam = base.cameras.cameras.size();
    for (const w::Range& r : base.ranges) {
        if (r.camera >= ncam)
            throw std::out_of_range("MiniBase: a range names camera " + std::to_string(r.camera) + " of a rig of " +
                                    std::to_string(ncam));
        // Ranges are half-open, so an empty one (first == end) and one ending exactly at n both
        // pass.
        if (r.first > r.end || r.end > n)
            throw std::out_of_range("MiniBase: the range of camera " + std::to_string(r.camera) + " [" +
                                    std::to_string(r.first) + ", " + std::to_string(r.end) + ") leaves the " +
                                    std::to_string(n) + " matches");
    }
    // Only the count is compared; that range c belongs to camera c rests on the order in which the
    // set was built.
    if (use == MiniBaseUse::Ransac && base.ranges.size() < ncam)
        throw std::out_of_range("MiniBase: camera " + std::to_string(base.ranges.size()) + " has no range");
    for (std::size_t c = 0; c < ncam; ++c) {
        const auto& model = base.cameras.cameras[c].model;
        // Tested before the cast below, which would also yield null for a missing model and report
        // it as lacking derivatives.
        if (!model) throw std::invalid_argument("MiniBase: camera " + std::to_string(c) + " has no model");
        if (use == MiniBaseUse::Refinement &&
            !dynamic_cast<const fq::CameraModelDerivatives<float>*>(model.get()))
            throw std::invalid_argument("MiniBase: the model of camera " + std::to_string(c) +
                                        " has no pose derivatives");
    }
}

MiniBase& MiniBase::operator=(MiniBase&& other) noexcept {
    // Moving a vector onto itself may lose its contents, hence the early return.
    if (this == &other) return *this;
    p2ds = std::move(other.p2ds);
    descriptors = std::move(other.descriptors);
    p3ds = std::move(other.p3ds);
    i3ds = std::move(other.i3ds);
    i2ds = std::move(other.i2ds);
    ranges = std::move(other.ranges);
    // The moved-from set keeps its time shift and ransac_requested, while its lists are left in an
    // unspecified state.
    cameras.cameras = std::move(other.cameras.cameras);
    cameras.time_shift_us = other.cameras.time_shift_us;
    ransac_requested = other.ransac_requested;
    return *this;
}
