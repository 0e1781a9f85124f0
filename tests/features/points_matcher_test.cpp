#include "slam/features/points_matcher.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/features/row_order_check.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <array>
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
    std::array<float, 16> v{};
    std::copy(head.begin(), head.end(), v.begin());
    return w::DescriptorFACD(v);
}

struct Lists {
    w::Points2f p1, p2;
    w::Descriptors d1, d2;
    std::vector<bool> m1, m2;
    w::Range r1, r2;
};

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

w::Points2d widen(const w::Points2f& p) {
    w::Points2d out;
    for (const auto& q : p) out.push_back(q.cast<double>());
    return out;
}

// Runs one member, returning the new pairs as indexes; the masks of l are updated in place.
Pairs run(Member m, Lists& l, const w::PointsMatcherConfig& s, std::size_t prefilled = 0) {
    Pairs result;
    auto collect = [&](const auto& out, const auto* base1, const auto* base2) {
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

w::PointsMatcherConfig with(float min_score, int wx = INT_MAX, int wy = INT_MAX) {
    w::PointsMatcherConfig s;
    s.min_score = min_score;
    s.window_x = wx;
    s.window_y = wy;
    return s;
}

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
    cases.push_back({"score equal to min_score", make({{kO, desc({3, 4})}}, {{kO, kA}}), with(0.6f), {}, {true}});
    cases.push_back({"score just above min_score", make({{kO, desc({3, 4})}}, {{kO, kA}}), with(0.59f), {{0, 0}},
                     {false}});
    cases.push_back({"box edges are inside",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(53, 50), kA}, {Eigen::Vector2f(10, 197), kB}}),
                     with(0.5f, 3, 3), {{0, 0}, {1, 1}}, {false, false}});
    cases.push_back({"one pixel beyond the box",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(54, 50), kA}, {Eigen::Vector2f(10, 196), kB}}),
                     with(0.5f, 3, 3), {}, {true, true}});
    cases.push_back({"window 65539 acts as 3",
                     make({{kO, kA}, {Eigen::Vector2f(10, 200), kB}},
                          {{Eigen::Vector2f(53, 50), kA}, {Eigen::Vector2f(10, 196), kB}}),
                     with(0.5f, 65539, 65539), {{0, 0}}, {false, true}});
    cases.push_back({"default windows reach everything",
                     make({{Eigen::Vector2f(0, 0), kA}}, {{Eigen::Vector2f(60000, 60000), kA}}), with(0.5f),
                     {{0, 0}}, {false}});
    {
        Lists l = make({{kO, kA}, {kO, kB}}, {{kO, kA}, {kO, kB}});
        l.m1[0] = false;
        l.m2[1] = false;
        cases.push_back({"masks false on entry", l, with(0.5f), {}, {false, true}});
    }
    {
        Lists l = make({{kO, kA}, {kO, kB}, {kO, kA}}, {{kO, kA}, {kO, kB}, {kO, kB}});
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
            const auto m1 = l.m1, m2 = l.m2;
            EXPECT_THROW(run(m, l, with(0.5f), 1), std::out_of_range);
            EXPECT_EQ(l.m1, m1);
            EXPECT_EQ(l.m2, m2);
        }
    }
}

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
    const double wx = std::uint16_t(s.window_x), wy = std::uint16_t(s.window_y);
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
            if (nearest && d > best_d) continue;
            const float score = l.d1[i].compare(l.d2[j]);
            if (score > best) best = score, chosen = int(j), best_d = d;
        }
        if (chosen < 0) continue;
        picked.emplace_back(int(i), chosen);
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
    std::sort(l.p2.begin(), l.p2.end(), [](const auto& a, const auto& b) { return a.y() < b.y(); });
    for (int i = 0; i < n1; ++i) l.m1.push_back(bit(rng) != 0);
    for (int j = 0; j < n2; ++j) l.m2.push_back(bit(rng) != 0);
    std::uniform_int_distribution<int> b1(0, n1), b2(0, n2);
    int a = b1(rng), b = b1(rng);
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
        std::swap(l.d2[0], l.d2[1]);
        w::CM out;
        w::match_cross_area_epipolar_lines(lines, l.p1, l.d1, l.m1, l.r1, l.p2, l.d2, l.m2, l.r2, out,
                                           {c.bound, camera}, with(0.5f, 3, c.window_y));
        Pairs got;
        for (const auto& [a, b] : out) got.emplace_back(int(a - l.p1.data()), 1 - int(b - l.p2.data()));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
    Lists l = make({{kO, kA}, {kO, kB}}, {{kO, kA}});
    w::CM out;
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w::sorted_by_row(c.points, c.first, c.end), c.abort_line == nullptr);
        if (c.abort_line == nullptr) {
            w::abort_unless_by_row(c.points, c.first, c.end, "w::m");
        } else {
            EXPECT_DEATH(w::abort_unless_by_row(c.points, c.first, c.end, "w::m"), c.abort_line);
        }
    }
}

}  // namespace
