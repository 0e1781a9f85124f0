// Loop-closure test of one map keyframe: candidate keyframes from the map's patch index, grouped
// into covisible clusters, and the keyframe relocalised against each cluster in three fixed passes.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"

#include <cstdint>
#include <utility>
#include <vector>

class PatchesIndex;
class PoseGraph;
class Solution;

// A loop result (a loop constraint, a merge pose pair) needs more than this many inlier points:
// 40, exported by the library and never changed.
extern const std::uint64_t REQUIRED_LOC;

// Name of the process-wide timing statistic of test_loop_closure.
inline constexpr const char* kLoopClosureTimer = "LOOP_CLOSURE";

// Relocalises result from its pose (the prediction) against base in three passes, each one run
// whatever the previous gave: windows 200, 100 and 66 pixels with min_score 0.85; pass 1 matches
// without prediction, runs RANSAC (200 iterations, 32 px², at least 50 matches) and refines at
// 32 px²; passes 2 and 3 match around the pose and refine at 32 and 16 px²; a last refinement of
// pass 3's matches at 8 px² gives the result's inlier lists. nb_inliers becomes their number when
// above 40, else it is left as it was. Refinements use k = 1. The matchers' and solvers' errors
// propagate.
void result_localization(ResultLoc& result, const LocalBase& base, Config config);

// Clusters (keyframe indices) and one result per cluster, in the same order: the keyframe's
// features relocalised against the local base of the cluster, predicted from the cluster's first
// keyframe at the keyframe's time. The candidates are searched with the keyframe's first two
// camera ranges (a one-camera map passes its single range twice). No candidate, or a map without
// cameras, gives two empty lists. A keyframe whose ranges or pose lie beyond the map's lists
// throws std::out_of_range before anything else.
std::pair<std::vector<std::vector<std::uint32_t>>, std::vector<ResultLoc>> test_loop_closure(
    const PatchesIndex& index, const Solution& map, const PoseGraph& graph, std::uint64_t keyframe, Config config);
