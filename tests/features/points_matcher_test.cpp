/*
 * Checks the cross matchers, which pair points of two lists by descriptor score inside a window,
 * against tables of expected pairs, plain scans of the same rule and OpenCV. A test fills a Lists
 * by hand or with a generator, hands it to run or to a matcher directly, and compares index pairs
 * and often the masks left behind. A match clears the masks of both its points, so a test that
 * needs the same input again works on a copy. Matching expects list 2 in ascending row order,
 * which the inputs of the matching tests keep to.
 */
#include "slam/features/points_matcher.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/features/row_order_check.h"
#include "slam/features/candidate_grid.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// A descriptor from up to four leading values; the rest are zero, so cosines are exact ratios.
w::DescriptorFACD desc(std::initializer_list<float> head) {
    // The values past head are zero: {3, 4} has norm 5 and scores 3/5 = 0.6 against {1, 0}. There
    // is room for sixteen values, and head must not be longer.
    std::array<float, 16> v{};
    std::copy(head.begin(), head.end(), v.begin());
    return w::DescriptorFACD(v);
}

// One matching problem as parallel arrays: index k of p1, d1 and m1 is one list-1 point, and
// likewise for list 2. A true mask entry means the point may still be matched. The ranges limit
// the search to a slice, while result indexes count from the start of the whole list.
struct Lists {
    w::Points2f p1, p2;
    w::Descriptors d1, d2;
    std::vector<bool> m1, m2;
    w::Range r1, r2;
};

// Makes all points available and the ranges cover everything. The order is kept, so list 2 has to
// be given in ascending y or put in that order before matching.
Lists make(std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> one,
           std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> two) {
    Lists l;
    for (auto& [p, d] : one) l.p1.push_back(p), l.d1.push_back(d);
    for (auto& [p, d] : two) l.p2.push_back(p), l.d2.push_back(d);
    l.m1.assign(l.p1.size(), true);
    l.m2.assign(l.p2.size(), true);
    l.r1 = w::Range(0, 0, 0, l.p1.size());
    l.r2 = w::Range(0, 0, 0, l.p2.size());
    return l;
}

// The first three name the value types of list 1 and list 2 and go to overloads of
// match_cross_area; Nearest runs match_cross_nearest on float lists.
enum class Member { FloatFloat, DoubleFloat, DoubleDouble, Nearest };
const Member kBoxMembers[] = {Member::FloatFloat, Member::DoubleFloat, Member::DoubleDouble, Member::Nearest};

std::string name(Member m) {
    switch (m) {
    case Member::FloatFloat: return "float/float";
    case Member::DoubleFloat: return "double/float";
    case Member::DoubleDouble: return "double/double";
    case Member::Nearest: return "nearest";
    }
    return "";
}

// A float is exact as a double, so the double members see the same coordinates and one table of
// expected pairs serves all the members.
w::Points2d widen(const w::Points2f& p) {
    w::Points2d out;
    for (const auto& q : p) out.push_back(q.cast<double>());
    return out;
}

// Runs one member, returning the new pairs as indexes; the masks of l are updated in place.
Pairs run(Member m, Lists& l, const w::PointsMatcherConfig& s, std::size_t prefilled = 0) {
    Pairs result;
    // A match is a pair of pointers to points, and subtracting the start of a list gives the
    // index. The bases must be those of the vectors the matcher was given: for a widened list that
    // is the local copy, not the list in l.
    auto collect = [&](const auto& out, const auto* base1, const auto* base2) {
        // Skips the entries that were there before the call. With prefilled = 2 and one match, out
        // must have grown to 3; a matcher that cleared out first would lose pairs here.
        for (std::size_t k = prefilled; k < out.size(); ++k)
            result.emplace_back(int(out[k].first - base1), int(out[k].second - base2));
    };
    if (m == Member::FloatFloat || m == Member::Nearest) {
        w::CM out(prefilled, {l.p1.data(), l.p2.data()});
        if (m == Member::FloatFloat)
            w::match_cross_area(l.p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out, s, w::Ordered<1>{});
        else
            w::match_cross_nearest(l.p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out, s);
        collect(out, l.p1.data(), l.p2.data());
    } else if (m == Member::DoubleFloat) {
        // The matches point into this copy, so it has to live until collect has turned them into
        // indexes.
        const w::Points2d p1 = widen(l.p1);
        w::MatchPairs<Eigen::Vector2d, Eigen::Vector2f> out(prefilled, {p1.data(), l.p2.data()});
        w::match_cross_area(p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out, s, w::Ordered<1>{});
        collect(out, p1.data(), l.p2.data());
    } else {
        const w::Points2d p1 = widen(l.p1), p2 = widen(l.p2);
        w::MatchPairs<Eigen::Vector2d, Eigen::Vector2d> out(prefilled, {p1.data(), p2.data()});
        w::match_cross_area(p1, l.d1, l.m1, l.r1, p2, l.d2, l.m2, l.r2, out, s, w::Ordered<0>{});
        collect(out, p1.data(), p2.data());
    }
    return result;
}

const Eigen::Vector2f kO(50, 50);
const w::DescriptorFACD kA = desc({1, 0});
const w::DescriptorFACD kB = desc({0, 1});

struct RuleCase {
    const char* what;
    Lists lists;
    w::PointsMatcherConfig settings;
    Pairs expected;
    std::vector<bool> mask1_after;
};

// A score must exceed min_score to count. The box matchers cut the windows to their low 16 bits,
// so the defaults mean 65535 pixels rather than no limit.
w::PointsMatcherConfig with(float min_score, int wx = INT_MAX, int wy = INT_MAX) {
    w::PointsMatcherConfig s;
    s.min_score = min_score;
    s.window_x = wx;
    s.window_y = wy;
    return s;
}

