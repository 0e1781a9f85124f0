// Stereo matching without pre-matcher: cross-checked matching on the rows of a rectified virtual
// camera, and greedy neighbourhood-consensus matching.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/features/points_matcher.h"

namespace w {

// The two cameras of a pair: camera-to-body transform and model of each.
struct TinEpipolarConstraint {
    fq::Transform_<double> first_pose;
    UCM first_model;
    fq::Transform_<double> second_pose;
    UCM second_model;
};

// Cross-checked matching of range 1 against every point of range 2 whose rectified row (both
// cameras turned onto one virtual pinhole camera, compute_homography) is strictly less than 5
// pixels away; best score strictly above settings.min_score, the only setting read. Pairs are
// appended to out in list-1 order. A point whose ray does not point forward (z <= 1e-4, or no
// ray) never matches. Ranges beyond their lists: std::out_of_range, nothing changed.
void match_cross_area_epipolar_v2(const Points2f& points1, const Descriptors& descriptors1, const Range& range1,
                                  const Points2f& points2, const Descriptors& descriptors2, const Range& range2,
                                  CM& out, TinEpipolarConstraint constraint, const PointsMatcherConfig& settings);

// Greedy neighbourhood consensus: each available point k of range 1 (ascending) takes the
// available point d of range 2 (first among equal sums) whose descriptor scores above 0.9 with
// it and whose up-to-7 nearest neighbours best match k's (sum of the 7 best neighbour scores
// above 0.9, which must exceed 0.9 per summed score). The taken point's mask-2 bit is cleared;
// mask 1 is left alone. The settings and the tag are not read. Ranges are checked as in
// match_cross_area.
void match_all_area(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                    const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                    std::vector<bool>& mask2, const Range& range2, CM& out, const PointsMatcherConfig& settings,
                    Ordered<1>);

}  // namespace w
