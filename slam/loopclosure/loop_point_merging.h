// Stages of the online loop closure after the essential graph: the loop matches relinked to the
// old points (fq::merge_P3D), the anchored bundle adjustment of the whole map
// (fq::optimise_all_anchor), and the rigid correction of points between two poses.
#pragma once

#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/loopclosure/loop_detector_manager.h"
#include "slam/map/solution.h"

#include <cstdint>
#include <map>
#include <vector>

namespace fq {

// Per query keyframe (ascending), the loop detections of the older keyframes it was relocalised
// against.
using LoopList = std::map<std::uint64_t, std::vector<descriptors::LoopDetectorManager::Result>>;

// Every match (camera c, index j in the query keyframe's range of c, point p) relinks the
// keyframe's 2-D point to p unless it already is, or p is already observed in that keyframe
// image; a previous link of the 2-D point is removed first. A camera outside the rig, a keyframe
// without that range, an index past the range or a point outside the map: std::out_of_range
// (matches before it stay applied). config is not read.
void merge_P3D(Solution& map, const LoopList& loops, const Config& config);

// One bundle adjustment (λ 0.01, 10 iterations, RMS ratio 0.9999, minimum λ 1e-16, Schur
// complement of the points with dense LDLT) over the inliers below INCREMENTAL_THRESHOLD of points
// seen at least 3 times. Poses in the map's fixed set, and keyframes with at most 25 such
// observations (VERBOSE line), stay fixed. A visual-inertial map (config.enable_imu_fusion) keeps
// the roll and pitch of every pose: its free poses move in position and yaw about world y only.
// Every error of the solve is swallowed silently; the map keeps the values the solver had written.
void optimise_all_anchor(Solution& map, Config config);

// Moves every point by the rigid motion b⁻¹∘a: p ← ΔR·p + Δt with ΔR = R_bᵀ·R_a and
// Δt = R_bᵀ·(t_a − t_b).
void correct_3d_points(Solution::P3ds& points, const Transform_<double>& a, const Transform_<double>& b);

}  // namespace fq
