/*
 * Checks the covisibility graph, which keeps for a pair of keyframes the set of 3D points both
 * observe, and the neighbour queries on it. A full build is compared with a brute-force one; an
 * incremental graph, fed one keyframe at a time, is compared with a rebuild after each step and
 * undone on a copy. Small maps described by the point ids a keyframe sees pin down thresholds,
 * ties, unknown keyframes and empty input.
 */
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include "tests/slam/misc_test_support.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using misc_test::StreamCapture;
using Graph = std::vector<std::map<std::int32_t, PoseGraph::PointSet>>;

// The rebuild exactly as first written: every point once per keyframe.
Graph literal_rebuild(const Solution& map) {
    // For each keyframe b, the points b observes are filed under every keyframe in the point's
    // observer list, b included. With lists {0, 1} for point 0 and {1} for point 1, row 0 is {0:
    // {0}, 1: {0}} and row 1 is {0: {0}, 1: {0, 1}}.
    const auto lists = map.list_of_p3ds_poses();
    const std::size_t K = map.poses.size();
    Graph g(K);
    for (std::size_t b = 0; b < K; ++b) {
        std::vector<std::vector<std::int32_t>> per(K);
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (std::find(lists[i].begin(), lists[i].end(), b) != lists[i].end())
                for (unsigned k : lists[i]) per[k].push_back(std::int32_t(i));
        for (std::size_t k = 0; k < K; ++k) {
            std::sort(per[k].begin(), per[k].end());
            per[k].erase(std::unique(per[k].begin(), per[k].end()), per[k].end());
            // A pair without common points gets no key at all; the test compares the maps with ==,
            // where an extra key holding an empty set would count as a difference.
            if (!per[k].empty()) g[b][std::int32_t(k)].insert(per[k].begin(), per[k].end());
        }
    }
    return g;
}

// Keys with an empty set dropped: what an undo leaves behind is otherwise equal.
Graph without_empty_sets(Graph g) {
    // g is a copy, so the caller's graph keeps its empty sets. erase returns the entry after the
    // removed one, so the iterator is advanced only when nothing is erased.
    for (auto& row : g)
        for (auto it = row.begin(); it != row.end();) it = it->second.empty() ? row.erase(it) : std::next(it);
    return g;
}

TEST(PoseGraph, RebuildEqualsTheLiteralAlgorithm) {
    for (int cams : {2, 4}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << cams << " cameras, seed " << seed);
            wq::test::MapBuilderOptions o;
            o.cameras = cams;
            o.fisheye = seed == 2;
            o.keyframes = 9;
            o.points = 250;
            o.step = 1.0;
            o.max_depth = 5.0;
            o.unlinked_per_range = 1;
            o.seed = seed;
            const Solution map = wq::test::build_map(o);
            const PoseGraph g(map);
            EXPECT_EQ(g.graph, literal_rebuild(map));
            EXPECT_EQ(g.p3ds_poses, map.list_of_p3ds_poses());
            EXPECT_EQ(g.poses_p3ds, map.list_of_poses_p3ds());
            // Symmetric, and not all neighbours of everyone (the trajectory is long enough).
            for (std::size_t a = 0; a < g.graph.size(); ++a)
                for (auto& [b, s] : g.graph[a]) EXPECT_EQ(s, g.graph[b].at(std::int32_t(a)));
            // A non-empty row also holds its own keyframe, so more than one key means at least one
            // real neighbour.
            EXPECT_LT(g.graph[0].size(), map.poses.size());
            EXPECT_GT(g.graph[0].size(), 1u);
        }
    }
}

