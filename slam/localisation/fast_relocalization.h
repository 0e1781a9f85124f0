// Fast relocalisation of a query match set against a reference match set whose observations carry
// matches to map points: window matching in shrinking passes, a RANSAC pose without prior and a
// robust refinement per pass. Loop detection and loop closure call it.
#pragma once

#include "slam/config/config.h"
#include "slam/localisation/relocalization_set.h"

#include <cstdint>

namespace fq {

// Names of the four timing statistics each entry point keeps (one set per entry point, shared by
// every thread that calls it).
inline constexpr const char* kFastRelocMatchTimer = "match_loc";
inline constexpr const char* kFastRelocPoseTimer = "raw compute pose";
inline constexpr const char* kFastRelocRansacTimer = "raw compute ransac";
inline constexpr const char* kFastRelocMatchNoPredictionTimer = "match_loc no pred";

// Places the query without a prior: pass 1 matches descriptors within 80 pixels and finds a pose
// by RANSAC (100 iterations, 32 px²), passes 2 and 3 predict the reference's matched points under
// the current pose within 40 and 26 pixels; every pass refines the pose with thresholds 32, 16
// and 8 px² and keeps its inliers as the query's matches. min_score is 0.8 throughout. On return
// the query holds every reference 3-D point, its observation sets sorted, its pose and exactly the
// final inliers as matches. Returns their number when it exceeds min_inlier_to_be_localized, else
// 0. The query's rig cameras all need observation sets and match lists, as do the reference's
// (std::out_of_range otherwise); nothing is caught.
std::uint64_t fast_result_localization__(Localization& query, const Localization& reference, Config config);

// The same from the query's pose: passes 2 and 3 only (windows 40 and 26, thresholds 32 and 16),
// no RANSAC.
std::uint64_t fast_result_localization_with_pose__(Localization& query, const Localization& reference,
                                                   Config config);

// The query's observations of every rig camera matched (loc_matcher) to the reference's matched
// points projected under the query's pose; a new set on the reference's rig holding only the
// matched query observations (pair order) with the reference's 3-D points and their matches.
Localization match_loc__(const Localization& reference, const Localization& query, const Config& config);
// The same matching the reference's own observations to the query's, without a pose; pairs whose
// reference observation has no match are skipped.
Localization match_loc_without_prediction__(const Localization& reference, const Localization& query,
                                            const Config& config);

}  // namespace fq
