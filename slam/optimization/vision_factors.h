// Vision factor builders: choose the keyframe window of a bundle adjustment, visit the inlier
// observations of its covisible keyframes and turn each into one reprojection factor.
#pragma once

#include "slam/lma/solver.h"
#include "slam/optimization/reprojection.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

class Solution;
class PoseGraph;
struct Config;

// Functor lists: the incremental problem's three types, the other builders' two.
using VisionConstraintFactors = lma::ListToFC<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, DeprecatedReprojectionPose>;
using VisionFactors = lma::ListToFC<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>>;

// (free keyframes, observed points, keyframes visited).
using VisionFactorsResult = std::tuple<std::set<std::int32_t>, std::set<std::int32_t>, std::vector<std::uint32_t>>;

// The builders only append to the list; the entries point into the map, which must keep its
// containers in place until the solve that uses them has ended. A window index not below the
// keyframe count throws std::out_of_range before anything is appended. The map needs at least
// one keyframe.

// Window: the newest keyframe's max(10, nb_opt_key_frames) best neighbours, plus the two newest
// keyframes when there are more than two. Poses below the fixed-pose count or in the fixed-pose
// set stay fixed; points below the fixed-point count are frozen (pose-only factors, or nothing
// from fixed poses).
VisionFactorsResult update_fc_constraint_vision(VisionConstraintFactors& list, Solution& map, const PoseGraph& graph,
                                                const Config& config);
// Window: the given keyframes, or the newest keyframe's nb_opt_key_frames best neighbours (the
// newest keyframe alone when that count is 1), plus the newest keyframe.
VisionFactorsResult update_fc_vision(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                     std::vector<std::uint32_t> keyframes, const Config& config);
// Window: exactly the given keyframes; their neighbours contribute point-only factors. Prints
// the keyframe and neighbour lists to standard output.
VisionFactorsResult update_fc_vision_kfs(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                         std::vector<std::uint32_t> keyframes, const Config& config);
// update_fc_vision with no keyframes given and 10 neighbours per window keyframe.
VisionFactorsResult make_vision_functors(VisionFactors& list, Solution& map, const PoseGraph& graph,
                                         const Config& config);

// Every inlier observation of the map (the traversal of Solution::for_each_inlier): a pose and
// point factor when the pose is not in the fixed-pose set, a point factor otherwise. The factors
// of whole-map refinement.
void append_whole_map_factors(VisionFactors& list, Solution& map, double threshold, std::size_t min_observations);
