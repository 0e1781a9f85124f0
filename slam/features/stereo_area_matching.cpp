// Rectified-row stereo matching and neighbourhood-consensus matching.
#include "slam/features/stereo_area_matching.h"

#include "slam/features/cross_check.h"
#include "slam/geometry/homography.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace w {

namespace {

// Ranges are half-open, so first == end passes even on empty lists. Both matchers run this for
// both lists before their first write to out or a mask, so a throw leaves the caller's data
// unchanged.
void check_range(std::size_t points, std::size_t descriptors, std::size_t mask, const Range& range, const char* which) {
    if (range.first > range.end || range.end > points || range.end > descriptors || range.end > mask)
        throw std::out_of_range(std::string("stereo matcher: range ") + which + " [" + std::to_string(range.first) +
                                ", " + std::to_string(range.end) + ") exceeds its points, descriptors or mask");
}

// Rectified rows of range points; NaN for a point that is not finite or whose ray does not point
// forward, so that it passes no row test.
std::vector<double> rectified_rows(const Points2f& points, const Range& range, const UCM& model,
                                   const Eigen::Matrix3d& H) {
    // Rows are stored relative to range.first. Skipped points keep NaN, and since |row - NaN| < 5
    // is false they drop out of the row test without a separate validity flag.
    std::vector<double> rows(range.end - range.first, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = range.first; i < range.end; ++i) {
        if (!std::isfinite(points[i].x()) || !std::isfinite(points[i].y())) continue;
        const Eigen::Vector3d d = model.raytrace(points[i]);
        // The negated comparison also rejects a NaN z, which a plain d.z() <= 1e-4 would let
        // through.
        if (!(d.z() > 1e-4)) continue;
        const Eigen::Vector3d q = H * d;
        rows[i - range.first] = q.y() / q.z();
    }
    return rows;
}

// Up to 7 nearest other points of the range, nearest first; of points at one distance only the
// highest index counts.
std::vector<std::vector<std::size_t>> neighbours(const Points2f& points, const Range& range) {
    // Compares every point with every other, so the cost grows with the square of the range
    // length. Lists are indexed from range.first but hold absolute indices into points.
    std::vector<std::vector<std::size_t>> lists(range.end - range.first);
    std::vector<std::pair<float, std::size_t>> by_distance;
    for (std::size_t j = range.first; j < range.end; ++j) {
        by_distance.clear();
        for (std::size_t k = range.first; k < range.end; ++k)
            if (k != j) by_distance.emplace_back((points[k] - points[j]).norm(), k);
        // Equal distances put the higher index first, which decides the survivor of the loop
        // below: distances 2.0 (index 4), 2.0 (index 9) and 3.0 (index 1) sort as 9, 4, 1 and
        // yield the list 9, 1.
        std::sort(by_distance.begin(), by_distance.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second > b.second);
        });
        auto& list = lists[j - range.first];
        for (std::size_t m = 0; m < by_distance.size() && list.size() < 7; ++m)
            if (m == 0 || by_distance[m].first != by_distance[m - 1].first) list.push_back(by_distance[m].second);
    }
    return lists;
}

}  // namespace

void match_cross_area_epipolar_v2(const Points2f& points1, const Descriptors& descriptors1, const Range& range1,
                                  const Points2f& points2, const Descriptors& descriptors2, const Range& range2,
                                  CM& out, TinEpipolarConstraint constraint, const PointsMatcherConfig& settings) {
    // This matcher takes no masks, so the list size stands in for the mask size and that test adds
    // nothing.
    check_range(points1.size(), descriptors1.size(), points1.size(), range1, "1");
    check_range(points2.size(), descriptors2.size(), points2.size(), range2, "2");
    if (points1.empty() || points2.empty()) return;
    const auto [H1, H2] = compute_homography(constraint.first_pose, constraint.second_pose, constraint.first_model,
                                             constraint.second_model);
    const std::vector<double> rows1 = rectified_rows(points1, range1, constraint.first_model, H1);
    const std::vector<double> rows2 = rectified_rows(points2, range2, constraint.second_model, H2);
    const float s0 = settings.min_score;
    // Scans all of range 2 for one list-1 point, since the rectified rows are not sorted. The
    // descriptors are compared only after the row test passes: rows 100.0 and 104.9 are scored,
    // 100.0 and 105.0 are not.
    auto pick = [&](std::size_t i) {
        const double row = rows1[i - range1.first];
        detail::BestScore choice(s0);
        for (std::size_t j = range2.first; j < range2.end; ++j)
            if (std::abs(row - rows2[j - range2.first]) < 5.0) choice.offer(j, descriptors1[i].compare(descriptors2[j]));
        return choice.pick();
    };
    // Indices are absolute on both sides, hence the full size of list 2 and not the length of
    // range 2. The pairs hold addresses of list elements, so both lists must outlive out and must
    // not reallocate.
    detail::cross_check(range1.first, range1.end, points2.size(), s0, pick,
                        [&](std::size_t i, std::size_t j, float) { out.emplace_back(&points1[i], &points2[j]); });
}

void match_all_area(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                    const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                    std::vector<bool>& mask2, const Range& range2, CM& out, const PointsMatcherConfig&, Ordered<1>) {
    check_range(points1.size(), descriptors1.size(), mask1.size(), range1, "1");
    check_range(points2.size(), descriptors2.size(), mask2.size(), range2, "2");
    // Neighbours come from the whole range whatever the masks say: a point that is masked out or
    // already taken still supports the matches around it.
    const auto near1 = neighbours(points1, range1);
    const auto near2 = neighbours(points2, range2);
    std::vector<float> scores;
    // The order matters: a point d taken by an earlier k is gone for later ones, even if it would
    // suit them better. There is no cross-check back from list 2.
    for (std::size_t k = range1.first; k < range1.end; ++k) {
        if (!mask1[k]) continue;
        std::int64_t best = -1;
        float best_sum = 0.0f;
        for (std::size_t d = range2.first; d < range2.end; ++d) {
            if (!mask2[d] || !(descriptors1[k].compare(descriptors2[d]) > 0.9f)) continue;
            scores.clear();
            // Scores all neighbour pairs, at most 7 x 7 = 49, without assigning them one to one,
            // so a single neighbour can contribute several of the summed scores.
            for (const std::size_t a : near1[k - range1.first])
                for (const std::size_t b : near2[d - range2.first])
                    if (const float s = descriptors1[a].compare(descriptors2[b]); s > 0.9f) scores.push_back(s);
            const std::size_t used = std::min<std::size_t>(scores.size(), 7);
            std::partial_sort(scores.begin(), scores.begin() + std::ptrdiff_t(used), scores.end(), std::greater<>());
            float sum = 0.0f;
            for (std::size_t m = 0; m < used; ++m) sum += scores[m];
            // Sums are compared, not means, so more agreeing neighbours win: seven scores of 0.91
            // (6.37) beat three of 0.99 (2.97). With used == 0, as for a point alone in its range,
            // no match is possible.
            if (used > 0 && sum > best_sum && sum > 0.9f * float(used)) {
                best_sum = sum;
                best = static_cast<std::int64_t>(d);
            }
        }
        if (best >= 0) {
            out.emplace_back(&points1[k], &points2[std::size_t(best)]);
            mask2[std::size_t(best)] = false;
        }
    }
}

}  // namespace w
