// Cross-checked 2-D point matchers.
#include "slam/features/points_matcher.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/features/candidate_grid.h"
#include "slam/features/cross_check.h"
#include "slam/features/row_order_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace w {

namespace {

// Runs before the matchers touch a mask or the output, so a bad range leaves both as they were.
// Ranges are half-open, and an empty one passes if its end is within the three lists. A first
// above end is refused too, since end - first would wrap around in unsigned arithmetic.
template <typename Points>
void check_list(const Points& points, const Descriptors& descriptors, const std::vector<bool>& mask,
                const Range& range, const char* which) {
    if (range.first > range.end || range.end > points.size() || range.end > descriptors.size() ||
        range.end > mask.size())
        throw std::out_of_range(std::string("points matcher: range ") + which + " [" + std::to_string(range.first) +
                                ", " + std::to_string(range.end) + ") exceeds its points, descriptors or mask");
}

template <typename P>
bool finite(const P& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// A NaN row sorts after every other, so the order stays a strict weak one.
float row_key(const Eigen::Vector2f& p) {
    return std::isnan(p.y()) ? std::numeric_limits<float>::infinity() : p.y();
}

// The candidate window [lo, hi) of a y-sorted slice for successive list-1 points. A window moves
// from the previous one, so list-1 points visited in ascending y cost two short searches each;
// any order gives the same windows.
class YWindow {
public:
    YWindow(const Eigen::Vector2f* begin_, const Eigen::Vector2f* end_)
        : begin(begin_), end(end_), lo(begin_), hi(end_) {}

    // y is the list-1 point's coordinate; [y_low, y_high] the searched bounds (y_low <= y_high).
    template <typename T>
    std::pair<const Eigen::Vector2f*, const Eigen::Vector2f*> at(T y, float y_low, float y_high) {
        // Relies on the bounds rising and falling with y, as they do with a constant half-height.
        // For a larger y the old lower end is still a valid start. With rows 10, 20, 30, 40 and a
        // half-height of 5, going from y = 20 to y = 30 searches from row 20 onwards and leaves
        // the window holding row 30. An equal y reuses the window untouched.
        if (first || y > previous) {
            hi = xupper_bound(lo, end, y_high);
            lo = xlower_bound(lo, hi, y_low);
        } else if (y < previous) {
            // For a smaller y the old upper end still bounds the search, as the rows from there on
            // lie above the new window as well.
            lo = xlower_bound(begin, hi, y_low);
            hi = xupper_bound(lo, hi, y_high);
        }
        // Before the first point the window is the whole slice and the previous y is -1: a first
        // y above -1 searches from the start, one below searches up to the end; both are exact.
        first = false;
        // Kept in double so that a double list-1 row is compared without rounding.
        previous = static_cast<double>(y);
        return {lo, hi};
    }

private:
    const Eigen::Vector2f* begin;
    const Eigen::Vector2f* end;
    const Eigen::Vector2f* lo;
    const Eigen::Vector2f* hi;
    double previous = -1.0;
    bool first = true;
};

// Receives the accepted pairs from cross_check. A true mask entry means the point is still free,
// and taking a pair clears both entries at once, even when the output waits for sorting. The pairs
// are built from addresses inside the two lists. With sort set, finish must follow, or the masks
// are cleared while no pair reaches the output.
template <typename Pairs, typename P1, typename P2>
struct Emitter {
    const P1* points1;
    const P2* points2;
    std::vector<bool>& mask1;
    std::vector<bool>& mask2;
    Pairs& out;
    bool sort;
    std::vector<std::tuple<std::size_t, std::size_t, float>> sorted{};

    void operator()(std::size_t i, std::size_t j, float score) {
        mask2[j] = false;
        mask1[i] = false;
        if (sort)
            sorted.emplace_back(i, j, score);
        else
            out.emplace_back(points1 + i, points2 + j);
    }
    void finish() {
        if (!sort) return;
        // Best score first, and the stable sort keeps equal scores in the order they were emitted:
        // 0.7, 0.9, 0.7 comes out as second, first, third.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return std::get<2>(a) > std::get<2>(b); });
        for (const auto& [i, j, score] : sorted) out.emplace_back(points1 + i, points2 + j);
    }
};

// descriptor.compare(other) for the candidates of one list-1 point: its kind and norm read once and
// the float correlation inline, the same expression, so the same score to the bit. The call and its
// branches were half of the matching's time.
class Scorer {
public:
    explicit Scorer(const DescriptorFACD& descriptor_) : descriptor(descriptor_) {}
    float operator()(const DescriptorFACD& other) const {
        // The inline product below is for float descriptors, so a binary one on either side goes
        // through compare.
        if (descriptor.is_binary || other.is_binary) return descriptor.compare(other);
        const float p = other.norm * descriptor.norm;
        // A zero descriptor has no direction; returning here avoids the division by zero.
        if (p == 0.0f) return -1.0f;
        using Values = Eigen::Map<const Eigen::Matrix<float, 16, 1>, Eigen::Aligned16>;
        return Values(descriptor.values.data()).dot(Values(other.values.data())) / p;
    }

private:
    // Held by reference, so the descriptor has to outlive the scorer.
    const DescriptorFACD& descriptor;
};

// The best candidate of list-1 point (x1, y1) among the grid's box members: the same choice as the
// plain scan of the row window [y_low, y_high] (the best score above s0, the lowest index among
// equal scores), with the candidates the key bound excludes never scored. A float row inside the
// box lies inside the window, which is the box's bounds rounded to float.
template <typename T>
detail::Pick grid_pick(const detail::CandidateGrid& grid, const DescriptorFACD& descriptor, T x1, T y1, T wx, T wy,
                       float y_low, float y_high, const std::vector<bool>& mask2, const Descriptors& descriptors2,
                       float s0) {
    using Grid = detail::CandidateGrid;
    // No score is above a NaN bound.
    if (s0 != s0) return {};
    const Scorer score(descriptor);
    float best = s0;
    // Squared key distance past which a candidate is skipped as unable to win. It is recomputed
    // whenever best rises, so an early good match makes the rest of the search cheaper.
    float r2 = Grid::bound(s0);
    std::int64_t chosen = -1;
    // A short run is scored whole: the query's key costs more than the candidates it would spare.
    // The key order needs the key from the start.
    constexpr std::size_t kShortRun = Grid::kShortRun;
    Grid::Key key{};
    bool keyed = grid.by_keys();
    if (keyed) key = grid.key(descriptor);
    // A fixed buffer: the runs handed to the lambda below must not leave more than kRun survivors.
    std::array<std::uint32_t, Grid::kRun> survivors;
    auto run = [&](std::size_t first, std::size_t end) {
        std::size_t m = 0;
        // The key is made at the first run longer than kShortRun and then kept, so later short
        // runs are filtered as well.
        if (!keyed && end - first > kShortRun) {
            key = grid.key(descriptor);
            keyed = true;
        }
        if (keyed) {
            m = grid.survivors(first, end, key, r2, survivors.data());
        } else {
            for (std::size_t k = first; k < end; ++k) survivors[m++] = std::uint32_t(k);
        }
        for (std::size_t s = 0; s < m; ++s) {
            const std::size_t k = survivors[s];
            // Two numberings meet here: k is the slot inside the grid, used for its key and
            // coordinates, while j is the index in list 2, used for the mask, the descriptor and
            // the result.
            const std::uint32_t j = grid.index(k);
            // The bound may have tightened since the run's filter.
            if ((keyed && grid.distance2(k, key) > r2) || !mask2[j]) continue;
            const T x2 = grid.x(k), y2 = grid.y(k);
            // The exact box test in the precision of list 1, edges included: x1 = 100 with wx = 20
            // accepts 80 and 120. Written negated so that a NaN coordinate is turned down.
            if (!(x1 - wx <= x2 && x2 <= x1 + wx && y1 - wy <= y2 && y2 <= y1 + wy)) continue;
            const float value = score(descriptors2[j]);
            // The grid need not visit candidates in index order, so ties are settled explicitly.
            // If j = 7 scores 0.9 and then j = 3 scores 0.9, 3 takes over. The test on chosen
            // keeps a score that merely equals s0 from being accepted. The key filter above skips
            // on a strictly greater distance, which leaves a candidate right at the bound to be
            // scored.
            if (value > best || (value == best && chosen >= 0 && std::int64_t(j) < chosen)) {
                best = value;
                chosen = std::int64_t(j);
                r2 = Grid::bound(best);
            }
        }
    };
    grid.visit(double(x1 - wx), double(x1 + wx), y_low, y_high, key, r2, run);
    return chosen < 0 ? detail::Pick{} : detail::Pick{chosen, best};
}

// Box members over a y-sorted float list 2. T is the precision of list 1.
template <typename T, typename Points1, typename Pairs>
void match_box_sorted(const Points1& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2, Pairs& out, const PointsMatcherConfig& settings,
                      bool nearest, bool sort) {
    check_list(points1, descriptors1, mask1, range1, "1");
    check_list(points2, descriptors2, mask2, range2, "2");
    WQ_CHECK_ROW_ORDER(points2, range2.first, range2.end, nearest ? "w::match_cross_nearest" : "w::match_cross_area");
    // The half-sizes pass through 16 unsigned bits before they become T: 20 stays 20, while -1
    // turns into 65535, a very wide window and not an empty one.
    const T wx = static_cast<T>(static_cast<std::uint16_t>(settings.window_x));
    const T wy = static_cast<T>(static_cast<std::uint16_t>(settings.window_y));
    YWindow window(points2.data() + range2.first, points2.data() + range2.end);
    Emitter<Pairs, typename Points1::value_type, Eigen::Vector2f> emit{points1.data(), points2.data(), mask1, mask2,
                                                                     out, sort};
    const float s0 = settings.min_score;
    // The nearest rule depends on the order candidates are met in, so it keeps the plain scan.
    std::optional<detail::CandidateGrid> grid;
    const auto layout = nearest ? detail::CandidateGrid::Layout::Plain
                                : detail::CandidateGrid::layout(points2, range2, range1.end - range1.first,
                                                                double(wx), double(wy));
    if (layout != detail::CandidateGrid::Layout::Plain)
        grid.emplace(points2, descriptors2, range2, layout, double(wx), double(wy));
    // Best free list-2 candidate for list-1 point i, or an empty pick. The masks are read at the
    // time of the call, so once emit has taken a pair neither of its points is considered again.
    auto pick = [&](std::size_t i) {
        if (!mask1[i] || !finite(points1[i])) return detail::Pick{};
        const auto& p1 = points1[i];
        const T x1 = p1.x(), y1 = p1.y();
        // Rounding to float keeps order, so a float row that satisfies the exact bounds also
        // satisfies the rounded ones. The window may hold slightly more than the box, and the
        // exact test in the loop removes the excess.
        const float y_low = static_cast<float>(y1 - wy), y_high = static_cast<float>(y1 + wy);
        if (grid) return grid_pick<T>(*grid, descriptors1[i], x1, y1, wx, wy, y_low, y_high, mask2, descriptors2, s0);
        const auto [lo, hi] = window.at(y1, y_low, y_high);
        detail::BestScore choice(s0);
        const Scorer score(descriptors1[i]);
        float best_distance = 1e30f;
        for (const Eigen::Vector2f* c = lo; c < hi; ++c) {
            const auto j = static_cast<std::size_t>(c - points2.data());
            if (!mask2[j]) continue;
            const T x2 = c->x(), y2 = c->y();
            if (!(x1 - wx <= x2 && x2 <= x1 + wx && y1 - wy <= y2 && y2 <= y1 + wy)) continue;
            float distance = 0.0f;
            if (nearest) {
                const float dx = c->x() - float(x1), dy = c->y() - float(y1);
                distance = dy * dy + dx * dx;
                // In nearest mode a candidate farther away than the one held is dropped before
                // scoring, and a closer one must still win on score. Say A has squared distance 25
                // and score 0.8, B has 100 and 0.9. If A comes first, B is too far and A stays; if
                // B comes first, A loses on score and B stays.
                if (distance > best_distance) continue;
            }
            if (choice.offer(j, score(descriptors2[j]))) best_distance = distance;
        }
        return choice.pick();
    };
    // Picks carry indices into the full list 2, so its full size is passed here and not the length
    // of range 2.
    detail::cross_check(range1.first, range1.end, points2.size(), s0, pick, emit);
    emit.finish();
}

}  // namespace

// First entry whose row is not below y, or last if there is none; an empty range returns first.
// The rows must ascend. For rows 10, 20, 20, 30 and y = 20 the probes at 2, 1 and 0 leave index 1.
const Eigen::Vector2f* xlower_bound(const Eigen::Vector2f* first, const Eigen::Vector2f* last, float y) {
    std::ptrdiff_t count = last - first;
    while (count > 0) {
        const std::ptrdiff_t half = count / 2;
        if (first[half].y() < y) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// First entry whose row is above y, so rows equal to y stay inside a window that ends here. For
// rows 10, 20, 20, 30 and y = 20 the probes at 2 and 3 give index 3, and together with
// xlower_bound the window is [1, 3).
const Eigen::Vector2f* xupper_bound(const Eigen::Vector2f* first, const Eigen::Vector2f* last, float y) {
    std::ptrdiff_t count = last - first;
    while (count > 0) {
        const std::ptrdiff_t half = count / 2;
        if (!(first[half].y() > y)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Computes the box in float. List 2 must ascend by row within its range, since the window is found
// by binary search.
void match_cross_area(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2, CM& out, const PointsMatcherConfig& settings,
                      Ordered<1>) {
    match_box_sorted<float>(points1, descriptors1, mask1, range1, points2, descriptors2, mask2, range2, out, settings,
                            false, settings.sort_by_score);
}

// As the float form, but the box bounds are computed in double before they are compared with the
// float points of list 2.
void match_cross_area(const Points2d& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2,
                      MatchPairs<Eigen::Vector2d, Eigen::Vector2f>& out, const PointsMatcherConfig& settings,
                      Ordered<1>) {
    match_box_sorted<double>(points1, descriptors1, mask1, range1, points2, descriptors2, mask2, range2, out,
                             settings, false, settings.sort_by_score);
}

// Needs no row order: a pick walks the whole of range 2, so the cost grows with the product of the
// two range lengths.
void match_cross_area(const Points2d& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                      const Range& range1, const Points2d& points2, const Descriptors& descriptors2,
                      std::vector<bool>& mask2, const Range& range2,
                      MatchPairs<Eigen::Vector2d, Eigen::Vector2d>& out, const PointsMatcherConfig& settings,
                      Ordered<0>) {
    check_list(points1, descriptors1, mask1, range1, "1");
    check_list(points2, descriptors2, mask2, range2, "2");
    const double wx = static_cast<std::uint16_t>(settings.window_x);
    const double wy = static_cast<std::uint16_t>(settings.window_y);
    Emitter<MatchPairs<Eigen::Vector2d, Eigen::Vector2d>, Eigen::Vector2d, Eigen::Vector2d> emit{
        points1.data(), points2.data(), mask1, mask2, out, settings.sort_by_score};
    const float s0 = settings.min_score;
    auto pick = [&](std::size_t i) {
        if (!mask1[i] || !finite(points1[i])) return detail::Pick{};
        const Eigen::Vector2d& p1 = points1[i];
        detail::BestScore choice(s0);
        for (std::size_t j = range2.first; j < range2.end; ++j) {
            if (!mask2[j]) continue;
            const Eigen::Vector2d& p2 = points2[j];
            if (!(p1.x() - wx <= p2.x() && p2.x() <= p1.x() + wx && p1.y() - wy <= p2.y() && p2.y() <= p1.y() + wy))
                continue;
            // Candidates are offered in ascending index.
            choice.offer(j, descriptors1[i].compare(descriptors2[j]));
        }
        return choice.pick();
    };
    detail::cross_check(range1.first, range1.end, points2.size(), s0, pick, emit);
    emit.finish();
}

// Passes false for sorting, so sort_by_score has no effect here and pairs come out in the order
// cross_check emits them.
void match_cross_nearest(const Points2f& points1, const Descriptors& descriptors1, std::vector<bool>& mask1,
                         const Range& range1, const Points2f& points2, const Descriptors& descriptors2,
                         std::vector<bool>& mask2, const Range& range2, CM& out,
                         const PointsMatcherConfig& settings) {
    match_box_sorted<float>(points1, descriptors1, mask1, range1, points2, descriptors2, mask2, range2, out, settings,
                            true, false);
}

// Replaces the horizontal half of the box by a distance to the point's epipolar line; window_x is
// not read. A candidate has to lie in the row window and close to the line, and the best score
// among those is picked.
void match_cross_area_epipolar_lines(const EpipolarLines& lines, const Points2f& points1,
                                     const Descriptors& descriptors1, std::vector<bool>& mask1,
                                     const Range& range1, const Points2f& points2,
                                     const Descriptors& descriptors2, std::vector<bool>& mask2,
                                     const Range& range2, CM& out, const EpipolarConstraintLine& constraint,
                                     const PointsMatcherConfig& settings) {
    check_list(points1, descriptors1, mask1, range1, "1");
    check_list(points2, descriptors2, mask2, range2, "2");
    // Lines are looked up with the same index as list 1, so they must reach the end of range 1
    // even when that range starts late.
    if (range1.end > lines.size())
        throw std::out_of_range("points matcher: " + std::to_string(lines.size()) +
                                " epipolar lines do not cover range 1 end " + std::to_string(range1.end));
    WQ_CHECK_ROW_ORDER(points2, range2.first, range2.end, "w::match_cross_area_epipolar_lines");
    // The rays are computed once up front, as a list-2 point can be a candidate for many list-1
    // points. Entry 0 belongs to range2.first, hence the subtraction on lookup.
    std::vector<Eigen::Vector3d> directions(range2.end - range2.first);
    for (std::size_t j = range2.first; j < range2.end; ++j) {
        const Eigen::Vector3d d = constraint.camera.ucm.raytrace(points2[j]);
        directions[j - range2.first] = Eigen::Vector3d(d.x() / d.z(), d.y() / d.z(), 1.0);
    }
    const int wy = settings.window_y;
    YWindow window(points2.data() + range2.first, points2.data() + range2.end);
    Emitter<CM, Eigen::Vector2f, Eigen::Vector2f> emit{points1.data(), points2.data(), mask1, mask2, out, false};
    const float s0 = settings.min_score;
    auto pick = [&](std::size_t i) {
        // A negative window holds nothing.
        if (wy < 0 || !mask1[i] || !finite(points1[i])) return detail::Pick{};
        const float y1 = points1[i].y();
        const auto [lo, hi] = window.at(y1, y1 - static_cast<float>(wy), y1 + static_cast<float>(wy));
        const Eigen::Vector3d& line = lines[i];
        detail::BestScore choice(s0);
        for (const Eigen::Vector2f* c = lo; c < hi; ++c) {
            const auto j = static_cast<std::size_t>(c - points2.data());
            if (!mask2[j]) continue;
            // With z scaled to 1 the product is a x + b y + c, a distance in the normalised plane,
            // not in pixels, when (a, b) has unit length. Line (0, 1, -0.2) and direction (0.5,
            // 0.21, 1) give 0.01. A value equal to max_distance is out, and so is the NaN or
            // infinity that a ray with z = 0 can produce.
            if (!(std::abs(line.dot(directions[j - range2.first])) < constraint.max_distance)) continue;
            choice.offer(j, descriptors1[i].compare(descriptors2[j]));
        }
        return choice.pick();
    };
    // The emitter was built with sort off and writes pairs straight to the output, so no finish
    // call is needed.
    detail::cross_check(range1.first, range1.end, points2.size(), s0, pick, emit);
}

// Returns indices into points and leaves the points in place. Rows 30, 10, NaN, 10 from index 0
// give 1, 3, 0, 2: equal rows keep their index order and NaN goes last. An end at or before first
// gives an empty list.
std::vector<std::uint64_t> by_row(const Points2f& points, std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> order(end > first ? end - first : 0);
    std::iota(order.begin(), order.end(), first);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return row_key(points[a]) < row_key(points[b]); });
    return order;
}

// Uses the same key as by_row, so points rearranged in that order pass. Equal neighbours are
// accepted, and a range of one point or none counts as sorted.
bool sorted_by_row(const Points2f& points, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t i = first + 1; i < end; ++i) {
        if (row_key(points[i]) < row_key(points[i - 1])) return false;
    }
    return true;
}

// Ends the process at the first row that falls below its predecessor, because a binary search over
// such a list could silently miss candidates. The message shows the stored rows, not the sort
// keys: rows 12 and 9 at indices 4 and 5 report y 9 at index 5 after y 12.
void abort_unless_by_row(const Points2f& points, std::uint64_t first, std::uint64_t end, const char* matcher) {
    for (std::uint64_t i = first + 1; i < end; ++i) {
        if (!(row_key(points[i]) < row_key(points[i - 1]))) continue;
        std::fprintf(stderr, "%s: list 2 is not sorted by row: y %g at index %llu follows y %g\n", matcher,
                     double(points[i].y()), static_cast<unsigned long long>(i), double(points[i - 1].y()));
        std::abort();
    }
}

}  // namespace w
