// Wheel-odometry constraints of a bundle problem: the odometry and ground-plane factors of a map's
// free keyframes, built from the map's odometry increments.
#pragma once

#include "slam/core/transform.h"
#include "slam/preintegration/odo_factors.h"

#include <set>

class Solution;

// Appends the odometry and plane factors of the free keyframes. Entry k of the map's
// odo_preintegrations covers keyframe k to k+1. For each free a ≥ 1 whose entry a−1 has dt ≥ 0,
// with w = weight / max(dt, 1 s): a two-pose factor when a−1 is free, else one on a holding a−1
// fixed; and, when a+1 is a pose of the map that is not free and entry a has dt ≥ 0, one on a
// holding a+1 fixed. Then one plane factor per free keyframe against pose 0, weight 100 × the
// number of free keyframes. Keyframes outside the map's poses or increments get no factor. The
// factors point into the map and at the extrinsic.
void update_pre_int_fc_odo(OdoFactors& list, Solution& map, const std::set<int>& free_keyframes,
                           const fq::Transform_<double>& odo_extrinsic, double weight);
