// fq::add_keyframe_to_map: appends a keyframe's observations to a map, links them to the map
// points of neighbour keyframes found by projection and window matching, optionally triangulates
// new points against the first neighbour along epipolar lines, and appends its pose.
#pragma once

#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/localisation/camera_obs.h"
#include "slam/map/solution.h"

#include <map>
#include <utility>
#include <vector>

namespace fq {

// observations: one set per map camera, in camera order (each observation: id, pixel, descriptor);
// pose: the keyframe's body pose; neighbours: pose indices of the map. Returns (observation id →
// the 2-D index it received; a later camera's observation with the same id overwrites the entry)
// and whether the keyframe is well connected (links plus triangulated points above 10). A
// keyframe with 10 or fewer is added to fixed_poses when below 10. Refused before anything is
// appended: a neighbour that is not a pose index (std::out_of_range) and another number of
// observation sets than cameras (std::invalid_argument). A later error ("Map has no 2D point with
// id [id].", std::out_of_range) leaves the keyframe's observations and ranges (and any point
// triangulated before it) appended, without the pose.
std::pair<std::map<int, int>, bool> add_keyframe_to_map(Solution& map, const std::vector<CameraObs>& observations,
                                                        w::PoseT pose, const std::vector<unsigned>& neighbours,
                                                        Config config, bool triangulate);

}  // namespace fq
