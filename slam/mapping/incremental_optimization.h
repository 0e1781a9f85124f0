// The incremental optimisation driver of the mapping: the choice of bundle adjustment for the
// configuration, the optimisation after a keyframe insertion with its map-size check, the keyframe
// window of a point set, and points moved along with their keyframes.
#pragma once

#include "slam/core/transform.h"
#include "slam/mapping/mapping_services.h"

#include <Eigen/Core>

#include <atomic>
#include <vector>

struct Config;
class PoseGraph;
class ResultLoc;
class Solution;

// The first rule that applies runs its optimisation (or logs why none runs); `run` is the stop
// flag handed to the optimisation. An empty service logs the rule's text and " not available" at
// ERROR and leaves the map unchanged.
void incremental_optimization(Solution& map, PoseGraph& graph, ConstraintObjects& objects, const Config& config,
                              std::atomic<bool>& run, const MappingServices& services);
// The rules after a keyframe insertion (never the chessboard or tag optimisation), with a stop
// flag of its own that stays true.
void incremental_optimization(Solution& map, PoseGraph& graph, ConstraintObjects& objects, const Config& config,
                              ResultLoc& result, const MappingServices& services);

// After a keyframe insertion (first_new_range = range count before it): the optimisation (full
// with enable_map_opt or enable_odo_fusion, else the quick one with quick_map_opt: 3 keyframes,
// 1 iteration, damping 0.1), then the map-size check (fewer points than cameras ×
// min_inlier_to_be_localized resets the map and the graph) or the disabling of the new keyframe's
// bad observations; writes the result's keyframe count, first-keyframe point count and map flag.
void optimise_map(int first_new_range, Solution& map, ResultLoc& result, Config config, PoseGraph& graph,
                  const MappingServices& services);

// The at most n keyframes observing most of the points (each counted once), best first.
std::vector<unsigned> get_kfs_from_i3ds(std::vector<unsigned> points, const PoseGraph& graph, int n);
// Drops every value that occurred earlier; the kept values keep their order.
void remove_doublon(std::vector<unsigned>& values);

// Moves every observed point along with its keyframes: A and B are the mean poses (rotation mean,
// translation mean) of its observing keyframes in poses_before and in the map; p <- B·A⁻¹·p.
// std::out_of_range when an observation's keyframe is missing from either pose list.
void update_3d_points_mean(const w::Poses& poses_before, Solution& map);

// The previous keyframe list topped up: fresh, then the entries of previous it lacks (in order)
// until it is as long as previous; never cut.
std::vector<unsigned> keep_kfs(const std::vector<unsigned>& previous, std::vector<unsigned> fresh);

namespace fq {
// point <- b.Rᵀ·(a.R·point + a.t − b.t), that is b⁻¹·a·point.
void correct_3d_point(Eigen::Vector3d& point, const fq::Transform_<double>& a, const fq::Transform_<double>& b);
}  // namespace fq
