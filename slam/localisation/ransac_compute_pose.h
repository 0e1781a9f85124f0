// RANSAC starting pose of a frame from its 2-D/3-D matches: deterministic three-point samples per
// camera solved by perspective-three-point, scored over every camera with an early-abandon count.
#pragma once

#include "slam/core/transform.h"
#include "slam/localisation/mini_base.h"

#include <cstdint>

namespace fq {
// Body pose in the world from a camera's world pose C and its camera-to-body extrinsic E: C·E⁻¹.
using w::camera_world_to_imu_world;
}  // namespace fq

// Returns the best inlier count and writes the pose (its time untouched) only when a candidate
// beats the best count so far. Per camera (in rig order, range c for camera c): a fresh sampler
// seeded 12545 draws positions among the camera's matches sorted by row then column, restricted
// to the first third when ransac_requested is set and the camera holds more than 50 matches.
// Stops at the first count above minimum or above ⌊0.9·N⌋. N below minimum: 0 without drawing.
// An inlier projects at depth ≥ 0.01 with a squared error below tau (pixels²). Throws, pose
// untouched, as check_mini_base(base, MiniBaseUse::Ransac) states.
unsigned ransac_compute_pose(const MiniBase& base, fq::Transform_<double>& pose, std::uint64_t budget, double tau,
                             int minimum);

// Inliers of the body pose over every range; returns early once the count can no longer reach
// best. The match set is not checked.
unsigned compute_inliers(const MiniBase& base, const fq::Transform_<float>& body_pose, double tau, int best);
