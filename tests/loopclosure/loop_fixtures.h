// Fixtures of the whole-map loop-closure tests: the drifting two-lap loop map of the map builder,
// the settings the synchronous loop closure runs its stages with, the true loop constraints and
// the keyframe position error against the ground truth.
#pragma once

#include "slam/config/config.h"
#include "slam/loopclosure/constraint_optimization.h"
#include "slam/map/patches_index.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wq::test {

// 40 keyframes on a circle (two laps), 2-camera pinhole rig, drift along the second lap.
inline LoopMap drifting_loop(std::uint32_t seed = 1) {
    LoopMapOptions o;
    o.drift = true;
    o.seed = seed;
    return build_loop_map(o);
}

inline Config loop_stage_config() {
    Config c;
    c.INCREMENTAL_THRESHOLD = 100.0;
    c.r3d_min_inlier_3d = 2;
    c.nb_opt_key_frames = 10;
    c.nb_lm_iteration_incremental = 40;
    c.loc_min_inlier_3d = 2;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.nb_lm_iteration_compute_pose = 10;
    c.width = kBuilderWidth;
    c.height = kBuilderHeight;
    c.num_camera = 2;
    return c;
}

// Keyframe k of the second lap relocalised against keyframe k − laps of the first, measured from
// the ground truth.
inline RelativeConstraints true_loop_constraints(const LoopMap& loop, int keyframes_per_lap = 20) {
    RelativeConstraints c;
    for (std::size_t k = std::size_t(keyframes_per_lap); k < loop.truth.size(); ++k) {
        const std::size_t ref = k - std::size_t(keyframes_per_lap);
        c.constraints[ref].emplace_back(k, w::relative(loop.truth[ref], loop.truth[k]));
    }
    return c;
}

// RMS position error of keyframes [first, end) against the truth (both share keyframe 0's frame).
inline double position_error(const Solution& map, const std::vector<w::PoseT>& truth, std::size_t first,
                             std::size_t end) {
    double sum = 0.0;
    for (std::size_t k = first; k < end; ++k) sum += (map.poses[k].t - truth[k].t).squaredNorm();
    return std::sqrt(sum / double(end - first));
}

// Keyframe index of a pose in the loop layout (times 0.1 s apart), which survives pruning.
inline std::size_t keyframe_of(const w::PoseT& pose) { return std::size_t(std::lround(pose.time / 0.1)); }

// RMS position error of the map's keyframes whose layout index lies in [first, end).
inline double position_error_by_time(const Solution& map, const std::vector<w::PoseT>& truth, std::size_t first,
                                     std::size_t end) {
    double sum = 0.0;
    int n = 0;
    for (const w::PoseT& p : map.poses) {
        const std::size_t k = keyframe_of(p);
        if (k < first || k >= end) continue;
        sum += (p.t - truth[k].t).squaredNorm();
        ++n;
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

inline bool same_bits(const w::PoseT& a, const w::PoseT& b) { return std::memcmp(&a, &b, sizeof(w::PoseT)) == 0; }

}  // namespace wq::test
