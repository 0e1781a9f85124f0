// MiniBase: the 2-D/3-D match set of one frame handed to the pose solvers (observed pixels with
// their descriptors, matched map points and indices, per-camera ranges and the rig), with its
// shape check.
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"
#include "slam/frame/local_base.h"

#include <cstdint>
#include <vector>

// Every vector is parallel: entry k of each describes match k. descriptors, i3ds and i2ds may also
// be empty (a match set built without them); the pose solvers read none of the three. Ranges
// carry pose 0 and the camera index, in camera order as built.
struct MiniBase {
    MiniBase() = default;
    MiniBase(const MiniBase&) = default;
    MiniBase(MiniBase&&) = default;
    MiniBase& operator=(const MiniBase&) = default;
    // Moves the lists and the rig's cameras, copies the rig's time shift and ransac_requested;
    // a self-move leaves the set unchanged.
    MiniBase& operator=(MiniBase&& other) noexcept;

    w::Points2f p2ds;
    w::Descriptors descriptors;
    w::Points3f p3ds;
    std::vector<std::int32_t> i3ds;
    std::vector<std::int32_t> i2ds;  // -1: a feature found by the image search, not detected
    std::vector<w::Range> ranges;
    fq::MultiCameras_<float> cameras;
    // RANSAC was asked for (the matches are then sorted by score); RANSAC restricts its samples.
    bool ransac_requested = false;
};

// Appends one match to every list of the set.
inline void add_match(MiniBase& set, const Eigen::Vector2f& p2d, const w::DescriptorFACD& descriptor,
                      const Eigen::Vector3f& p3d, std::int32_t i3d, std::int32_t i2d) {
    set.p2ds.push_back(p2d);
    set.descriptors.push_back(descriptor);
    set.p3ds.push_back(p3d);
    set.i3ds.push_back(i3d);
    set.i2ds.push_back(i2d);
}

// What a pose solver needs of a match set besides its shape.
enum class MiniBaseUse {
    Refinement,  // every rig camera's model has pose derivatives
    Ransac,      // range c exists for every rig camera c
};

// Throws std::out_of_range when p3ds and p2ds differ in length, a non-empty descriptors, i3ds or
// i2ds differs from them, a range leaves them or names a
// camera beyond the rig (or, for Ransac, a rig camera has no range), and std::invalid_argument
// when a rig camera has no model (or, for Refinement, a model without pose derivatives). The
// message names the camera.
void check_mini_base(const MiniBase& base, MiniBaseUse use);