// Replays a built map keyframe by keyframe. A point appears with the last keyframe that observes
// it, and the older observations are linked to it then (as triangulation with older keyframes
// does), so new points are also seen by several older keyframes. Points observed once are left
// unlinked here (tested apart).
TEST(PoseGraph, IncrementalUpdateAndUndoAgainstTheRebuild) {
    wq::test::MapBuilderOptions o;
    o.cameras = 2;
    o.keyframes = 8;
    o.points = 220;
    o.step = 0.5;
    const Solution src = wq::test::build_map(o);
    const auto observers = src.list_of_p3ds_poses();

    Solution map;
    map.cameras = src.cameras;
    PoseGraph inc;
    std::vector<int> created_at(src.p3ds.size(), -1), src_to_map(src.p3ds.size(), -1);
    std::size_t missing_seen = 0;
    for (std::size_t v = 0; v < src.poses.size(); ++v) {
        SCOPED_TRACE(v);
        // Both are taken before the map grows: the undo must give back this graph, and n3d splits
        // older points (ids below it) from those this step creates.
        const PoseGraph before = inc;
        const std::uint64_t n3d = map.p3ds.size();
        map.poses.push_back(src.poses[v]);
        for (std::size_t c = 0; c < src.ncam(); ++c) {
            const w::Range& r = src.ranges[v * src.ncam() + c];
            // The end is worked out before the points are added, while p2ds.size() is still the
            // start. Copying the ranges in source order gives a 2D observation the same index in
            // both maps, so source indices can be passed to add_2d_to_3d directly.
            map.ranges.emplace_back(v, c, map.p2ds.size(), map.p2ds.size() + (r.end - r.first));
            for (auto i = r.first; i < r.end; ++i) map.add(src.p2ds[i], src.descriptors[i]);
        }
        // Points whose last observer is v are created now and linked in every keyframe so far.
        for (std::size_t j = 0; j < src.p3ds.size(); ++j) {
            // The observer lists are taken as ascending, so back() is the last observer. Waiting
            // for it means the point's 2D indices all exist in the replayed map when they are
            // linked.
            if (observers[j].empty() || observers[j].back() != v || src.i3d_to_i2d[j].size() < 2) continue;
            src_to_map[j] = map.add(src.p3ds[j]);
            map.i3d_to_i2d.emplace_back();
            created_at[j] = int(v);
            for (std::int32_t i2d : src.i3d_to_i2d[j]) map.add_2d_to_3d(i2d, src_to_map[j]);
        }
        // Older points observed again by v.
        for (std::size_t c = 0; c < src.ncam(); ++c) {
            const w::Range& r = src.ranges[v * src.ncam() + c];
            for (auto i = r.first; i < r.end; ++i) {
                const int j = src.i2d_to_i3d[i];
                if (j >= 0 && created_at[j] >= 0 && created_at[j] < int(v)) map.add_2d_to_3d(int(i), src_to_map[j]);
            }
        }
        inc.update_last_keyframe(map);
        const PoseGraph full(map);
        const auto vi = std::int32_t(v);
        for (std::size_t k = 0; k < map.poses.size(); ++k) {
            const auto ki = std::int32_t(k);
            EXPECT_EQ(inc.nb_shared(vi, ki), full.nb_shared(vi, ki)) << k;
            // operator() throws for a pair without common points, so the sets are fetched only
            // once the counts show there is something to compare.
            if (full.nb_shared(vi, ki) > 0) {
                EXPECT_EQ(inc(vi, ki), full(vi, ki));
                EXPECT_EQ(inc(ki, vi), full(ki, vi));
            }
            // The own set must be complete for older keyframes too: a point created now also joins
            // that of each older observer.
            if (full.nb_shared(ki, ki) > 0) {
                EXPECT_EQ(inc(ki, ki), full(ki, ki));
            }
        }
        // Old-old pairs miss exactly the points created later and seen by both.
        for (std::int32_t a = 0; a < vi; ++a)
            for (std::int32_t b = 0; b < vi; ++b) {
                if (a == b) continue;
                PoseGraph::PointSet expected_missing;
                for (std::size_t j = 0; j < src.p3ds.size(); ++j) {
                    if (src_to_map[j] < 0) continue;
                    const auto& ob = observers[j];
                    // A point seen by keyframes 0, 1 and 3 is created at step 3: the update enters
                    // it for the pairs with 3, but 0-1 lacks it, as 3 > 0 and 3 > 1. A point
                    // created at step 1 and seen by 0 and 1 was entered for 0-1 at that step, so
                    // it is not expected here.
                    if (std::count(ob.begin(), ob.end(), unsigned(a)) && std::count(ob.begin(), ob.end(), unsigned(b)) &&
                        created_at[j] > a && created_at[j] > b) {
                        expected_missing.insert(src_to_map[j]);
                    }
                }
                PoseGraph::PointSet f = full.nb_shared(a, b) ? full(a, b) : PoseGraph::PointSet{};
                PoseGraph::PointSet i = inc.nb_shared(a, b) ? inc(a, b) : PoseGraph::PointSet{};
                PoseGraph::PointSet missing;
                // PointSet is ordered, as set_difference and includes require. The subset check is
                // needed as well: a surplus point in the incremental set would not show up in the
                // difference.
                std::set_difference(f.begin(), f.end(), i.begin(), i.end(), std::inserter(missing, missing.end()));
                EXPECT_TRUE(std::includes(f.begin(), f.end(), i.begin(), i.end()));
                EXPECT_EQ(missing, expected_missing) << a << "-" << b;
                missing_seen += missing.size();
            }

        // Undo right away, then redo for the next step.
        PoseGraph undone = inc;
        // The undo runs on a copy while map still holds keyframe v and its points, so inc carries
        // the update into the next step.
        undone.remove_last_keyframe(map, n3d);
        EXPECT_EQ(without_empty_sets(undone.graph), without_empty_sets(before.graph));
        EXPECT_EQ(undone.p3ds_poses, before.p3ds_poses);
        EXPECT_EQ(undone.poses_p3ds, before.poses_p3ds);
        EXPECT_EQ(undone.graph.size(), v);
        for (auto& row : undone.graph) {
            EXPECT_EQ(row.count(vi), 0u);
            for (auto& [k, s] : row) EXPECT_TRUE(s.empty() || std::uint64_t(*s.rbegin()) < n3d);
        }
    }
    EXPECT_GT(missing_seen, 0u);  // the fixture does reach the old-old case
}

