// Spanning trees of the covisibility counts (against Boost Graph's Kruskal and a dense count),
// their anchors and the anchor merge along loops, the two relative-pose residuals and the
// essential graph's bounds and no-loop paths.
#include "slam/loopclosure/essential_graph.h"

#include "tests/loopclosure/essential_graph_fixtures.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/jacobian_check.h"
#include "tests/support/map_builder.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>
#include <gtest/gtest.h>

#include "slam/lma/exceptions.h"

#include <limits>
#include <numeric>
#include <random>

namespace {

using namespace wq::test;

// One camera; point p is observed by every keyframe listed in observers[p].
Solution covisibility_map(int keyframes, const std::vector<std::vector<int>>& observers) {
    // The indices run keyframe, camera, observation, and the inner size of 1 is the single camera.
    // With two keyframes and observers {{0}, {0, 1}}, keyframe 0 gets points {0, 1} and keyframe 1
    // gets {1}.
    std::vector<std::vector<std::vector<int>>> links(std::size_t(keyframes), std::vector<std::vector<int>>(1));
    for (std::size_t p = 0; p < observers.size(); ++p)
        for (const int k : observers[p]) links[std::size_t(k)][0].push_back(int(p));
    return map_from_links(1, links, int(observers.size()));
}

// A point is seen by a run of two to four consecutive keyframes, cut off at the last one: with 5
// keyframes, first = 3 and extra = 3 give {3, 4}, not {3, 4, 5, 6}. The runs make neighbours share
// points, and their random starts can leave gaps, so the map may fall into several trees.
Solution random_covisibility_map(std::mt19937& rng, int keyframes, int points) {
    std::uniform_int_distribution<int> kf(0, keyframes - 1), span(1, 3);
    std::vector<std::vector<int>> observers(static_cast<std::size_t>(points));
    for (auto& o : observers) {
        const int first = kf(rng), extra = span(rng);
        for (int k = first; k < std::min(keyframes, first + extra + 1); ++k) o.push_back(k);
        if (rng() % 4 == 0) o.push_back(kf(rng));  // an occasional far observer
        // The far observer can precede the run or repeat one of its keyframes. Sorting comes first
        // because std::unique drops only adjacent repeats, and a repeat left in would link the
        // point twice to one keyframe.
        std::sort(o.begin(), o.end());
        o.erase(std::unique(o.begin(), o.end()), o.end());
    }
    return covisibility_map(keyframes, observers);
}

// Dense n×n count of point pairs, independent of the library's sparse count.
std::vector<std::vector<float>> dense_counts(const Solution& map) {
    const std::size_t n = map.poses.size();
    std::vector<std::vector<float>> c(n, std::vector<float>(n, 0.0f));
    for (std::size_t p = 0; p < map.i3d_to_i2d.size(); ++p) {
        // The set counts a keyframe once however many of its observations see the point, and its
        // ascending order makes a smaller than b below.
        std::set<std::size_t> kfs;
        for (const int i2d : map.i3d_to_i2d[p]) kfs.insert(map.i2d_to_range(i2d).pose);
        // A point seen by keyframes 1, 3 and 4 adds one to c[1][3], c[1][4] and c[3][4]. The lower
        // triangle stays zero, so readers must index with the smaller keyframe first.
        for (auto a = kfs.begin(); a != kfs.end(); ++a)
            for (auto b = std::next(a); b != kfs.end(); ++b) c[*a][*b] += 1.0f;
    }
    return c;
}

// Equal counts allow several maximum spanning trees, so the two results are compared by total
// weight and number of edges, not edge by edge. What the library's trees must satisfy on their own
// is checked inside the loop.
TEST(SpanningTree, MatchesBoostKruskalOnRandomCovisibility) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        const int n = 5 + trial * 3;
        Solution map = random_covisibility_map(rng, n, 2 * n);
        // Every third trial fixes some poses, the others have none. In trial 1, n = 8 gives {4, 7,
        // 12}: two candidates for an anchor, and one index beyond the keyframes that must never
        // become one.
        if (trial % 3 == 1) map.fixed_poses = {std::int32_t(n / 2), std::int32_t(n - 1), std::int32_t(n + 4)};
        const auto counts = dense_counts(map);
        Graph g(static_cast<std::size_t>(n));
        // Boost minimises, so the counts go in negated to make its result the maximum tree. Pairs
        // sharing no point get no edge, which lets the graph fall apart into a forest.
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q)
                if (counts[p][q] > 0) boost::add_edge(p, q, -double(counts[p][q]), g);
        std::vector<boost::graph_traits<Graph>::edge_descriptor> mst;
        boost::kruskal_minimum_spanning_tree(g, std::back_inserter(mst));
        double boost_weight = 0.0;
        // Subtracting undoes the negation: edges of -3 and -2 add up to a weight of 5.
        for (const auto& e : mst) boost_weight -= boost::get(boost::edge_weight, g, e);

        const auto trees = fq::spanning_tree(map);
        double weight = 0.0;
        std::set<std::uint64_t> covered, anchors;
        std::size_t edges = 0;
        for (const auto& t : trees) {
            // A tree has one edge fewer than it has nodes; a lone keyframe is a tree with no edge.
            EXPECT_EQ(t.edges.size() + 1, t.keyframes.size());
            for (const auto& e : t.edges) {
                // The order matters for the next check: with the ends swapped, the lookup would
                // read the zero half of the dense counts.
                EXPECT_LT(e.first, e.second);
                EXPECT_EQ(e.weight, counts[e.first][e.second]);  // sparse count = dense count
                EXPECT_TRUE(t.keyframes.count(e.first) && t.keyframes.count(e.second));
                weight += e.weight;
            }
            edges += t.edges.size();
            for (const auto k : t.keyframes) EXPECT_TRUE(covered.insert(k).second) << "keyframe in two trees";
            EXPECT_TRUE(t.has_anchor && t.keyframes.count(t.anchor));
            EXPECT_TRUE(anchors.insert(t.anchor).second);
            // A fixed pose of the tree, else its smallest keyframe.
            std::uint64_t expected = *t.keyframes.begin();
            // The fixed poses are an ordered set, so the first hit is the smallest one in this
            // tree. With {4, 7, 12} fixed, a tree holding both 4 and 7 expects 4.
            for (const int f : map.fixed_poses)
                if (t.keyframes.count(std::uint64_t(f))) {
                    expected = std::uint64_t(f);
                    break;
                }
            EXPECT_EQ(t.anchor, expected);
        }
        // Together with the failed-insert check above, this makes the trees a partition of the
        // keyframes, isolated ones included.
        EXPECT_EQ(covered.size(), std::size_t(n));
        // A forest over n keyframes has n minus the number of trees as its edge count, so equal
        // counts also mean equally many trees.
        EXPECT_EQ(edges, mst.size()) << "trial " << trial;
        EXPECT_DOUBLE_EQ(weight, boost_weight) << "trial " << trial;
    }
}

