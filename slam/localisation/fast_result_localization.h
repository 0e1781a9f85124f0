// Relocalisation of a frame (or of a map keyframe loaded as one) against a local base in matching
// passes with shrinking windows and thresholds, the robust pose refinement with inlier extraction
// it runs between passes, and the loading of map keyframes as a result's features.
#pragma once

#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/localisation/mini_base.h"

#include <cstdint>
#include <vector>

class Solution;

// i3ds from this value on are the local base's extra stereo points.
inline constexpr std::int32_t kExtraPointIdBase = 10000000;

// The matches of a match set that pass the inlier test at a pose, in match order.
struct PoseInliers {
    w::Points3f p3ds;
    std::vector<std::uint32_t> i2ds;  // parallel to p3ds
    std::vector<w::Range> ranges;     // per camera, over p3ds
    std::vector<std::uint32_t> i3ds;  // parallel to p3ds when the set carries ids, else empty
    std::int32_t set_aside = 0;       // inliers left out because they are extra stereo points
};

// Names of the process-wide timing statistics of fast_result_localization.
inline constexpr const char* kRelocMatchNoPredictionTimer = "match_loc no pred";
inline constexpr const char* kRelocMatchTimer = "match_loc";
inline constexpr const char* kRelocPoseTimer = "raw compute pose";
inline constexpr const char* kRelocRansacTimer = "raw compute ransac";

// Relocalises result against base. Without a prior: matching around the keyframe observations
// (window width/2), RANSAC (40 iterations, 8 px², at least 50 matches, 10 inliers), matching
// at 30 px and a refinement at 8 px², then the final pass. With a prior (result.pose): passes at
// 25 and 16 px with thresholds 8 and 4 px², then the final pass. The final pass matches at 4 px
// and refines with config's own COMPUTE_POSE_THRESHOLD. Any pass with fewer matches than
// min_inlier_to_be_re_localized, a failed RANSAC or, with a prior, too few inliers after pass 2 or 3
// ends the call with nb_inliers 0. Otherwise nb_inliers is the final inlier count when it is
// above min_inlier_to_be_re_localized, else 0. The result's pose and inlier lists hold what the
// last completed step left. lma::NAN_ERROR and the matchers' and solvers' exceptions propagate.
void fast_result_localization(ResultLoc& result, const LocalBase& base, Config config, bool prior);

// One robust refinement of pose (German-McClure, factor k) over the matches whose squared error
// at the starting pose is valid and strictly below threshold (px²), then update_result at the
// refined pose. The pose always passes through single precision; its time is kept. Errors as
// check_mini_base(set, MiniBaseUse::Refinement) states; lma::NAN_ERROR propagates.
PoseInliers raw_compute_pose(const MiniBase& set, w::PoseT& pose, std::uint64_t max_iterations, double threshold,
                             double k);

// The matches whose squared error at pose (in single precision) is valid and strictly below
// threshold; those with an i3d of kExtraPointIdBase or more are only counted. std::out_of_range
// when the set's lists or ranges do not agree.
PoseInliers update_result(const MiniBase& set, const fq::Transform_<double>& pose, double threshold);

// Stores the inlier points, feature indices, ranges and ids into the result's match lists
// (matched_p3ds, i2ds, inlier_ranges, i3ds); set_aside is dropped.
void store_inliers(ResultLoc& result, PoseInliers&& inliers);

// Appends the 2-D points, descriptors and point indices (all bits set for an unlinked point) of
// map ranges [first, end) that exist to the result's features, one feature range per map range,
// each range ordered by ascending row as the matchers need (a keyframe keeps its observations in
// the order it linked them; equal rows keep that order). origins, when given, receives the map's
// 2-D index of every feature appended. std::out_of_range, result unchanged, when one of those
// ranges leaves the map's 2-D points, descriptors or links.
void result_load(ResultLoc& result, const Solution& map, std::uint64_t first, std::uint64_t end,
                 std::vector<std::uint64_t>* origins = nullptr);