// Keyframe k observes the listed point ids (one camera, one observation per point).
Solution map_of_views(const std::vector<std::vector<int>>& views, int npoints) {
    // Only the links matter here: the points share one position and the observations one pixel.
    // The ids in views must lie in [0, npoints), since the observation lists are created first.
    Solution map;
    map.cameras = wq::test::make_builder_rig(1, false);
    for (int j = 0; j < npoints; ++j) {
        map.add(Eigen::Vector3d(0, 5, 0));
        map.i3d_to_i2d.emplace_back();
    }
    for (std::size_t k = 0; k < views.size(); ++k) {
        map.poses.push_back(wq::test::builder_pose(int(k), 0.1));
        auto guard = w::add_range(k, 0, map.ranges, map.p2ds);
        for (int j : views[k]) map.add(Eigen::Vector2f(1, 1), w::DescriptorFACD(), j);
    }
    return map;
}

std::vector<int> iota(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(PoseGraph, NeighbourQueriesThresholdsAndTies) {
    // Keyframe 0 sees 0..29; 1 shares 20, 2 shares 15, 3 shares 11, 4 shares 10, 5 nothing
    // (its own 12 points), 6 shares 20 like 1.
    const Solution map = map_of_views(
        {iota(0, 30), iota(0, 20), iota(0, 15), iota(0, 11), iota(0, 10), iota(100, 112), iota(10, 30)}, 120);
    const PoseGraph g(map);
    using V = std::vector<std::uint32_t>;
    // Order is by falling share, then rising index, and a keyframe counts as its own neighbour:
    // shares 30, 20, 20, 15, 11 for 0, 1, 6, 2, 3. Keyframe 4 with exactly 10 appears only in
    // all_neighbours, as neighbours wants more than 10.
    EXPECT_EQ(g.neighbours(0), (V{0, 1, 6, 2, 3}));
    EXPECT_EQ(g.all_neighbours(0), (V{0, 1, 6, 2, 3, 4}));
    EXPECT_EQ(g.neighbours(4), V{});  // shares 10 with 0, 1, 2, 3 and itself: never more
    EXPECT_EQ(g.all_neighbours(4), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.neighbours(5), V{5});  // no shared point: itself only
    // Keyframe 3 ties with 0, 1 and 2 at 11 points, so its own index comes last; it gets no
    // special first place.
    EXPECT_EQ(g.neighbours(3), (V{0, 1, 2, 3}));
    EXPECT_EQ(g.best_neighbours(0, 3), (V{0, 1, 6}));
    EXPECT_EQ(g.best_neighbours(0, 2, 10), (V{0, 1}));
    // The minimum is strict as well: 2 shares exactly 15 and is left out. The requested number is
    // an upper limit that includes the keyframe itself.
    EXPECT_EQ(g.best_neighbours(0, 9, 15), (V{0, 1, 6}));
    EXPECT_EQ(g.best_neighbours(0, 0, 0), V{});
    EXPECT_EQ(g.best_neighbours(0, 0), V{});
    EXPECT_EQ(g.nb_shared(0, 3), 11u);
    EXPECT_EQ(g.nb_shared(0, 5), 0u);
    EXPECT_EQ(g.nb_shared(99, 0), 0u);
    EXPECT_EQ(g.nb_shared(-1, 0), 0u);
    const std::vector<int> first_ten = iota(0, 10);
    EXPECT_EQ(g(0, 4), PoseGraph::PointSet(first_ten.begin(), first_ten.end()));

    EXPECT_THROW(g.neighbours(7), std::out_of_range);
    EXPECT_THROW(g.all_neighbours(7), std::out_of_range);
    EXPECT_THROW(g.best_neighbours(7, 3, 1), std::out_of_range);
    // Without a minimum an unknown keyframe yields an empty list; the call with three arguments
    // throws.
    EXPECT_EQ(g.best_neighbours(7, 3), V{});
    EXPECT_THROW(g(0, 5), std::out_of_range);
    EXPECT_THROW(g(7, 0), std::out_of_range);
    EXPECT_THROW(g(-1, 0), std::out_of_range);
}

// The rows counted on demand answer as the whole graph: on the ties fixture (thresholds at 10 and
// equal shares), on built maps and for an unknown keyframe.
TEST(PoseGraph, CovisibilityRowsAnswerAsTheGraph) {
    std::vector<Solution> maps;
    maps.push_back(map_of_views(
        {iota(0, 30), iota(0, 20), iota(0, 15), iota(0, 11), iota(0, 10), iota(100, 112), iota(10, 30)}, 120));
    for (int cams : {2, 4}) {
        wq::test::MapBuilderOptions o;
        o.cameras = cams;
        o.keyframes = 12;
        o.points = 300;
        o.step = 0.6;
        o.max_depth = 5.0;
        o.unlinked_per_range = 1;
        o.seed = std::uint32_t(cams);
        maps.push_back(wq::test::build_map(o));
    }
    for (const Solution& map : maps) {
        const PoseGraph g(map);
        const CovisibilityRows rows(map);
        for (std::size_t k = 0; k < map.poses.size(); ++k) {
            SCOPED_TRACE(testing::Message() << map.poses.size() << " keyframes, keyframe " << k);
            EXPECT_EQ(rows.neighbours(k), g.neighbours(k));
            // 20 asks for more than the 7 or 12 keyframes a map has, while 10 and 15 equal shares
            // found in the first map, where a strict and a loose comparison would differ.
            for (const std::size_t n : {0, 2, 5, 20})
                for (const std::size_t min_shared : {0, 10, 15})
                    EXPECT_EQ(rows.best_neighbours(k, n, min_shared), g.best_neighbours(k, n, min_shared));
        }
        EXPECT_THROW(rows.neighbours(map.poses.size()), std::out_of_range);
        EXPECT_THROW(rows.best_neighbours(map.poses.size(), 2, 10), std::out_of_range);
    }
}

TEST(PoseGraph, PointSeenOnceAndEmptyCases) {
    // Keyframe 1 brings point 3 seen by its single observation, and points 0..2 seen by itself
    // and keyframe 0.
    Solution map = map_of_views({iota(0, 3)}, 4);
    PoseGraph g(map);
    map.poses.push_back(wq::test::builder_pose(1, 0.1));
    {
        auto guard = w::add_range(1, 0, map.ranges, map.p2ds);
        for (int j : {0, 1, 2, 3}) map.add(Eigen::Vector2f(2, 2), w::DescriptorFACD(), j);
    }
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture err;
    g.update_last_keyframe(map);
    EXPECT_NE(err.text().find(" 3D points seen only once "), std::string::npos);
    // Keyframe 1 observes four points, but point 3 has a single observation and is left out of the
    // graph, so the count is 3.
    EXPECT_EQ(g.nb_shared(1, 1), 3u);
    EXPECT_EQ(g.nb_shared(0, 1), 3u);
    EXPECT_TRUE(g.p3ds_poses[3].empty());

    StreamCapture out(std::cout);
    PoseGraph empty;
    // Removing from a map without poses prints a message instead of throwing, and an empty graph
    // stays empty even when the map has keyframes.
    empty.remove_last_keyframe(Solution(), 0);
    EXPECT_EQ(out.text(), " solution.poses.empty() \n");
    empty.remove_last_keyframe(map, 0);
    EXPECT_TRUE(empty.graph.empty());
    g.reset();
    EXPECT_TRUE(g.graph.empty() && g.p3ds_poses.empty() && g.poses_p3ds.empty());
}

}  // namespace
