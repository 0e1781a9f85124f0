// Visual bundle adjustments of the map: the incremental refinement of the newest keyframes' window
// and the whole-map refinements of every free pose and point, or of every point on its own.
#pragma once

#include <atomic>

class Solution;
class PoseGraph;
struct Config;

// Refines the window of update_fc_constraint_vision in place: Schur complement with dense LDLT
// when a pose is free, PCG over the points otherwise, at most nb_lm_iteration_incremental
// iterations from lm_delta. Clearing `run` ends the solve after its current iteration. Takes
// map_mutex for the hand-over of the pending ToF keyframes and for the whole solve, so callers
// must not hold it. With ToF keyframes, use_tof_factors and the map's factor builder installed,
// the depth factors join the problem (Schur with dense LDLT) and tof_optimized_callback follows a
// successful solve. A failed solve logs one WARNING and leaves the last accepted values; builder
// exceptions (std::out_of_range) are passed on.
void optimise_incremental(Solution& map, const Config& config, const PoseGraph& graph, const std::atomic<bool>& run);

// Every pose outside fixed_poses and every point, over the inliers of the whole map. No lock: the
// caller owns the map. Failures are swallowed; the map keeps the last accepted values.
void optimise_all(Solution& map, Config config);
// Every point seen at least twice, on its own against all its observations, poses fixed. A
// failure affects only its own point.
void optimise_all_p3d(Solution& map, Config config);
