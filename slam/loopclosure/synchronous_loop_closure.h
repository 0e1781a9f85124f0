// Synchronous loop closure of a whole map on the caller's thread: loop constraints found by
// relocalising every keyframe against look-alike keyframes, far pairs rejected, the poses
// optimised with them, the points re-triangulated and fused, redundant keyframes pruned, the
// points refined and the loop-quality score recomputed, with progress reports.
#pragma once

#include "slam/config/config.h"
#include "slam/loopclosure/constraint_optimization.h"

#include <cstdint>
#include <functional>
#include <vector>

class PatchesIndex;
class PoseGraph;
class ResultLoc;
class Solution;

// (step, total): total is always 10; the constraint stage reports 1 to 8, the end 10.
using LoopProgress = std::function<void(int, int)>;

// The whole loop closure, in place: constraint stage, fuze_P3D, remove_useless, optimise_all with
// the caller's settings, (10, 10), Solution::set_quality. A map of fewer than two keyframes only
// gets (10, 10) and its quality. An exception of the constraint stage is logged as
// " loop closure essiential failed " and the remaining steps run on the partly corrected map;
// exceptions of the later steps reach the caller. No lock is taken: the caller owns the map.
void loop(Solution& map, Config config, LoopProgress progress);

// The constraint stage on its own copy of the settings: patch index, covisibility graph,
// parallel_loop_detection, remove_far_constraints, optimise_with_constraints2 twice (40
// iterations), Solution::triangule_all, once more (15), fuze_P3D, optimise_all (10 iterations),
// with INCREMENTAL_THRESHOLD 100 and nb_opt_key_frames the keyframe count. Nothing happens for
// fewer than two keyframes or a map without descriptors.
void loop_closure_essiential_constraint(Solution& map, Config config, LoopProgress progress);

// Every keyframe in turn relocalised by test_loop_closure against its candidate clusters; each
// cluster result turned into a constraint by append_loop_constraints.
RelativeConstraints parallel_loop_detection(const Solution& map, const PoseGraph& graph, PatchesIndex& index,
                                            const Config& config);

// For every cluster c whose result has more than REQUIRED_LOC inliers: (keyframe,
// relative(pose of c's first keyframe, result pose)) appended to the entries of c's first
// keyframe. Clusters and results pair by position; an empty cluster is skipped, a first keyframe
// outside the map throws std::out_of_range.
void append_loop_constraints(RelativeConstraints& constraints, std::uint64_t keyframe, const Solution& map,
                             const std::vector<std::vector<std::uint32_t>>& clusters,
                             const std::vector<ResultLoc>& results);

// Keeps the entries whose two keyframe positions lie closer than 3·max(m, 1), m the median
// (w::median, 0.5) of all those distances; each dropped entry is logged at DEBUG. Keys left
// without entries disappear. Indices outside the map throw std::out_of_range.
RelativeConstraints remove_far_constraints(const RelativeConstraints& constraints, const Solution& map);
