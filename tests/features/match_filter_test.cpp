// MatchFilter: random matches over smooth warps against a reference written in the test from the
// grid-statistics method (per-cell maps instead of tables), precision and recall against the
// scene's truth, and hand-built cells for the threshold, tie, border and bad-input rules.
#include "slam/features/match_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

namespace {

using Points = MatchFilter::Points;
using Matches = MatchFilter::Matches;

constexpr MatchFilter::Size kSize1{640, 480};
constexpr MatchFilter::Size kSize2{752, 480};

// The method written out plainly: for every pass (scale s, rotation t) and grid offset, count the
// matches per (left cell, right cell) pair in a map, pair each left cell with its most popular
// right cell (lowest index on ties), and keep the pair when the matches of the rotated
// neighbourhood reach 6 sqrt(mean matches per neighbouring left cell).
struct ReferenceFilter {
    Points p1, p2;
    Matches matches;

    static Eigen::Vector2f normalise(const Eigen::Vector2f& p, MatchFilter::Size s) {
        return {float(double(p.x()) / s.width), float(double(p.y()) / s.height)};
    }
    static bool inside(const Eigen::Vector2f& q) {
        return std::isfinite(q.x()) && std::isfinite(q.y()) && q.x() >= 0 && q.x() < 1 && q.y() >= 0 && q.y() < 1;
    }

    std::vector<bool> pass(int scale, int rotation) const {
        static const int patterns[8][9] = {
            {1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 1, 2, 7, 5, 3, 8, 9, 6}, {7, 4, 1, 8, 5, 2, 9, 6, 3},
            {8, 7, 4, 9, 5, 1, 6, 3, 2}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {6, 9, 8, 3, 5, 7, 2, 1, 4},
            {3, 6, 9, 2, 5, 8, 1, 4, 7}, {2, 3, 6, 1, 5, 9, 4, 7, 8}};
        const double ratios[5] = {1.0, 0.5, 1.0 / std::sqrt(2.0), std::sqrt(2.0), 2.0};
        const int n = int(20 * ratios[scale]);
        std::vector<bool> inlier(matches.size(), false);
        std::vector<std::pair<int, int>> right_of(matches.size(), {-1, -1});  // (column, row)
        for (int type = 1; type <= 4; ++type) {
            const double sx = (type == 2 || type == 4) ? 0.5 : 0.0, sy = (type == 3 || type == 4) ? 0.5 : 0.0;
            std::map<std::pair<int, int>, std::map<std::pair<int, int>, int>> counts;  // left -> right -> n
            std::vector<std::pair<int, int>> left_of(matches.size(), {-1, -1});
            for (std::size_t m = 0; m < matches.size(); ++m) {
                const auto [i, j] = matches[m];
                if (i < 0 || j < 0 || i >= int(p1.size()) || j >= int(p2.size())) continue;
                const Eigen::Vector2f a = normalise(p1[std::size_t(i)], kSize1), b = normalise(p2[std::size_t(j)], kSize2);
                if (!inside(a) || !inside(b)) continue;
                if (type == 1) right_of[m] = {int(std::floor(float(n) * b.x())), int(std::floor(float(n) * b.y()))};
                const int col = int(std::floor(double(20.0f * a.x()) + sx));
                const int row = int(std::floor(double(20.0f * a.y()) + sy));
                if (col >= 20 || row >= 20 || (sx > 0 && col < 1) || (sy > 0 && row < 1)) continue;
                left_of[m] = {col, row};
                ++counts[{col, row}][right_of[m]];
            }
            std::map<std::pair<int, int>, std::pair<int, int>> kept;
            for (const auto& [left, row_counts] : counts) {
                // Lowest right index among equal counts: index = row * n + column.
                std::pair<int, int> best{-1, -1};
                int best_n = 0, best_index = 0;
                for (const auto& [right, c] : row_counts) {
                    const int index = right.second * n + right.first;
                    if (c > best_n || (c == best_n && index < best_index)) {
                        best = right;
                        best_n = c;
                        best_index = index;
                    }
                }
                double score = 0, total = 0, d = 0;
                for (int k = 0; k < 9; ++k) {
                    const int p = patterns[rotation - 1][k] - 1;
                    const std::pair<int, int> l{left.first + k % 3 - 1, left.second + k / 3 - 1};
                    const std::pair<int, int> r{best.first + p % 3 - 1, best.second + p / 3 - 1};
                    if (l.first < 0 || l.second < 0 || l.first >= 20 || l.second >= 20) continue;
                    if (r.first < 0 || r.second < 0 || r.first >= n || r.second >= n) continue;
                    d += 1;
                    const auto it = counts.find(l);
                    if (it == counts.end()) continue;
                    for (const auto& [rr, c] : it->second) total += c;
                    const auto jt = it->second.find(r);
                    if (jt != it->second.end()) score += jt->second;
                }
                if (!(6.0 * std::sqrt(total / d) > score)) kept[left] = best;
            }
            for (std::size_t m = 0; m < matches.size(); ++m) {
                const auto it = kept.find(left_of[m]);
                if (left_of[m].first >= 0 && it != kept.end() && it->second == right_of[m]) inlier[m] = true;
            }
        }
        return inlier;
    }