TEST(SpanningTree, SmallMapsAndAnchors) {
    EXPECT_TRUE(fq::spanning_tree(Solution{}).empty());
    {
        const auto trees = fq::spanning_tree(covisibility_map(1, {{0}}));
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees[0].keyframes, (std::set<std::uint64_t>{0}));
        EXPECT_TRUE(trees[0].edges.empty());
        EXPECT_EQ(trees[0].anchor, 0u);
    }
    {
        // Consecutive keyframes sharing no point stay apart.
        const auto trees = fq::spanning_tree(covisibility_map(2, {{0}, {1}}));
        ASSERT_EQ(trees.size(), 2u);
        EXPECT_EQ(trees[0].anchor, 0u);
        EXPECT_EQ(trees[1].anchor, 1u);
    }
    {
        std::vector<std::vector<int>> chain;
        // Point k is seen by keyframes k and k + 1 only, so eight points tie the nine keyframes
        // into one chain with no other edges.
        for (int k = 0; k + 1 < 9; ++k) chain.push_back({k, k + 1});
        Solution map = covisibility_map(9, chain);
        map.fixed_poses = {3, 7};
        const auto trees = fq::spanning_tree(map);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees[0].anchor, 3u);
        // Without fixed poses the anchor falls back from 3 to the smallest keyframe of the tree.
        map.fixed_poses.clear();
        EXPECT_EQ(fq::spanning_tree(map)[0].anchor, 0u);
    }
}

