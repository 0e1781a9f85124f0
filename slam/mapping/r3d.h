// R3D: the current localisation result turned into a new keyframe of the map (matched, triangulated
// and stereo points, inertial increments, local optimisation), or refused with the map left as it
// was.
#pragma once

#include "slam/mapping/mapping_services.h"
#include "slam/mapping/r3d_matching.h"

#include <utility>
#include <vector>

struct Config;
class PoseGraph;
class ResultLoc;
class Solution;
namespace w {
struct Overlap;
}

// Appends the keyframe matched against `keyframes`, adds the stereo points of the overlaps,
// refuses it (noisy unlocalised frames; unlocalised with fewer than 50 linked and new points on a
// map of two poses or more; a matcher that threw) or updates the graph, the inertial vectors and
// optimises. Returns the best 5 covisible keyframes of the new keyframe, empty when refused (the
// map's tables, fixed set and inertial vectors are then as before the call).
std::vector<unsigned> R3D(Solution& map, ResultLoc& result, std::vector<unsigned> keyframes, Config config,
                          PoseGraph& graph, const std::vector<w::Overlap>& overlaps, const MappingServices& services);
// The same matched against get_near_keyframes(result, map, graph, nb_opt_key_frames).
std::vector<unsigned> R3D(Solution& map, ResultLoc& result, Config config, PoseGraph& graph,
                          const std::vector<w::Overlap>& overlaps, const MappingServices& services);

// The matcher of the configuration (enable_opt_inc: match_r3d_stereo6 in track_mode, else
// match_r3d_stereo3; otherwise add_features); an empty keyframe list on a non-empty map becomes
// the newest keyframe. A matcher's std::runtime_error is written to standard output as
// " Error from match r3d stereo: " and its text, then passed on. An unconnected keyframe is fixed.
std::pair<KeypointMap, bool> add_keyframe(Solution& map, ResultLoc& result, std::vector<unsigned>& keyframes,
                                          const Config& config, PoseGraph& graph);
// The frame's features as an unlinked keyframe.
void add_features(Solution& map, const ResultLoc& result);
// The graph extended by the newest keyframe; the odometry, IMU and biased IMU increments appended
// (from the second keyframe on) and reset; velocities sized to the poses.
void update_map(Solution& map, ResultLoc& result, std::vector<unsigned>& keyframes, const Config& config,
                PoseGraph& graph);

// The keyframes near the frame: the best-voted keyframe of its inliers' observations, the others
// with more than 10 votes, then those of get_kfs_from_i3ds(i3ds, graph, n) not yet listed. An
// inlier id not below the point count is skipped.
std::vector<unsigned> get_near_keyframes(const ResultLoc& result, const Solution& map, const PoseGraph& graph, int n);