// The table is run through all the box members, so the expected pairs must hold for the nearest
// rule too. Points at equal distance fit both, as the nearest rule passes over farther candidates
// but not equally distant ones.
std::vector<RuleCase> rule_cases() {
    std::vector<RuleCase> cases;
    // Both list-1 points score exactly 0.6 with the single list-2 point.
    cases.push_back({"equal scores: the earlier list-1 point keeps it",
                     make({{kO, desc({3, 4})}, {kO, desc({3, 4})}}, {{kO, kA}}), with(0.5f), {{0, 0}}, {false, true}});
    // Point 0 prefers 0 (0.8) over 1 (0.6); point 1 scores 1 with list-2 point 0. Point 0 is not
    // offered its second choice.
    cases.push_back({"best candidate prefers another point",
                     make({{kO, desc({4, 0, 3})}, {kO, kA}}, {{kO, kA}, {kO, desc({0, 0, 1})}}), with(0.5f), {{1, 0}},
                     {true, false}});
    cases.push_back({"equal scores on the list-2 side: the lower index is chosen",
                     make({{kO, kA}}, {{kO, kA}, {kO, kA}}), with(0.5f), {{0, 0}}, {false}});
    // The score equals 0.6f as a float and the comparison is strict, so the point stays unmatched
    // and its mask stays true.
    cases.push_back({"score equal to min_score", make({{kO, desc({3, 4})}}, {{kO, kA}}), with(0.6f), {}, {true}});
    cases.push_back({"score just above min_score", make({{kO, desc({3, 4})}}, {{kO, kA}}), with(0.59f), {{0, 0}},
                     {false}});
    cases.push_back({"box edges are inside",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(53, 50), kA}, {Eigen::Vector2f(10, 197), kB}}),
                     with(0.5f, 3, 3), {{0, 0}, {1, 1}}, {false, false}});
    // The points are 4 apart, in x for the first pair and in y for the second; if either axis went
    // unchecked, a pair would appear.
    cases.push_back({"one pixel beyond the box",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(54, 50), kA}, {Eigen::Vector2f(10, 196), kB}}),
                     with(0.5f, 3, 3), {}, {true, true}});
    // 65539 is 65536 + 3, so its low 16 bits are 3: the pair 3 apart in x is found and the one 4
    // apart in y is not.
    cases.push_back({"window 65539 acts as 3",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(53, 50), kA}, {Eigen::Vector2f(10, 196), kB}}),
                     with(0.5f, 65539, 65539), {{0, 0}}, {false, true}});
    cases.push_back({"default windows reach everything",
                     make({{Eigen::Vector2f(0, 0), kA}}, {{Eigen::Vector2f(60000, 60000), kA}}), with(0.5f),
                     {{0, 0}}, {false}});
    {
        // What is left available is kB in list 1 and kA in list 2, which score 0, so nothing pairs
        // and the masks stay as they were.
        Lists l = make({{kO, kA}, {kO, kB}}, {{kO, kA}, {kO, kB}});
        l.m1[0] = false;
        l.m2[1] = false;
        cases.push_back({"masks false on entry", l, with(0.5f), {}, {false, true}});
    }
    {
        Lists l = make({{kO, kA}, {kO, kB}, {kO, kA}}, {{kO, kA}, {kO, kB}, {kO, kB}});
        // The slices hold points 1 and 2 of list 1 and point 0 of list 2. If the range were
        // ignored, list-1 point 0 would tie with point 2 and win as the earlier one.
        l.r1 = w::Range(0, 0, 1, 3);
        l.r2 = w::Range(0, 0, 0, 1);
        cases.push_back({"ranges select slices", l, with(0.5f), {{2, 0}}, {true, true, false}});
    }
    return cases;
}

TEST(PointsMatcher, RuleTableOverBoxMembers) {
    for (const Member m : kBoxMembers) {
        for (RuleCase c : rule_cases()) {
            SCOPED_TRACE(name(m) + ": " + c.what);
            const std::vector<bool> mask2_before = c.lists.m2;
            const Pairs got = run(m, c.lists, c.settings, 2);
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(c.lists.m1, c.mask1_after);
            std::vector<bool> mask2_after = mask2_before;
            for (const auto& [i, j] : c.expected) mask2_after[std::size_t(j)] = false;
            EXPECT_EQ(c.lists.m2, mask2_after);
            // The same masks again: no point is matched twice (a freed second choice may pair now).
            for (const auto& [i, j] : run(m, c.lists, c.settings))
                for (const auto& [i0, j0] : got) EXPECT_TRUE(i != i0 && j != j0);
        }
    }
}

