// Cross-checked 2-D point matchers: mutual best descriptor matches inside a search box (or along
// an epipolar line) between two point lists, with availability masks and list slices.
#pragma once

#include "slam/config/points_matcher_config.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"

#include <Eigen/Core>

#include <utility>
#include <vector>

struct Camera;

namespace w {

using Points2d = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;

// Candidate search of match_cross_area: Ordered<1> needs the list-2 slice sorted by ascending y
// and searches a y window; Ordered<0> scans the whole slice.
template <int N>
struct Ordered {};

// Matched pairs as (point of list 1, point of list 2); the pointers address the callers' lists.
template <typename P1, typename P2>
using MatchPairs = std::vector<std::pair<const P1*, const P2*>>;
using CM = MatchPairs<Eigen::Vector2f, Eigen::Vector2f>;

// One epipolar line (a, b, c) per list-1 point, expressed on the normalised image plane
// (x/z, y/z, 1) of the list-2 camera.
using EpipolarLines = std::vector<Eigen::Vector3d>;

struct EpipolarConstraintLine {
    // A candidate passes when |line . direction| is strictly below this.
    double max_distance = 0.0;
    // The list-2 camera; its model raytraces the list-2 pixels.
    const Camera& camera;
};

// The common rule of every matcher here: each available point of range 1 (ascending index)
// chooses the candidate of range 2 with the best score strictly above settings.min_score (the
// first met among equal scores); a pair is kept when the chosen point's best partner is that
// point (ties keep the earlier list-1 point). Kept pairs clear both mask bits and are appended
// to out, which is never cleared.
//
// The box is |x2 - x1| <= window_x and |y2 - y1| <= window_y with the windows' low 16 bits
// (INT_MAX acts as 65535). With sort_by_score the new pairs are appended in decreasing score
// order (equal scores keep list-1 order), otherwise in list-1 order. Every list is checked
// against its range before anything changes: std::out_of_range. Non-finite points never match.
//
// Ordered<1>: the list-2 slice must be sorted by ascending y, NaN rows last (an unsorted slice is
// memory-safe but misses candidates; WQ_CHECK_ROW_ORDER aborts on one). The same holds for list 2
// of match_cross_nearest and match_cross_area_epipolar_lines.
void match_cross_area(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2, CM& out, const PointsMatcherConfig& settings,
                      Ordered<1>);
// The search bounds y1 -+ window_y are computed in double and rounded to float; the box is
// compared in double.
void match_cross_area(const Points2d& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2,
                      MatchPairs<Eigen::Vector2d, Eigen::Vector2f>& out, const PointsMatcherConfig& settings,
                      Ordered<1>);
void match_cross_area(const Points2d& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2d& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2,
                      MatchPairs<Eigen::Vector2d, Eigen::Vector2d>& out, const PointsMatcherConfig& settings,
                      Ordered<0>);

// As match_cross_area (Ordered<1>, no sorting), but a candidate must also be no farther than the
// current choice (squared pixel distance, single precision) and score strictly better: a farther
// candidate is never scored.
void match_cross_nearest(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                         const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                         std::vector<bool>& mask2, const Range& range2, CM& out,
                         const PointsMatcherConfig& settings);

// Cross-checked matching along epipolar lines: lines[i] belongs to list-1 point i. Candidates
// are the range-2 points with y within the full signed window_y (list 2 sorted by y); one passes
// when |line . (x/z, y/z, 1)| < max_distance for its ray (x, y, z) in the constraint's camera.
// lines must cover range 1.
void match_cross_area_epipolar_lines(const EpipolarLines& lines, const Points2f& points1,
                                     const Descriptors& descriptors1, std::vector<bool>& mask1,
                                     const Range& range1, const Points2f& points2,
                                     const Descriptors& descriptors2, std::vector<bool>& mask2,
                                     const Range& range2, CM& out, const EpipolarConstraintLine& constraint,
                                     const PointsMatcherConfig& settings);

// The indices first .. end - 1 of points ordered by ascending y, equal rows (and non-finite ones,
// last) in index order: the order the y-window matchers need of their second list.
std::vector<std::uint64_t> by_row(const Points2f& points, std::uint64_t first, std::uint64_t end);
// Whether points[first, end) is in that order.
bool sorted_by_row(const Points2f& points, std::uint64_t first, std::uint64_t end);

// Binary searches over points sorted by ascending y: the first point whose y is not less than
// (xlower_bound) or greater than (xupper_bound) y; last when there is none.
const Eigen::Vector2f* xlower_bound(const Eigen::Vector2f* first, const Eigen::Vector2f* last, float y);
const Eigen::Vector2f* xupper_bound(const Eigen::Vector2f* first, const Eigen::Vector2f* last, float y);

}  // namespace w
