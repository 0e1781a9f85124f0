// Refinement of a young visual-inertial map once its inertial start has settled: every keyframe but
// the first, their velocities and all points in one adjustment with the IMU factors between them.
#pragma once

#include <cstddef>

class Solution;
struct Config;

// What one start-up refinement did: the keyframes it moved, the points it saw and the IMU factors
// it used (none when the map carries no increments).
struct StartupRefinementReport {
    bool refined = false;
    std::size_t free_keyframes = 0;
    std::size_t imu_factors = 0;
    double initial_cost = 0.0;
    double final_cost = 0.0;
};

// The first keyframes of a map that has just become visual-inertial are placed by a short window
// against points that the first seconds' tracking triangulated, and they keep that error: the
// window later holds them fixed. This adjustment refines every pose outside the map's fixed set
// except keyframe 0 (which holds the gauge: its pose, hence gravity and yaw), every velocity of a
// free keyframe and every inlier point, under Huber's estimator on the reprojections and the
// window's IMU factor weight, Schur complement on the points with dense LDLT. Keyframes held
// fixed by the map are freed for this solve only (they stay in the fixed set). Intervals whose
// increment or velocity is missing, or which the IMU did not cover, get no IMU factor. Takes
// map_mutex for the whole solve, so callers must not hold it. Fewer than two keyframes, or a solve that fails or leaves a
// non-finite pose, velocity or point: nothing is changed and `refined` is false (one WARNING for
// a failure). A refinement logs one INFO line with its counts and costs.
StartupRefinementReport refine_startup_map(Solution& map, const Config& config);
