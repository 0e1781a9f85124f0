// Stereo map initialisation: the translation direction between a keyframe and a frame from their
// matched pixels and the frame's rotation (the map's second keyframe comes from it).
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"
#include "slam/features/points_matcher.h"

#include <vector>

// Pairs (keyframe pixel, frame pixel) of camera 0's match range; the other cameras' ranges are
// not read. False, frame unchanged, without a match or with a mean pixel distance below 4 (too
// little parallax). Otherwise frame.t becomes the position that puts the frame's camera 0 one
// unit along the estimated direction from the keyframe's camera 0 (rotations kept), and the
// result is true when that position is not the origin. std::out_of_range without a camera-0
// range or when that range leaves the match list.
bool init_translation(const w::CM& matches, const std::vector<w::Range>& match_ranges, const w::PoseT& first,
                      w::PoseT& frame, const MultiCameras& rig);