    int mask(std::vector<bool>& out, bool with_scale, bool with_rotation) const {
        int best = -1;
        for (int s = 0; s < (with_scale ? 5 : 1); ++s)
            for (int t = 1; t <= (with_rotation ? 8 : 1); ++t) {
                const std::vector<bool> m = pass(s, t);
                const int n = int(std::count(m.begin(), m.end(), true));
                if (n > best) {
                    best = n;
                    out = m;
                }
            }
        return best;
    }
};

struct Scene {
    Points p1, p2;
    Matches matches;
    std::vector<bool> truth;
};

// n matches from image 1 to image 2: true ones follow warp, the others go to random points; the
// matches are listed in random order, with the point indices shuffled in image 2.
template <typename Warp>
Scene make_scene(int n, double outliers, unsigned seed, Warp warp) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x1(0, 640), y1(0, 480), x2(0, 752), y2(0, 480), u(0, 1);
    Scene s;
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    s.p2.resize(std::size_t(n));
    while (int(s.p1.size()) < n) {
        const Eigen::Vector2f a(x1(rng), y1(rng));
        const bool outlier = u(rng) < outliers;
        const Eigen::Vector2f b = outlier ? Eigen::Vector2f(x2(rng), y2(rng)) : warp(a);
        if (!(b.x() >= 0 && b.x() < 752 && b.y() >= 0 && b.y() < 480)) continue;
        const int i = int(s.p1.size());
        s.p1.push_back(a);
        s.p2[std::size_t(order[std::size_t(i)])] = b;
        s.matches.emplace_back(i, order[std::size_t(i)]);
        s.truth.push_back(!outlier);
    }
    return s;
}

Eigen::Vector2f smooth_warp(const Eigen::Vector2f& a) {
    return {float(1.05 * a.x() + 25.0 + 8.0 * std::sin(a.y() / 80.0)), float(0.93 * a.y() + 12.0 + 6.0 * std::cos(a.x() / 90.0))};
}
// A quarter turn of the image content: rows of image 1 become columns of image 2.
Eigen::Vector2f quarter_turn(const Eigen::Vector2f& a) { return {float(700.0 - a.y() * 1.4), float(a.x() * 0.7)}; }

TEST(MatchFilter, AgreesWithReferenceAndSeparatesOutliers) {
    // Share of outliers, and the share of true matches that must be kept at that level (sparse
    // true matches among many outliers gather less support).
    const std::pair<double, double> levels[] = {{0.0, 0.85}, {0.5, 0.85}, {0.8, 0.4}};
    for (const auto& [outliers, recall] : levels) {
        const Scene s = make_scene(8000, outliers, 11 + unsigned(outliers * 10), smooth_warp);
        const ReferenceFilter ref{s.p1, s.p2, s.matches};
        for (const bool with_scale : {false, true})
            for (const bool with_rotation : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "outliers " << outliers << " scale " << with_scale << " rotation "
                                                  << with_rotation);
                MatchFilter filter(s.p1, kSize1, s.p2, kSize2, s.matches);
                std::vector<bool> mask, expected;
                const int n = filter.GetInlierMask(mask, with_scale, with_rotation);
                const int expected_n = ref.mask(expected, with_scale, with_rotation);
                EXPECT_EQ(n, expected_n);
                ASSERT_EQ(mask.size(), s.matches.size());
                EXPECT_EQ(mask, expected);
                EXPECT_EQ(n, int(std::count(mask.begin(), mask.end(), true)));

                int kept_true = 0, kept_false = 0;
                for (std::size_t m = 0; m < mask.size(); ++m)
                    if (mask[m]) ++(s.truth[m] ? kept_true : kept_false);
                const int true_total = int(std::count(s.truth.begin(), s.truth.end(), true));
                EXPECT_GT(kept_true, recall * true_total);
                EXPECT_LT(kept_false, 0.05 * (n + 1));
            }
    }
}

TEST(MatchFilter, RotationSearchFindsTurnedImages) {
    const Scene s = make_scene(6000, 0.3, 5, quarter_turn);
    MatchFilter filter(s.p1, kSize1, s.p2, kSize2, s.matches);
    std::vector<bool> plain, turned, expected;
    const int n_plain = filter.GetInlierMask(plain, false, false);
    const int n_turned = filter.GetInlierMask(turned, false, true);
    EXPECT_GT(n_turned, n_plain + 1000);
    const ReferenceFilter ref{s.p1, s.p2, s.matches};
    EXPECT_EQ(ref.mask(expected, false, true), n_turned);
    EXPECT_EQ(turned, expected);
}

