// The incremental bundle adjustment with the map's tags: the window's keyframe poses, velocities
// and points with the tag poses, tied through the tags' corner observations.
#pragma once

#include <atomic>

class Solution;
class PoseGraph;
struct Config;
struct ConstraintObjects;

// The window of update_fc_vision, its IMU factors (none with cslam; gravity (0, gravity_force, 0),
// weight_imu) and the tag factors of update_fc_tag over the free keyframes and the neighbourhood,
// from lm_delta for at most nb_lm_iteration_incremental iterations (Schur complement on the
// points, dense LDLT). The tag poses and the map are written in place. Clearing `enabled` ends
// the solve after its current iteration; false on entry, one iteration runs. Holds map_mutex while
// the factors are added and solved, so callers must not hold it; the constraint objects are the
// caller's (coordinator mutex). The iteration report of a run with factors goes to standard error.
// A failed solve logs one WARNING and leaves the last accepted values. A map without keyframe
// poses: nothing happens.
void optimise_incremental_tag(Solution& map, const Config& config, const PoseGraph& graph, ConstraintObjects& objects,
                              std::atomic<bool>& enabled);
