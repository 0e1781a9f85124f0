// Stereo matching of the newest keyframe: for every overlapping camera pair, its observations are
// matched across the two cameras, attached to the 3-D points of their partners, or triangulated
// and added to the map when their reprojection error is small.
#pragma once

#include "slam/config/config.h"
#include "slam/core/frame.h"
#include "slam/map/solution.h"
#include "slam/stereo/overlap.h"

#include <vector>

// Three passes over the overlaps, each pair on the newest record of each of its two cameras:
//   1. matching ("enable_stereo_pre_matcher": the pair's pre-matcher with "stereo_matcher"'s
//      min_score and "epipolar_distance"; otherwise w::match_cross_area_epipolar_v2 with
//      "stereo_matcher"). A match of an attached and an unattached observation attaches the latter
//      unless its camera already sees that point in the keyframe; two unattached observations are
//      kept for triangulation;
//   2. triangulation of the kept pairs from their unit rays; the error is the larger squared
//      reprojection error, 1e30 when the triangulation or a reprojection fails;
//   3. insertion of the pairs whose error is strictly below max("INCREMENTAL_THRESHOLD", the
//      reprojection_quantile of the errors of the pairs that triangulated) and whose two
//      observations are still unattached.
// A pair with a camera missing from the map (logged) is skipped. Every record is checked against
// the map's tables and rig before anything changes: std::out_of_range, map untouched. The frames
// are not read.
void match_r3d_stereo(Solution& map, Config config, const std::vector<w::Overlap>& overlaps,
                      const w::Frames& frames);
