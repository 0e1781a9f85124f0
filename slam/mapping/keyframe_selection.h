// Keyframe selection tests of the front ends: a pose too close to a keyframe, a pose far or
// turned enough from every keyframe to force a new one, and two keyframe lists with nothing shared.
#pragma once

#include "slam/core/transform.h"

#include <cstdint>
#include <vector>

// Distances are metres between translations; angles compare against w::geodesic_distance, which
// is √2 times the rotation angle.

// True when some keyframe is both nearer than max_distance and closer than max_angle (strict).
bool skip_keyframe(const w::Poses& keyframes, const w::PoseT& pose, double max_distance, double max_angle);

// False for no keyframe. Otherwise false only when some keyframe is nearer than max_distance and
// the orientation is covered: the first keyframe whose relative ZYX angles are within
// (1.5·max_angle, 1.5·max_angle, max_angle) (strict) decides.
bool force_keyframe_new(const w::Poses& keyframes, const w::PoseT& pose, double max_distance, double max_angle);

// True when the lists share no index; two empty lists are not disjoint, one empty list is.
bool disjoint_kfs(std::vector<std::uint32_t> before, std::vector<std::uint32_t> after);
