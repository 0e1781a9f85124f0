// Matching a keyframe of one map against another map: the keyframe relocalised in the other map
// with its (2-D point, 3-D point) pairs, projected local-map points matched into a keyframe's
// cameras by the window matcher w::cross_match, and the text form of keyframe lists.
#pragma once

#include "slam/config/config.h"
#include "slam/config/points_matcher_config.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"
#include "slam/frame/local_base.h"
#include "slam/localisation/mini_base.h"

#include <cstddef>
#include <iosfwd>
#include <set>
#include <utility>
#include <vector>

class Solution;

namespace w {

// Mutual best descriptor matches between points A[range_a] and points B[range_b] (B sorted by
// ascending y inside its range): every A point picks the best-scoring B point (strictly above
// min_score, the first on ties) inside |u − u_A| ≤ window_x and |v − v_A| ≤ window_y (the low 16
// bits of each window); a pair is kept when no other A point scored better on its B point (the
// earlier one wins ties). Pairs (position in A, position in B) are appended in A order, or by
// decreasing score with sort_by_score. Non-finite A points never match. A range past its lists:
// std::out_of_range, nothing appended. The order of B is checked by WQ_CHECK_ROW_ORDER.
void cross_match(const Points2f& points_a, const Descriptors& descriptors_a, const Range& range_a,
                 const Points2f& points_b, const Descriptors& descriptors_b, const Range& range_b,
                 std::vector<std::pair<int, int>>& matches, const PointsMatcherConfig& setting);

}  // namespace w

// Keyframe `keyframe` of source relocalised against the local map of target_keyframes in target,
// from its pose in source (fast_result_localization with prior). With more inliers than
// min_inlier_to_be_re_localized: one (source 2-D index, target 3-D index) pair per inlier, in
// inlier order; otherwise none. A keyframe outside the source map: std::out_of_range before
// anything is read; errors of the local map and the relocalisation propagate.
std::vector<std::pair<int, int>> localize_kf_and_get_2D_3D_match(const Solution& source, int keyframe,
                                                                 const Solution& target,
                                                                 std::vector<unsigned> target_keyframes,
                                                                 const Config& config);

// The local map's points projected into the cameras of `keyframe` at `pose` (depth at least 0.01
// and projectable by the model) and matched by w::cross_match with loc_matcher against that
// keyframe's 2-D points, taken by row whatever their order in the map: the match set (map 2-D index, 2-D point, 3-D id, 3-D point per match,
// one range per local-map span) with the local map's rig. The map is not changed. A span camera
// outside the local rig or a keyframe range missing from the map: std::out_of_range.
MiniBase match_with_keyframe(Solution& map, std::size_t keyframe, const LocalBase& local, w::PoseT& pose,
                             const Config& config);

// "[", the values separated by " ", "]", written in one piece.
std::ostream& operator<<(std::ostream& os, const std::set<int>& values);
std::ostream& operator<<(std::ostream& os, const std::vector<unsigned>& values);
