// Refinement of the map points around the current frame, each point its own problem with every pose
// held, and of a keyframe window with its poses, both through the sparse solver.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

struct Keyframe;
struct MultiCameras;
class ResultLoc;
class Solution;
class PoseGraph;
struct Config;

// Refines, each as its own problem with every pose held, the map points seen by the current frame
// and by the first nb_opt_key_frames listed keyframes with their 5 best covisible neighbours.
// Terms: the keyframes' inlier observations (INCREMENTAL_THRESHOLD, points with at least 2 of
// them) and the frame's inliers on map points. A point with more than 2 terms is solved by dense
// LDLT, one iteration when a keyframe observation created its problem, 20 when the frame did; an
// exception of one point's solve is swallowed and leaves that point where the solve left it.
// Frame inliers whose point, feature or camera index lies outside the map, the frame's features or
// the rig are skipped. Nothing but point coordinates changes; an empty map returns at once.
void refine_current_p3d(const ResultLoc& frame, Solution& map, const Config& config, const PoseGraph& graph,
                        std::vector<std::uint32_t> keyframes);

// Joint refinement of the listed keyframes' poses and of the points they and their covisible
// neighbours observe (the window of update_fc_vision_kfs), by the Schur complement on the points
// and dense LDLT, with nb_lm_iteration_incremental iterations from damping 0.001; the iteration
// report goes to standard error. The frame is not read; an empty map returns at once. A failed
// solve leaves the blocks at their last accepted values and is logged.
void refine_local_map(const ResultLoc& frame, Solution& map, const Config& config, const PoseGraph& graph,
                      std::vector<std::uint32_t> keyframes);

// Joint refinement of the last min(n, 5) keyframes of the list and their points. Held poses: 0
// (n = 1), 0 and 1 (n ≤ 4), n−5 and n−4 (n ≥ 5); the others of the window are refined. A feature
// of the window with a point and the inlier flag is unlinked (point −1) when its reprojection in
// its camera is invalid or at least 2 px off, or when its point is kept by no other such feature
// of the window. The remaining ones give the terms: 5 iterations from damping 0.001, Schur
// complement on the points, no report. Ranges whose camera is not in the rig or whose span is not
// inside the feature list are skipped; a point index outside `points` is unlinked. A failed solve
// leaves the last accepted values.
void opt_lk_map(std::vector<Eigen::Vector3d>& points, std::vector<Keyframe>& keyframes, const MultiCameras& rig);