TEST(SpanningTree, CheckTreesNamesTheFault) {
    fq::SpanningTree a, b;
    a.keyframes = {0};
    a.has_anchor = true;
    b.keyframes = {1};
    EXPECT_NO_THROW(fq::check_trees({}));
    try {
        fq::check_trees({a, b});
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message names the tree by its position in the list, so the anchored first tree has
        // to pass before tree 1 is reported.
        EXPECT_STREQ(e.what(), "tree 1 has no anchor !\n");
    }
    // Neither tree sets its anchor number, so both still hold the default 0 and now clash.
    b.has_anchor = true;
    try {
        fq::check_trees({a, b});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a tree already has anchor 0\n");
    }
}

// The results carry a keyframe index and are otherwise left at their defaults, so this list suits
// tests of anchors and index checks, not of measured poses. Their order is kept, which matters
// where an early result ends the processing of a query.
fq::LoopList loop(std::uint64_t q, std::vector<std::uint64_t> keyframes) {
    fq::LoopList loops;
    for (const auto k : keyframes) {
        fq::descriptors::LoopDetectorManager::Result r;
        r.keyframe = k;
        loops[q].push_back(r);
    }
    return loops;
}

TEST(UpdateAnchors, TheSmallerAnchorWinsAlongLoops) {
    auto tree = [](std::set<std::uint64_t> k, std::uint64_t anchor) {
        fq::SpanningTree t;
        t.keyframes = std::move(k);
        t.has_anchor = true;
        t.anchor = anchor;
        return t;
    };
    struct Case {
        const char* name;
        fq::LoopList loops;
        std::vector<std::uint64_t> anchors;
        std::set<std::int32_t> fixed;
    };
    // Trees: {2..5} anchored at 2, {10..14} at 10, {20, 21} at 20.
    const Case cases[] = {
        // Query tree anchored at 10 meets the tree of 2: it takes 2; the next result (20) is skipped.
        {"query takes the smaller", loop(12, {3, 20}), {2, 2, 20}, {2, 20}},
        // Query tree anchored at 2: the detected trees take 2, and every result is processed.
        {"detected take the query's", loop(4, {11, 21}), {2, 2, 2}, {2}},
        {"loop inside one tree", loop(13, {10, 11}), {2, 10, 20}, {2, 10, 20}},
        {"unknown keyframe", loop(99, {3}), {2, 10, 20}, {2, 10, 20}},
    };
    for (const Case& c : cases) {
        std::vector<fq::SpanningTree> trees{tree({2, 3, 4, 5}, 2), tree({10, 11, 12, 13, 14}, 10), tree({20, 21}, 20)};
        Solution map;
        // Pose 7 is in none of the expected sets: the fixed poses are replaced by the anchors in
        // use, not added to. Trees that share an anchor give one entry, so anchors {2, 2, 20}
        // leave {2, 20}.
        map.fixed_poses = {7};
        fq::update_anchors(map, trees, c.loops);
        std::vector<std::uint64_t> anchors;
        for (const auto& t : trees) anchors.push_back(t.anchor);
        EXPECT_EQ(anchors, c.anchors) << c.name;
        EXPECT_EQ(map.fixed_poses, c.fixed) << c.name;
        // Merging passes on the anchor alone; the keyframes stay in their own trees.
        EXPECT_EQ(trees[1].keyframes.size(), 5u) << c.name;
    }
}