// A list-1 point shares an axis with one list-2 point and scores 0 with the other three, so
// sorting can change the order of the pairs but not the pairs.
TEST(PointsMatcher, SortByScoreOrdersPairsAndKeepsListOrderOnTies) {
    // Scores 0.6, 1, 0.8, 1 for list-1 points 0..3 with their partners.
    Lists base = make({{kO, desc({3, 0, 0, 0, 0, 4})}, {kO, desc({0, 0, 1})}, {kO, desc({0, 0, 0, 4, 3})}, {kO, kB}},
                      {{kO, kA}, {kO, desc({0, 0, 1})}, {kO, desc({0, 0, 0, 1})}, {kO, kB}});
    for (const Member m : {Member::FloatFloat, Member::DoubleFloat, Member::DoubleDouble}) {
        SCOPED_TRACE(name(m));
        w::PointsMatcherConfig s = with(0.5f);
        Lists l = base;
        EXPECT_EQ(run(m, l, s), (Pairs{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
        s.sort_by_score = true;
        // The first run cleared the masks in l. Points 1 and 3 both score 1 and keep their list
        // order, ahead of 0.8 and 0.6.
        l = base;
        EXPECT_EQ(run(m, l, s), (Pairs{{1, 1}, {3, 3}, {2, 2}, {0, 0}}));
    }
    // The nearest member has no sort.
    Lists l = base;
    w::PointsMatcherConfig s = with(0.5f);
    s.sort_by_score = true;
    EXPECT_EQ(run(Member::Nearest, l, s), (Pairs{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(PointsMatcher, NearestTakesOnlyCloserAndBetterCandidates) {
    // List 2 sorted by y: a far strong point first, then a near weaker one, then a nearer weakest.
    const Eigen::Vector2f p1(50, 50);
    struct Case {
        const char* what;
        std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> two;
        int expected;
    };
    // In the first case the squared distances to (50, 50) are 100 and 4: the point 10 away is
    // taken with score 1, and the point 2 away scores 0.8, which is not better, so 0 stays. In the
    // third case the nearer point also scores higher and replaces it.
    const std::vector<Case> cases = {
        // The nearer candidate scores lower than the current (farther) choice: kept the farther.
        {"closer but weaker", {{Eigen::Vector2f(50, 40), kA}, {Eigen::Vector2f(50, 48), desc({4, 3})}}, 0},
        // The farther candidate comes after a nearer choice: never scored, though stronger.
        {"farther and stronger", {{Eigen::Vector2f(50, 49), desc({4, 3})}, {Eigen::Vector2f(50, 60), kA}}, 0},
        {"closer and stronger", {{Eigen::Vector2f(50, 40), desc({4, 3})}, {Eigen::Vector2f(50, 49), kA}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lists l = make({{p1, kA}}, c.two);
        EXPECT_EQ(run(Member::Nearest, l, with(0.5f)), (Pairs{{0, c.expected}}));
        l = make({{p1, kA}}, c.two);
        // Best score alone takes the strongest.
        const int strongest = c.two[0].second.compare(kA) >= c.two[1].second.compare(kA) ? 0 : 1;
        // strongest comes out as 0, 1 and 1 for the three cases, so the second is the one where
        // the two members choose differently.
        EXPECT_EQ(run(Member::FloatFloat, l, with(0.5f)), (Pairs{{0, strongest}}));
    }
}

TEST(PointsMatcher, RangesBeyondTheListsThrowAndChangeNothing) {
    const Lists base = make({{kO, kA}, {kO, kB}}, {{kO, kA}, {kO, kB}});
    struct Case {
        const char* what;
        std::function<void(Lists&)> spoil;
    };
    const std::vector<Case> cases = {
        {"range 1 past the points", [](Lists& l) { l.r1.end = 3; }},
        {"range 2 past the points", [](Lists& l) { l.r2.end = 3; }},
        {"range 1 reversed", [](Lists& l) { l.r1 = w::Range(0, 0, 2, 1); }},
        {"descriptors 2 short", [](Lists& l) { l.d2.pop_back(); }},
        {"mask 1 short", [](Lists& l) { l.m1.pop_back(); }},
        {"mask 2 short", [](Lists& l) { l.m2.pop_back(); }},
    };
    for (const Member m : kBoxMembers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name(m) + ": " + c.what);
            Lists l = base;
            c.spoil(l);
            // Saved after spoil, since two of the cases shorten a mask themselves.
            const auto m1 = l.m1, m2 = l.m2;
            EXPECT_THROW(run(m, l, with(0.5f), 1), std::out_of_range);
            EXPECT_EQ(l.m1, m1);
            EXPECT_EQ(l.m2, m2);
        }
    }
}

// The windows are at their widest, so just the NaN keeps points 0 and 1 out. Point 0 has the
// descriptor of point 2 and comes earlier, so it would win the tie for list-2 point 0 if its NaN x
// were let through.
TEST(PointsMatcher, NonFinitePointsNeverMatch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Member m : kBoxMembers) {
        SCOPED_TRACE(name(m));
        Lists l = make({{Eigen::Vector2f(nan, 50), kA}, {Eigen::Vector2f(50, nan), kB}, {kO, kA}},
                       {{kO, kA}, {kO, kB}});
        EXPECT_EQ(run(m, l, with(0.5f)), (Pairs{{2, 0}}));
    }
}

// The rule written plainly: every range-2 point is scanned for the box (no window search).
Pairs reference(const Lists& l, const w::PointsMatcherConfig& s, bool nearest, bool sort) {
    // The low 16 bits, as the matchers take them. Coordinates must be finite here: a NaN
    // difference is not greater than a window and would pass the box test below.
    const double wx = std::uint16_t(s.window_x), wy = std::uint16_t(s.window_y);
    // partner[j] is the list-1 point with the best score among those that chose j, or -1. Its
    // score starts at min_score, which a choice has to exceed, so the first point to choose j is
    // recorded.
    std::vector<int> partner(l.p2.size(), -1);
    std::vector<float> partner_score(l.p2.size(), s.min_score);
    Pairs picked;
    for (std::size_t i = l.r1.first; i < l.r1.end; ++i) {
        if (!l.m1[i]) continue;
        int chosen = -1;
        float best = s.min_score, best_d = 1e30f;
        for (std::size_t j = l.r2.first; j < l.r2.end; ++j) {
            if (!l.m2[j]) continue;
            const Eigen::Vector2d a = l.p1[i].cast<double>(), b = l.p2[j].cast<double>();
            if (std::abs(a.x() - b.x()) > wx || std::abs(a.y() - b.y()) > wy) continue;
            const float d = (l.p2[j] - l.p1[i]).squaredNorm();
            // An equally distant candidate goes on to the score. best_d moves with the choice, so
            // a nearer candidate that scores lower does not narrow the search for later ones.
            if (nearest && d > best_d) continue;
            const float score = l.d1[i].compare(l.d2[j]);
            if (score > best) best = score, chosen = int(j), best_d = d;
        }
        if (chosen < 0) continue;
        picked.emplace_back(int(i), chosen);
        // Strict and in list-1 order, so the earlier of two equal list-1 points keeps the partner.
        if (best > partner_score[std::size_t(chosen)]) partner_score[std::size_t(chosen)] = best, partner[std::size_t(chosen)] = int(i);
    }
    std::vector<std::pair<std::pair<int, int>, float>> accepted;
    for (const auto& [i, j] : picked)
        if (partner[std::size_t(j)] == i) accepted.push_back({{i, j}, partner_score[std::size_t(j)]});
    if (sort)
        std::stable_sort(accepted.begin(), accepted.end(), [](auto& a, auto& b) { return a.second > b.second; });
    Pairs out;
    for (const auto& a : accepted) out.push_back(a.first);
    return out;
}

// Points on a small grid, so that points on a box edge and equal distances are common. Sizes may
// be 0. List 1 reaches row 40 and list 2 ends at row 20, so a list-1 point past row 32 has no
// candidate even with the largest row window of 12.
Lists random_lists(std::mt19937& rng) {
    std::uniform_int_distribution<int> size(0, 60), coord(0, 40), value(-1, 1), bit(0, 4);
    Lists l;
    const int n1 = size(rng), n2 = size(rng);
    auto random_desc = [&] {
        std::array<float, 16> v{};
        // Three quantised values: many equal scores.
        for (int k = 0; k < 3; ++k) v[std::size_t(k)] = float(value(rng));
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) v[0] = 1;
        return w::DescriptorFACD(v);
    };
    for (int i = 0; i < n1; ++i) l.p1.emplace_back(float(coord(rng)), float(coord(rng))), l.d1.push_back(random_desc());
    for (int j = 0; j < n2; ++j) l.p2.emplace_back(float(coord(rng)), float(coord(rng) / 2.0)), l.d2.push_back(random_desc());
    // The matchers search list 2 by row and need this order. The descriptors are not moved along;
    // they were drawn independently of the points, so the combination stays as random as before.
    std::sort(l.p2.begin(), l.p2.end(), [](const auto& a, const auto& b) { return a.y() < b.y(); });
    for (int i = 0; i < n1; ++i) l.m1.push_back(bit(rng) != 0);
    for (int j = 0; j < n2; ++j) l.m2.push_back(bit(rng) != 0);
    std::uniform_int_distribution<int> b1(0, n1), b2(0, n2);
    int a = b1(rng), b = b1(rng);
    // The smaller draw comes first, which keeps the range from being reversed; equal draws give an
    // empty one.
    l.r1 = w::Range(0, 0, std::size_t(std::min(a, b)), std::size_t(std::max(a, b)));
    a = b2(rng), b = b2(rng);
    l.r2 = w::Range(0, 0, std::size_t(std::min(a, b)), std::size_t(std::max(a, b)));
    return l;
}

TEST(PointsMatcher, EveryMemberAgreesWithAPlainScan) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> window(0, 12), coin(0, 1);
    const float scores[] = {-1.0f, 0.0f, 0.5f};
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        const Lists l = random_lists(rng);
        // The x window is 0 to 12 or wide open, the y window 0 to 12 throughout. The three minimum
        // scores take turns, and -1 admits everything but exact opposites.
        w::PointsMatcherConfig s = with(scores[trial % 3], coin(rng) ? window(rng) : INT_MAX, window(rng));
        s.sort_by_score = coin(rng) != 0;
        for (const Member m : kBoxMembers) {
            SCOPED_TRACE(name(m));
            const bool nearest = m == Member::Nearest;
            Lists mine = l;
            const Pairs expected = reference(l, s, nearest, s.sort_by_score && !nearest);
            ASSERT_EQ(run(m, mine, s), expected);
            std::vector<bool> m1 = l.m1, m2 = l.m2;
            for (const auto& [i, j] : expected) m1[std::size_t(i)] = false, m2[std::size_t(j)] = false;
            EXPECT_EQ(mine.m1, m1);
            EXPECT_EQ(mine.m2, m2);
        }
    }
}

// Rows are multiples of a half with repeats, and y runs in quarters from -1 to 11, so it lands on
// rows, between them and past both ends. For rows 1, 2, 2, 5 and y = 2 the lower bound is index 1
// and the upper bound index 3.
TEST(PointsMatcher, BoundSearchesAgreeWithTheStandardOnes) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> size(0, 40), coord(0, 20);
    for (int trial = 0; trial < 200; ++trial) {
        w::Points2f p;
        const int n = size(rng);
        for (int k = 0; k < n; ++k) p.emplace_back(0.0f, float(coord(rng)) / 2.0f);
        std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.y() < b.y(); });
        const auto by_y = [](const Eigen::Vector2f& a, float y) { return a.y() < y; };
        const auto y_by = [](float y, const Eigen::Vector2f& a) { return y < a.y(); };
        for (float y = -1.0f; y <= 11.0f; y += 0.25f) {
            const auto* first = p.data();
            const auto* last = p.data() + p.size();
            EXPECT_EQ(w::xlower_bound(first, last, y) - first, std::lower_bound(p.begin(), p.end(), y, by_y) - p.begin());
            EXPECT_EQ(w::xupper_bound(first, last, y) - first, std::upper_bound(p.begin(), p.end(), y, y_by) - p.begin());
        }
    }
}


