// Point fusion and keyframe pruning of a whole map after a loop closure: duplicated 3-D points are
// linked and merged across the keyframe cameras that should see them, then keyframes whose points
// are almost all seen by their neighbours are removed and the map renumbered.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <set>

class Solution;
struct Config;

// The geometric fusion test seen from a camera centre t: with C = |t − a|, D = |t − b| and
// E = |a − b|, |C − D| / C < 0.1 and E < 0.1·max(C, D), both strictly.
bool factor_distance(const fq::Transform_<double>& camera, const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// Whole-map fusion. Every point seen at least twice is projected into every keyframe camera that
// does not observe it yet; the nearest 2-D point (strictly below 2 px, lowest index on ties) is
// linked to it when unlinked and more similar than 0.95, or, when it belongs to another point more
// similar than 0.8 that passes factor_distance, the point with fewer observations (the scanned one
// on ties) is absorbed by the other, never getting two observations in one keyframe camera.
// Points left with fewer than two observations are then removed and the rest renumbered. No
// configuration value is read.
void fuze_P3D(Solution& map, const Config& config);

// Restricted fusion of the given points into the cameras of the given keyframes: nearest 2-D point
// strictly below 1.5 px (single precision) and similarity above descriptor_score; an unlinked one
// is linked, a linked one makes the point with fewer observations give them to the other. A link
// or a move that would give a point a second observation in one keyframe camera is skipped.
// Points left without observations stay. A point or keyframe outside the map: std::out_of_range,
// nothing changed.
void fuze_P3D(Solution& map, std::set<int> points, std::set<int> keyframes, const Config& config);

// One pruning pass: on a map of three keyframes or more, the keyframes 1 … n − 2 whose share of
// points also seen by a covisible keyframe is above 0.9, from the highest share down, passing over
// any that shares a point with one already selected. The selected keyframes' observations are
// unlinked; their indices are returned.
std::set<int> disable_useless_keyframe(Solution& map);

// The whole pruning: the map keeps only its observations within 2 px, pruning passes run until one
// selects nothing, and the selected keyframes are removed (keyframes and points renumbered,
// keyframe 0 fixed). Indices held from before the call are invalid afterwards.
void remove_useless(Solution& map);