// Image 1 point at the centre of left cell (column, row); image 2 point at the centre of right cell
// (column, row) of the 20 x 20 grid.
Eigen::Vector2f left_cell(double column, double row) {
    return {float((column + 0.5) / 20 * kSize1.width), float((row + 0.5) / 20 * kSize1.height)};
}
Eigen::Vector2f right_cell(int column, int row) {
    return {float((column + 0.5) / 20 * kSize2.width), float((row + 0.5) / 20 * kSize2.height)};
}

struct Cluster {
    Eigen::Vector2f from, to;
    int count;
};

std::vector<bool> filter_clusters(const std::vector<Cluster>& clusters, int* n = nullptr) {
    Points p1, p2;
    Matches matches;
    for (const Cluster& c : clusters)
        for (int k = 0; k < c.count; ++k) {
            matches.emplace_back(int(p1.size()), int(p2.size()));
            p1.push_back(c.from);
            p2.push_back(c.to);
        }
    MatchFilter filter(p1, kSize1, p2, kSize2, matches);
    std::vector<bool> mask;
    const int count = filter.GetInlierMask(mask, false, false);
    if (n) *n = count;
    return mask;
}

TEST(MatchFilter, HandBuiltCells) {
    struct Case {
        const char* name;
        std::vector<Cluster> clusters;
        std::vector<bool> expected;  // one entry per cluster
    };
    const Case cases[] = {
        // An interior cell whose k matches all reach one interior cell: d = 9, total = k,
        // score = k; kept when k >= 6 sqrt(k / 9), that is k = 4, not k = 3.
        {"four kept", {{left_cell(10, 10), right_cell(8, 12), 4}}, {true}},
        {"three rejected", {{left_cell(10, 10), right_cell(8, 12), 3}}, {false}},
        // Nine matches to each of two right cells: the lower index (5, 5) is paired.
        {"lowest right cell on ties",
         {{left_cell(10, 10), right_cell(15, 15), 9}, {left_cell(10, 10), right_cell(5, 5), 9}},
         {false, true}},
        // Six matches within half a cell of the left border share left cell 0 with five matches
        // just inside it under the grids without x offset (6 against the 11 there: rejected); the
        // half-cell grids leave the six out and keep the five alone in column 1.
        {"half-cell border",
         {{left_cell(0.2 - 0.5, 10), right_cell(15, 3), 6}, {left_cell(0.8 - 0.5, 10), right_cell(5, 15), 5}},
         {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<bool> mask = filter_clusters(c.clusters);
        std::size_t m = 0;
        for (std::size_t k = 0; k < c.clusters.size(); ++k)
            for (int i = 0; i < c.clusters[k].count; ++i, ++m) EXPECT_EQ(mask[m], c.expected[k]) << "cluster " << k;
        EXPECT_EQ(m, mask.size());
    }
}

TEST(MatchFilter, BadInputIsRefusedOrIgnored) {
    EXPECT_THROW(MatchFilter({}, {0, 480}, {}, kSize2, {}), std::invalid_argument);
    EXPECT_THROW(MatchFilter({}, kSize1, {}, {752, -1}, {}), std::invalid_argument);

    // No matches: every pass finds nothing; one pass empties the mask, the searches leave it.
    for (const bool scale : {false, true})
        for (const bool rotation : {false, true}) {
            MatchFilter filter({}, kSize1, {}, kSize2, {});
            std::vector<bool> mask{true, false};
            EXPECT_EQ(filter.GetInlierMask(mask, scale, rotation), 0);
            const std::vector<bool> expected = (scale || rotation) ? std::vector<bool>{true, false} : std::vector<bool>();
            EXPECT_EQ(mask, expected);
        }

    // A clean scene with extra matches whose indices leave the lists or whose points are not
    // finite or outside the image: those are never inliers, the others are as without them.
    const Scene s = make_scene(3000, 0.2, 9, smooth_warp);
    MatchFilter clean(s.p1, kSize1, s.p2, kSize2, s.matches);
    std::vector<bool> clean_mask;
    const int clean_n = clean.GetInlierMask(clean_mask, true, true);

    Points p1 = s.p1, p2 = s.p2;
    Matches matches = s.matches;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    p1.push_back({nan, 10.0f});
    p1.push_back({-5.0f, 10.0f});
    p2.push_back({700.0f, 1e9f});
    const int bad1 = int(s.p1.size()), bad2 = bad1 + 1, bad3 = int(s.p2.size());
    const Matches extra = {{-1, 0}, {0, int(p2.size())}, {int(p1.size()), 0}, {bad1, 0}, {bad2, 0}, {0, bad3},
                           {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}};
    matches.insert(matches.end(), extra.begin(), extra.end());
    MatchFilter filter(p1, kSize1, p2, kSize2, matches);
    std::vector<bool> mask;
    EXPECT_EQ(filter.GetInlierMask(mask, true, true), clean_n);
    ASSERT_EQ(mask.size(), matches.size());
    EXPECT_EQ(std::vector<bool>(mask.begin(), mask.begin() + long(s.matches.size())), clean_mask);
    for (std::size_t m = s.matches.size(); m < mask.size(); ++m) EXPECT_FALSE(mask[m]) << m;
}

}  // namespace