// OpenCV's brute-force matcher with cross check on unit descriptors: the smallest L2 distance is
// the largest cosine. Every mutual pair it finds is ours too; a pair only we keep has a list-2
// point whose overall best list-1 point chose another point.
TEST(PointsMatcher, CrossCheckAgreesWithOpenCvBruteForce) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g;
    for (const int n : {50, 300}) {
        Lists l;
        cv::Mat m1(n, 16, CV_32F), m2(n, 16, CV_32F);
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < n; ++k) {
                std::array<float, 16> v;
                for (float& x : v) x = g(rng);
                // Built from the raw values to get their norm, then again from the scaled ones.
                // For unit vectors the squared L2 distance is 2 - 2 cos, so OpenCV's nearest is
                // the matcher's best score.
                w::DescriptorFACD d(v);
                for (float& x : v) x /= d.norm;
                (side ? l.d2 : l.d1).push_back(w::DescriptorFACD(v));
                (side ? l.p2 : l.p1).emplace_back(0.0f, float(k));
                std::copy(v.begin(), v.end(), (side ? m2 : m1).ptr<float>(k));
            }
        }
        l.m1.assign(std::size_t(n), true);
        l.m2.assign(std::size_t(n), true);
        l.r1 = w::Range(0, 0, 0, std::size_t(n));
        l.r2 = l.r1;
        const Lists before = l;
        const Pairs ours = run(Member::FloatFloat, l, with(-1.0f));
        std::vector<cv::DMatch> theirs;
        cv::BFMatcher(cv::NORM_L2, true).match(m1, m2, theirs);
        const std::set<std::pair<int, int>> mine(ours.begin(), ours.end());
        for (const auto& d : theirs) EXPECT_TRUE(mine.count({d.queryIdx, d.trainIdx})) << d.queryIdx << " " << d.trainIdx;
        auto best_of = [](const w::Descriptors& from, const w::DescriptorFACD& d) {
            int best = 0;
            for (std::size_t k = 1; k < from.size(); ++k)
                if (d.compare(from[k]) > d.compare(from[std::size_t(best)])) best = int(k);
            return best;
        };
        // The matcher weighs just the list-1 points that chose j, not the whole of list 1. If j's
        // best is a rival that chose another point, the best of those that did choose j keeps it,
        // and OpenCV has no such pair.
        std::size_t extra = 0;
        for (const auto& [i, j] : ours) {
            if (best_of(before.d1, before.d2[std::size_t(j)]) == i) continue;
            ++extra;
            const int rival = best_of(before.d1, before.d2[std::size_t(j)]);
            EXPECT_NE(best_of(before.d2, before.d1[std::size_t(rival)]), j);
        }
        EXPECT_EQ(ours.size(), theirs.size() + extra);
    }
}

