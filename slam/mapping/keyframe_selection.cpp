/*
 * Compares a candidate pose with the stored keyframes by distance and relative rotation, and two
 * keyframe lists by shared indices, without keeping state.
 */
#include "slam/mapping/keyframe_selection.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/geometry/frames.h"

#include <algorithm>
#include <cmath>

bool skip_keyframe(const w::Poses& keyframes, const w::PoseT& pose, double max_distance, double max_angle) {
    for (const w::PoseT& k : keyframes)
        if (distance3D(k, pose) < max_distance && w::geodesic_distance(k.R, pose.R) < max_angle) return true;
    return false;
}

bool force_keyframe_new(const w::Poses& keyframes, const w::PoseT& pose, double max_distance, double max_angle) {
    if (keyframes.empty()) return false;
    // The near keyframe and the one covering the orientation may differ: a pose close to keyframe
    // 0 but turned like keyframe 5 forces nothing.
    const bool near = std::any_of(keyframes.begin(), keyframes.end(),
                                  [&](const w::PoseT& k) { return distance3D(k, pose) < max_distance; });
    for (const w::PoseT& k : keyframes) {
        const Eigen::Vector3d e = w::rotation_to_eulerZYX(k.R.transpose() * pose.R);
        if (std::abs(e[0]) < 1.5 * max_angle && std::abs(e[1]) < 1.5 * max_angle && std::abs(e[2]) < max_angle)
            return !near;
    }
    return true;
}

bool disjoint_kfs(std::vector<std::uint32_t> before, std::vector<std::uint32_t> after) {
    // Otherwise two empty lists would pass the loop and count as disjoint.
    if (before.empty()) return !after.empty();
    for (std::uint32_t k : before)
        if (std::find(after.begin(), after.end(), k) != after.end()) return false;
    return true;
}