TEST(RelativeDistance, JacobiansAndRotationWeight) {
    std::mt19937 rng(11);
    std::normal_distribution<double> n(0.0, 1.0);
    // The scale s acts on the rotation vector only, while the translation is drawn with unit
    // deviation whatever s is. With s = 1e-4 the measurement M below is thus almost exact in
    // rotation but off by a translation of order one.
    auto random_pose = [&](double s) {
        return fq::Transform_<double>(w::rotation_exp(w::skew_matrixd(s * Eigen::Vector3d(n(rng), n(rng), n(rng)))),
                                      Eigen::Vector3d(n(rng), n(rng), n(rng)));
    };
    for (int trial = 0; trial < 10; ++trial) {
        fq::Transform_<double> A = random_pose(1.0), B = random_pose(1.0);
        const fq::Transform_<double> M = w::relative(A, B) * random_pose(1e-4);
        fq::RelativeDistance2Pose_ f{M, 2.0, 3.0};
        EXPECT_TRUE(analytic_jacobian_matches(f, 1e-3, A, B)) << trial;
        // The rotation weight scales only the rotation rows, of the residual and the Jacobians.
        fq::RelativeDistance2Pose_ plain{M, 2.0, 1.0};
        relative_pose::Vector6 r, r1;
        relative_pose::Matrix6 Ja, Jb, Ja1, Jb1;
        f(A, B, r);
        plain(A, B, r1);
        f.analytical_derivative(A, B, Ja, Jb);
        plain.analytical_derivative(A, B, Ja1, Jb1);
        // The translation rows do not depend on the rotation weight and must agree exactly. The
        // rotation rows are compared with a tolerance, as the factor 3 may be multiplied in at
        // another point and round differently.
        EXPECT_EQ(r.head<3>(), r1.head<3>());
        EXPECT_TRUE(r.tail<3>().isApprox(3.0 * r1.tail<3>(), 1e-12));
        EXPECT_EQ(Ja.topRows<3>(), Ja1.topRows<3>());
        EXPECT_TRUE(Jb.bottomRows<3>().isApprox(3.0 * Jb1.bottomRows<3>(), 1e-12));
        // The one-pose form is the same residual with weight on every row and no rotation weight.
        fq::RelativeDistance1Pose_ one{M, &A, 2.0};
        relative_pose::Vector6 r2;
        one(B, r2);
        EXPECT_EQ(r2, r1);
    }
}

TEST(EssentialGraph, NoLoopsLeavesThePosesAndBadIndicesThrow) {
    DriftingCircle c = drifting_circle(12, {11});
    const w::Poses before = c.map.poses;
    const auto edges = fq::optimise_essential_graph(c.map, c.trees, {});
    EXPECT_TRUE(edges[0].empty() && edges[1].empty());
    for (std::size_t k = 0; k < before.size(); ++k) EXPECT_TRUE(same_bits(before[k], c.map.poses[k]));

    // The keyframes run from 0 to 11, so the first pair has a query one past the end and the
    // second a valid query with a detected keyframe out of range.
    for (const auto& [q, d] : {std::pair<std::uint64_t, std::uint64_t>{12, 0}, {11, 40}}) {
        fq::LoopList bad = loop(q, {d});
        EXPECT_THROW(fq::optimise_essential_graph(c.map, c.trees, bad), std::out_of_range);
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_TRUE(same_bits(before[k], c.map.poses[k]));
    }
}

// A pose with a NaN component makes the first cost NaN: the solver's error leaves the call before
// any pose is written.
TEST(EssentialGraph, NanPoseRaisesWithTheMapUnchanged) {
    DriftingCircle c = drifting_circle(12, {11});
    c.map.poses[5].t.x() = std::numeric_limits<double>::quiet_NaN();
    const w::Poses before = c.map.poses;
    try {
        fq::optimise_essential_graph(c.map, c.trees, c.loops);
        FAIL() << "no error";
    } catch (const lma::NAN_ERROR& e) {
        EXPECT_NE(std::string(e.what()).find(" NAN : cost_and_save in functor "), std::string::npos) << e.what();
    }
    // The copy holds the NaN as well, and NaN is unequal even to itself, so a plain == would fail
    // on pose 5 although nothing had changed it.
    for (std::size_t k = 0; k < before.size(); ++k) EXPECT_TRUE(same_bits(before[k], c.map.poses[k]));
}

}  // namespace