// A pinhole camera with focal 2 at the origin: the normalised direction of pixel (x, y) is
// (x/2, y/2, 1) exactly.
Camera half_scale_camera() {
    using Types = fq::CameraModelTypeCodes;
    const std::vector<double> values{1000, 1000, 2, 2, 0, 0};
    const std::vector<float> vf(values.begin(), values.end());
    UCM ucm(fq::createCameraModel_<double, 1>(Types::PINHOLE, values),
            fq::createCameraModel_<float, 1>(Types::PINHOLE, std::span<const float>(vf)), Types::PINHOLE);
    return Camera(fq::Transform_<double>(), ucm);
}

// Pins two rules: the residual must be below the bound, and the row window is used at full int
// width. Pair 0 joins rows 60000 and 10, which are 59990 apart, so it needs the 70000 window
// uncut; pair 1 joins rows 8 and 9.
TEST(PointsMatcher, EpipolarLinesBoundIsStrictAndWindowIsFullWidth) {
    const Camera camera = half_scale_camera();
    // Line y = 4 on the normalised plane; list-2 points at rows 10 (residual 1) and 9 (0.5).
    const w::EpipolarLines lines{Eigen::Vector3d(0, 1, -4), Eigen::Vector3d(0, 1, -4)};
    struct Case {
        double bound;
        int window_y;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {1.0, INT_MAX, {{1, 1}}},        // the residual equal to the bound is rejected
        {1.0 + 1e-9, INT_MAX, {{0, 0}, {1, 1}}},
        {1.0 + 1e-9, 70000, {{0, 0}, {1, 1}}},  // not truncated to 16 bits (70000 would act as 4464)
        {1.0 + 1e-9, 2, {{1, 1}}},       // y window: |9 - 8| <= 2 only
        {1.0 + 1e-9, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_y);
        Lists l = make({{Eigen::Vector2f(100, 60000), kA}, {Eigen::Vector2f(300, 8), kB}},
                       {{Eigen::Vector2f(900, 10), kA}, {Eigen::Vector2f(1, 9), kB}});
        // Sort list 2 by y, keeping the expected indexes: swap into y order.
        std::swap(l.p2[0], l.p2[1]);
        // The descriptors move with their points. Taking 1 minus the list-2 index below undoes the
        // swap, so expected names the points in the order given to make.
        std::swap(l.d2[0], l.d2[1]);
        w::CM out;
        // The settings give an x window of 3, yet the expected pairs are 800 and 299 apart in x,
        // so this matcher does not bound x.
        w::match_cross_area_epipolar_lines(lines, l.p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out,
                                           {c.bound, camera}, with(0.5f, 3, c.window_y));
        Pairs got;
        for (const auto& [a, b] : out) got.emplace_back(int(a - l.p1.data()), 1 - int(b - l.p2.data()));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
    Lists l = make({{kO, kA}, {kO, kB}}, {{kO, kA}});
    w::CM out;
    // There must be a line for each list-1 point: with two points and one line the matcher throws
    // and leaves the masks true.
    const w::EpipolarLines one{Eigen::Vector3d(0, 1, -4)};
    EXPECT_THROW(w::match_cross_area_epipolar_lines(one, l.p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out,
                                                    {1.0, camera}, with(0.5f)),
                 std::out_of_range);
    EXPECT_EQ(l.m1, (std::vector<bool>{true, true}));
}

// The row-order check passes lists in the y-window matchers' order (equal rows, NaN rows last, only
// the range looked at) and aborts on any other, naming the matcher and the first index out of place.
TEST(PointsMatcher, RowOrderCheckAbortsOnAListOutOfOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto list = [](std::initializer_list<float> rows) {
        w::Points2f p;
        for (float y : rows) p.emplace_back(7.0f, y);
        return p;
    };
    const struct {
        const char* what;
        w::Points2f points;
        std::uint64_t first, end;
        const char* abort_line;  // nullptr: passes
    } cases[] = {
        {"ascending with equal rows", list({1, 2, 2, 5}), 0, 4, nullptr},
        {"NaN rows last", list({1, 4, nan, nan}), 0, 4, nullptr},
        {"empty and single ranges", list({5, 1}), 1, 1, nullptr},
        {"disorder outside the range", list({9, 1, 2, 0}), 1, 3, nullptr},
        {"one row back", list({1, 5, 3, 8}), 0, 4, "w::m: list 2 is not sorted by row: y 3 at index 2 follows y 5"},
        {"descending", list({3, 2, 1}), 0, 3, "y 2 at index 1 follows y 3"},
        {"NaN before a row", list({1, nan, 2}), 0, 3, "y 2 at index 2 follows y nan"},
        {"disorder at the range's end", list({0, 4, 3}), 1, 3, "y 3 at index 2 follows y 4"},
    };
    // In this style the child of a death test starts the test program anew instead of carrying on
    // from a fork, so it does not depend on what other threads held at that moment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w::sorted_by_row(c.points, c.first, c.end), c.abort_line == nullptr);
        if (c.abort_line == nullptr) {
            w::abort_unless_by_row(c.points, c.first, c.end, "w::m");
        } else {
            // The text is searched for as a regular expression in the child's stderr, so part of
            // the message is enough. Its index counts from the start of the list: in {0, 4, 3}
            // checked from 1, the 3 is reported at index 2.
            EXPECT_DEATH(w::abort_unless_by_row(c.points, c.first, c.end, "w::m"), c.abort_line);
        }
    }
}

// Large generated lists, where the matcher searches list 2 through its candidate grid (columns or
// descriptor-key order) instead of the row window: every pick must be the plain scan's.

// The documented rule over every range-2 point, in list-1 precision T: a candidate lies in the
// row window [float(y1 - wy), float(y1 + wy)] and in the box compared in T; the best score above
// min_score wins, the lowest index among equal scores.
template <typename T, typename P1>
Pairs scanned(const P1& p1, const Lists& l, const w::PointsMatcherConfig& s) {
    const T wx = T(std::uint16_t(s.window_x)), wy = T(std::uint16_t(s.window_y));
    std::vector<int> partner(l.p2.size(), -1);
    std::vector<float> partner_score(l.p2.size(), s.min_score);
    Pairs picked;
    for (std::size_t i = l.r1.first; i < l.r1.end; ++i) {
        const T x1 = p1[i].x(), y1 = p1[i].y();
        if (!l.m1[i] || !std::isfinite(x1) || !std::isfinite(y1)) continue;
        // With T double, rounding to float can move a bound inwards. A point inside the double box
        // may then fall outside the row window, so both tests below are needed.
        const float low = float(y1 - wy), high = float(y1 + wy);
        int chosen = -1;
        float best = s.min_score;
        for (std::size_t j = l.r2.first; j < l.r2.end; ++j) {
            const T x2 = l.p2[j].x(), y2 = l.p2[j].y();
            // Negated as a whole so that a NaN row, which fails the comparisons, is skipped.
            if (!l.m2[j] || !(low <= l.p2[j].y() && l.p2[j].y() <= high)) continue;
            // Compares x2 with x1 - wx and x1 + wx, not |x1 - x2| with wx, because the two can
            // round differently at an edge. A NaN or infinite x2 fails it.
            if (!(x1 - wx <= x2 && x2 <= x1 + wx && y1 - wy <= y2 && y2 <= y1 + wy)) continue;
            const float score = l.d1[i].compare(l.d2[j]);
            if (score > best) best = score, chosen = int(j);
        }
        if (chosen < 0) continue;
        picked.emplace_back(int(i), chosen);
        if (best > partner_score[std::size_t(chosen)])
            partner_score[std::size_t(chosen)] = best, partner[std::size_t(chosen)] = int(i);
    }
    std::vector<std::pair<std::pair<int, int>, float>> accepted;
    for (const auto& [i, j] : picked)
        if (partner[std::size_t(j)] == i) accepted.push_back({{i, j}, partner_score[std::size_t(j)]});
    if (s.sort_by_score)
        std::stable_sort(accepted.begin(), accepted.end(), [](auto& a, auto& b) { return a.second > b.second; });
    Pairs out;
    for (const auto& a : accepted) out.push_back(a.first);
    return out;
}

// The cases below fill this by position, so the order of the fields matters, and available2 can be
// left out because it comes last.
struct Generated {
    int n1, n2;
    bool irregular;     // binary, zero, mis-normed and non-finite descriptors in both lists
    bool x_not_finite;  // every list-2 x is NaN or infinite
    bool few_values;    // three small integer values: many equal scores, key distances near the full ones
    int available2 = 85;  // percent of list-2 points available
};

// Descriptors near a few prototypes (close scores), exact and scaled copies (equal scores),
// list-2 points on the image's half-pixel lattice and on the box edges of list-1 points: the
// float edges of the double list 1 below (x + 0.1, y - 0.1), rounded both ways.
Lists generated(std::mt19937& rng, const Generated& g, int wx, int wy) {
    std::normal_distribution<float> noise;
    // Halved below, so lattice points run from 0 to 751.5 in x and from 0 to 479.5 in y.
    std::uniform_int_distribution<int> column(0, 1503), row(0, 959), pct(0, 99);
    std::vector<std::array<float, 16>> prototypes(12);
    for (auto& p : prototypes)
        for (float& v : p) v = noise(rng);
    std::uniform_int_distribution<std::size_t> proto(0, prototypes.size() - 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto descriptor = [&](const w::Descriptors& earlier) {
        // One percentage draw sets the kind: below 12 a copy of an earlier descriptor if there is
        // one, otherwise below 17 a scaled one, from 94 an irregular one where g.irregular asks
        // for it, and the rest noise around a prototype. With few_values, small integer vectors
        // replace everything but the copies.
        const int kind = pct(rng);
        if (!earlier.empty() && kind < 12) return earlier[std::uniform_int_distribution<std::size_t>(0, earlier.size() - 1)(rng)];
        if (g.few_values) {
            std::array<float, 16> v{};
            for (int k = 0; k < 3; ++k) v[std::size_t(k)] = float(pct(rng) % 5 - 2);
            if (v[0] == 0 && v[1] == 0 && v[2] == 0) v[1] = 1;
            return w::DescriptorFACD(v);
        }
        std::array<float, 16> v = prototypes[proto(rng)];
        for (float& x : v) x += 0.2f * noise(rng);
        if (kind < 17)
            for (float& x : v) x *= 3.0f;
        if (g.irregular && kind >= 94) {
            if (kind == 94) return w::DescriptorFACD(std::array<std::int16_t, 16>{1, 2, 3}, true);
            if (kind == 95) return w::DescriptorFACD(std::array<float, 16>{});
            if (kind == 96) v[3] = nan;
            // Finite itself, but its square of 1e50 is beyond the largest float, about 3.4e38.
            if (kind == 97) v[0] = 1e25f;
            w::DescriptorFACD d(v);
            if (kind == 98) d.norm *= 2.0f;
            if (kind == 99) d.norm = 0.0f;
            return d;
        }
        return w::DescriptorFACD(v);
    };
    Lists l;
    for (int i = 0; i < g.n1; ++i) {
        l.p1.emplace_back(float(column(rng)) / 2.0f, float(row(rng)) / 2.0f);
        l.d1.push_back(descriptor(l.d1));
    }
    std::vector<std::pair<Eigen::Vector2f, w::DescriptorFACD>> two;
    for (int j = 0; j < g.n2; ++j) {
        Eigen::Vector2f p(float(column(rng)) / 2.0f, float(row(rng)) / 2.0f);
        // About 15 percent of the points are aimed at an edge of a list-1 point's box: edges 0 and
        // 1 are its larger and smaller x, 2 and 3 its larger and smaller y. With q.x = 100 and wx
        // = 30, edge 0 gives x = 130.1.
        if (g.n1 > 0 && pct(rng) < 15) {
            const Eigen::Vector2f& q = l.p1[std::uniform_int_distribution<std::size_t>(0, l.p1.size() - 1)(rng)];
            const int edge = pct(rng) % 4;
            const double x = double(q.x()) + 0.1 + (edge == 0 ? wx : edge == 1 ? -wx : 0);
            const double y = double(q.y()) - 0.1 + (edge == 2 ? wy : edge == 3 ? -wy : 0);
            const float step = pct(rng) % 3 == 0 ? -INFINITY : INFINITY;
            // Inside the image, so that the slice's extent stays the image's.
            if (x >= 0.0 && x <= 751.0 && y >= 0.0 && y <= 479.0) {
                p = Eigen::Vector2f(float(x), float(y));
                // Half of the moved points go on to the neighbouring float, so the edge is tested
                // on the rounded value and one step to either side.
                if (pct(rng) % 2) p = Eigen::Vector2f(std::nextafter(p.x(), step), std::nextafter(p.y(), step));
            }
        }
        // Even j get infinity and odd j NaN; the rows stay finite, so list 2 can still be sorted.
        if (g.x_not_finite) p.x() = j % 2 ? nan : std::numeric_limits<float>::infinity();
        w::Descriptors earlier;
        for (const auto& t : two) earlier.push_back(t.second);
        // List-1 descriptors copied into list 2: scores of exactly 1 shared by several points.
        two.emplace_back(p, pct(rng) < 10 && !l.d1.empty() ? l.d1[std::size_t(j) % l.d1.size()] : descriptor(earlier));
    }
    std::stable_sort(two.begin(), two.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
    for (auto& [p, d] : two) l.p2.push_back(p), l.d2.push_back(d);
    for (int i = 0; i < g.n1; ++i) l.m1.push_back(pct(rng) < 85);
    for (int j = 0; j < g.n2; ++j) l.m2.push_back(pct(rng) < g.available2);
    // The ranges leave out 3 points at the start of list 1, and 5 at the start and 4 at the end of
    // list 2, so a search that strays outside can be noticed. For n2 = 600 the slice is 5 to 595;
    // the min and max leave a short list with an empty range instead of a reversed one.
    l.r1 = w::Range(0, 0, std::size_t(std::min(g.n1, 3)), std::size_t(g.n1));
    l.r2 = w::Range(0, 0, std::size_t(std::min(g.n2, 5)), std::size_t(std::max(std::min(g.n2, 5), g.n2 - 4)));
    return l;
}

TEST(PointsMatcher, GridSearchesAgreeWithThePlainScan) {
    using Layout = w::detail::CandidateGrid::Layout;
    struct Case {
        const char* what;
        Generated g;
        int wx, wy;
        float min_score;
        Layout layout;
    };
    const std::vector<Case> cases = {
        {"narrow window, dense list 2", {300, 3000, false, false, false}, 4, 4, 0.4f, Layout::Columns},
        {"window of the drift correction", {400, 1200, true, false, false}, 10, 10, 0.75f, Layout::Columns},
        {"medium window", {400, 600, true, false, false}, 30, 30, 0.4f, Layout::Columns},
        {"medium window, few values", {400, 600, false, false, true}, 30, 30, 0.4f, Layout::Columns},
        {"zero-width columns", {300, 3000, false, false, false}, 0, 20, 0.0f, Layout::Columns},
        // Long row runs in each column: the key bound filters them.
        {"tall box", {400, 600, true, false, false}, 30, 376, 0.4f, Layout::Columns},
        {"tall box, few values", {400, 600, false, false, true}, 30, 376, 0.4f, Layout::Columns},
        {"relocalisation's widest window", {500, 500, true, false, false}, 376, 376, 0.4f, Layout::Keys},
        {"widest window, few values", {500, 500, false, false, true}, 376, 376, 0.4f, Layout::Keys},
        {"whole image, every score admitted", {300, 400, true, false, false}, INT_MAX, INT_MAX, -1.5f, Layout::Keys},
        {"few available, every score admitted", {400, 500, false, false, true, 3}, 376, 376, -1.5f, Layout::Keys},
        {"few available", {400, 500, false, false, false, 3}, 376, 376, 0.4f, Layout::Keys},
        {"high bound from the start", {400, 500, false, false, false}, 376, 376, 0.97f, Layout::Keys},
        {"no list-2 point has a finite x", {200, 500, false, true, false}, 30, 376, 0.4f, Layout::Keys},
        {"no list-2 point has a finite x, columns", {200, 500, false, true, false}, 30, 30, 0.4f, Layout::Columns},
        {"small work: the plain scan", {20, 300, true, false, false}, 376, 376, 0.4f, Layout::Plain},
        {"few points per row window: the plain scan", {400, 500, false, false, false}, 4, 4, 0.4f, Layout::Plain},
        {"empty list 1", {0, 500, false, false, false}, 30, 30, 0.4f, Layout::Plain},
        {"empty list 2", {500, 0, false, false, false}, 30, 30, 0.4f, Layout::Plain},
    };
    // One generator runs through all the cases, so adding, removing or moving a case changes the
    // random data of those after it.
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        for (const bool sort : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (sort ? ", sorted by score" : ""));
            // The windows are passed as the matcher will cut them. For INT_MAX that is 65535,
            // which puts the box edges outside the image, so no point is moved to one.
            const Lists l = generated(rng, c.g, std::uint16_t(c.wx), std::uint16_t(c.wy));
            EXPECT_EQ(w::detail::CandidateGrid::layout(l.p2, l.r2, l.r1.end - l.r1.first,
                                                       double(std::uint16_t(c.wx)), double(std::uint16_t(c.wy))),
                      c.layout);
            w::PointsMatcherConfig s = with(c.min_score, c.wx, c.wy);
            s.sort_by_score = sort;

            Lists mine = l;
            const Pairs expected = scanned<float>(l.p1, l, s);
            EXPECT_EQ(run(Member::FloatFloat, mine, s), expected);
            std::vector<bool> m1 = l.m1, m2 = l.m2;
            for (const auto& [i, j] : expected) m1[std::size_t(i)] = false, m2[std::size_t(j)] = false;
            EXPECT_EQ(mine.m1, m1);
            EXPECT_EQ(mine.m2, m2);
            // Two empty results would agree without testing the grid. With no finite x in list 2
            // nothing can lie in a box, so an empty result is right there.
            if (c.layout != Layout::Plain && !c.g.x_not_finite) {
                EXPECT_FALSE(expected.empty());
            }

            // Double list 1 a tenth of a pixel off the lattice: its row window's float bounds and
            // its double box differ at the edges.
            w::Points2d p1;
            for (const auto& q : l.p1) p1.emplace_back(double(q.x()) + 0.1, double(q.y()) - 0.1);
            mine = l;
            w::MatchPairs<Eigen::Vector2d, Eigen::Vector2f> out;
            // Called directly because run would widen l.p1 as it is, without the tenth of a pixel.
            w::match_cross_area(p1, mine.d1, mine.m1, mine.r1, mine.p2, mine.d2, mine.m2, mine.r2, out, s,
                                w::Ordered<1>{});
            Pairs got;
            for (const auto& [a, b] : out) got.emplace_back(int(a - p1.data()), int(b - mine.p2.data()));
            EXPECT_EQ(got, scanned<double>(p1, l, s));
        }
    }
}

// Unit descriptors on a half circle of the first two values, so that the first key axis is the
// first value. Queries sit at one end of the circle and the only available candidates at the
// other, far along that axis (scores near -1, admitted): the key order must walk out to them,
// leftwards or rightwards.
TEST(PointsMatcher, KeyOrderWalksOutToFarCandidates) {
    auto on_circle = [](double angle) {
        std::array<float, 16> v{};
        v[0] = float(std::cos(angle));
        v[1] = float(std::sin(angle));
        return w::DescriptorFACD(v);
    };
    for (const bool queries_at_zero : {true, false}) {
        SCOPED_TRACE(queries_at_zero ? "walking left" : "walking right");
        Lists l;
        const int n2 = 240;
        for (int j = 0; j < n2; ++j) {
            l.p2.emplace_back(float(j % 20) * 30.0f, float(j) * 2.0f);
            l.d2.push_back(on_circle(M_PI * j / (n2 - 1)));
            // Leaves 25 candidates at the far end. From j = 215 on, their angles are about 162 to
            // 180 degrees, against 0 to 9 for the queries, so the scores lie between -1 and about
            // -0.89. The other direction mirrors this.
            l.m2.push_back(queries_at_zero ? j >= n2 - 25 : j < 25);
        }
        for (int i = 0; i < 120; ++i) {
            l.p1.emplace_back(float(i % 12) * 50.0f, float(i) * 4.0f);
            const double near_end = 0.05 * M_PI * i / 119.0;
            l.d1.push_back(on_circle(queries_at_zero ? near_end : M_PI - near_end));
            l.m1.push_back(true);
        }
        l.r1 = w::Range(0, 0, 0, l.p1.size());
        l.r2 = w::Range(0, 0, 0, l.p2.size());
        using Grid = w::detail::CandidateGrid;
        ASSERT_EQ(Grid::layout(l.p2, l.r2, l.p1.size(), 1000.0, 1000.0), Grid::Layout::Keys);
        // -1.5 lies below any cosine and admits even exact opposites; -0.99 turns away candidates
        // more than about 172 degrees off.
        for (const float min_score : {-1.5f, -0.99f}) {
            SCOPED_TRACE(min_score);
            const w::PointsMatcherConfig s = with(min_score, 1000, 1000);
            Lists mine = l;
            const Pairs expected = scanned<float>(l.p1, l, s);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(run(Member::FloatFloat, mine, s), expected);
        }
    }
}

// A slice the grid does not serve is searched by the row window as before: rows out of order
// or not finite.
TEST(PointsMatcher, GridLeavesUnsortedAndNonFiniteRowsToThePlainScan) {
    using Grid = w::detail::CandidateGrid;
    std::mt19937 rng(13);
    const Lists l = generated(rng, {400, 600, false, false, false}, 376, 376);
    Lists unsorted = l;
    // Exchanging two points far apart in the slice breaks the ascending rows. The descriptors can
    // stay, since layout is not given them.
    std::swap(unsorted.p2[100], unsorted.p2[400]);
    Lists nan_row = l;
    nan_row.p2.back().y() = std::numeric_limits<float>::quiet_NaN();
    // The generated slice ends 4 points before the end of the list, so it is stretched to take in
    // the NaN row.
    nan_row.r2.end = nan_row.p2.size();
    for (const Lists* c : {&unsorted, &nan_row})
        EXPECT_EQ(Grid::layout(c->p2, c->r2, c->r1.end - c->r1.first, 376.0, 376.0), Grid::Layout::Plain);
    // A NaN row past the slice does not matter.
    Lists outside = nan_row;
    // Ends the slice just before the NaN row; the rows left in it are finite and ascending, so the
    // grid serves it again.
    outside.r2.end = outside.p2.size() - 1;
    EXPECT_NE(Grid::layout(outside.p2, outside.r2, outside.r1.end - outside.r1.first, 376.0, 376.0),
              Grid::Layout::Plain);
}

}  // namespace
