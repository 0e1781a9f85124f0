/*
 * Runs the window builders for vision factors on small synthetic maps and checks which poses they
 * free, which points and keyframes they report and how many factors they emit. A test builds the
 * map first, then a PoseGraph from it, and passes both with a Config to an update function that
 * fills the caller's list. Expected totals come from walking the map's own inliers with the
 * threshold and minimum held in that same Config. The pose pointer stored in a factor leads back
 * to a keyframe index by subtracting the start of map.poses.
 */
#include "slam/optimization/vision_factors.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

namespace {

using wq::test::MapBuilderOptions;

// The threshold and minimum set here reach both the update functions and the inliers() helper, so
// a test that changes one has to change it in the Config that both read, or the counts stop
// matching.
Config builder_config() {
    Config c;
    c.INCREMENTAL_THRESHOLD = 8.0;
    c.r3d_min_inlier_3d = 2;
    c.nb_opt_key_frames = 10;
    return c;
}

// Sizes of the factor lists by what a factor may move: pose and point together, the point under a
// held pose, or the pose against a frozen point.
struct Counts {
    std::size_t pose_p3d, p3d, pose;
};
Counts counts(const VisionConstraintFactors& l) {
    return {l.list<ReprojectionPoseP3D<0>>().size(), l.list<ReprojectionP3D_<0>>().size(),
            l.list<DeprecatedReprojectionPose>().size()};
}

Solution builder_map(int keyframes, int points = 300) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = points;
    return wq::test::build_map(o);
}

// Expected number of factors for a map in which every inlier observation should give exactly one.
std::size_t inliers(const Solution& map, const Config& c) {
    std::size_t n = 0;
    map.for_each_inlier(c.INCREMENTAL_THRESHOLD, [&](const w::Observation&) { ++n; }, c.r3d_min_inlier_3d);
    return n;
}

// One keyframe: held by the graph it is the window; not yet held, only its points are free.
TEST(UpdateFcConstraintVision, OneKeyframeHeldAndNotHeldByTheGraph) {
    Config c = builder_config();
    // Lowered from 2 to 1 so that points seen from a single keyframe still count as inliers.
    c.r3d_min_inlier_3d = 1;
    Solution map = builder_map(1);
    const std::size_t n = inliers(map, c);
    // Keeps the equalities below from passing on an empty map.
    ASSERT_GT(n, 20u);
    {
        VisionConstraintFactors list;
        const auto [free, observed, visited] = update_fc_constraint_vision(list, map, PoseGraph(map), c);
        EXPECT_EQ(free, std::set<std::int32_t>{0});
        EXPECT_EQ(visited, std::vector<std::uint32_t>{0});
        EXPECT_EQ(counts(list).pose_p3d, n);
        EXPECT_EQ(counts(list).p3d + counts(list).pose, 0u);
        EXPECT_FALSE(observed.empty());
    }
    {
        VisionConstraintFactors list;
        const auto [free, observed, visited] = update_fc_constraint_vision(list, map, PoseGraph(), c);
        EXPECT_TRUE(free.empty());
        EXPECT_EQ(visited, std::vector<std::uint32_t>{0});
        EXPECT_EQ(counts(list).p3d, n);
        EXPECT_EQ(counts(list).pose_p3d + counts(list).pose, 0u);
    }
    {
        // The graph holds keyframe 0 this time, yet a fixed pose is not freed: the same n inliers
        // move from the pose-and-point list to the point-only list.
        map.fixed_poses.insert(0);
        VisionConstraintFactors list;
        const auto [free, observed, visited] = update_fc_constraint_vision(list, map, PoseGraph(map), c);
        EXPECT_TRUE(free.empty());
        EXPECT_EQ(counts(list).p3d, n);
    }
}

// The window is the newest keyframe's best neighbours and the two newest keyframes; only their
// poses become free, while the strongest neighbours of the window are all visited.
TEST(UpdateFcConstraintVision, WindowOfBestNeighboursAndTwoNewest) {
    const Config c = builder_config();
    Solution map = builder_map(16, 600);
    const PoseGraph graph(map);
    std::set<std::int32_t> window;
    // 15 is the newest of the keyframes 0 to 15, and 10 repeats nb_opt_key_frames from
    // builder_config.
    for (auto k : graph.best_neighbours(15, 10)) window.insert(std::int32_t(k));
    window.insert(14);
    window.insert(15);
    // Some keyframe must stay outside the window, otherwise no point-only factor could be expected
    // below.
    ASSERT_LT(window.size(), 16u);

    VisionConstraintFactors list;
    const auto [free, observed, visited] = update_fc_constraint_vision(list, map, graph, c);
    EXPECT_EQ(free, window);
    EXPECT_GT(counts(list).pose_p3d, 0u);
    EXPECT_GT(counts(list).p3d, 0u);
    EXPECT_EQ(counts(list).pose, 0u);
    for (const auto& e : list.list<ReprojectionPoseP3D<0>>()) {
        // Valid while the factors point into map.poses and that vector has not been reallocated.
        const auto k = static_cast<const w::PoseT*>(std::get<1>(e)) - map.poses.data();
        EXPECT_TRUE(window.count(std::int32_t(k)));
    }
    std::size_t in_visited = 0;
    for (auto k : visited)
        map.for_each_inlier_in_id_keyframes({k}, c.INCREMENTAL_THRESHOLD, [&](const w::Observation&) { ++in_visited; },
                                            c.r3d_min_inlier_3d);
    // Every inlier of a visited keyframe yields one factor, in the first list if its keyframe is
    // in the window and in the second if not.
    EXPECT_EQ(counts(list).pose_p3d + counts(list).p3d, in_visited);

    // Two keyframes: nothing is appended to the window, so both come from the graph.
    Solution two = builder_map(2);
    VisionConstraintFactors list2;
    const auto [free2, observed2, visited2] = update_fc_constraint_vision(list2, two, PoseGraph(two), c);
    EXPECT_EQ(free2, (std::set<std::int32_t>{0, 1}));
}

// After Solution::fix the old part is frozen: new window keyframes see old points through
// pose-only factors, old keyframes contribute nothing.
TEST(UpdateFcConstraintVision, FrozenPartAfterFix) {
    const Config c = builder_config();
    Solution map = builder_map(5);
    map.fix();
    map.fixed_poses.clear();  // the fixed counts alone must keep the old poses fixed
    // The map had keyframes 0 to 4 when it was frozen, so the two added here get the indices 5 and
    // 6.
    wq::test::add_builder_keyframe(map, wq::test::builder_pose(5, 0.25));
    wq::test::add_builder_keyframe(map, wq::test::builder_pose(6, 0.25));
    VisionConstraintFactors list;
    const auto [free, observed, visited] = update_fc_constraint_vision(list, map, PoseGraph(map), c);
    EXPECT_EQ(free, (std::set<std::int32_t>{5, 6}));
    // Both kinds of factor counted here would move a point, and the points these keyframes see are
    // frozen.
    EXPECT_EQ(counts(list).pose_p3d, 0u);
    EXPECT_EQ(counts(list).p3d, 0u);
    EXPECT_GT(counts(list).pose, 0u);
    for (const auto& e : list.list<DeprecatedReprojectionPose>()) {
        const auto k = static_cast<const w::PoseT*>(std::get<1>(e)) - map.poses.data();
        EXPECT_GE(k, 5);
    }
}

// An observation whose squared error equals the threshold, or of a point seen fewer times than
// the minimum, gives no entry and no observed point.
TEST(UpdateFcVision, ThresholdAndMinimumObservationBoundaries) {
    // Point 0 seen by keyframes 0 and 1, point 1 by keyframe 1 only.
    Solution map = wq::test::map_from_links(2, {{{0}, {}}, {{0, 1}, {}}}, 2);
    const PoseGraph graph(map);
    Config c = builder_config();
    c.INCREMENTAL_THRESHOLD = 1e9;
    double worst = 0;
    // Finds the largest squared error among the observations of point 0, computed with the same
    // residual the factors use, to serve as an exact boundary value.
    map.for_each_observation([&](const w::Observation& o) {
        Eigen::Vector2d r;
        ASSERT_TRUE(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)(*o.p3d, r));
        if (o.i3d == 0) worst = std::max(worst, r.squaredNorm());
    });
    ASSERT_GT(worst, 0.0);
    // The first two members go into the Config, the last two are the expected result.
    struct Case {
        double threshold;
        std::uint64_t min_obs;
        std::set<std::int32_t> observed;
        std::size_t entries;
    };
    // Point 0 has two observations and point 1 has one, so a minimum of 1 gives 2 + 1 = 3 entries.
    // With the threshold at worst, the larger error is dropped and one entry remains, although
    // point 0 needs two: the minimum counts observations, not those under the threshold. One
    // double step higher brings the second entry back.
    const Case cases[] = {
        {1e9, 2, {0}, 2},
        {1e9, 1, {0, 1}, 3},
        {worst, 2, {0}, 1},
        {std::nextafter(worst, 1e9), 2, {0}, 2},
        {1e9, 3, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.threshold);
        SCOPED_TRACE(k.min_obs);
        c.INCREMENTAL_THRESHOLD = k.threshold;
        c.r3d_min_inlier_3d = k.min_obs;
        VisionFactors list;
        const auto [free, observed, visited] = update_fc_vision(list, map, graph, {}, c);
        EXPECT_EQ(observed, k.observed);
        EXPECT_EQ(list.size(), k.entries);
    }
}

TEST(UpdateFcVision, WindowChoiceAndBadIndex) {
    Solution map = builder_map(6);
    const PoseGraph graph(map);
    Config c = builder_config();
    // With a window size of 1 and no keyframes given, just the newest keyframe, 5, is freed.
    c.nb_opt_key_frames = 1;
    {
        VisionFactors list;
        const auto [free, observed, visited] = update_fc_vision(list, map, graph, {}, c);
        EXPECT_EQ(free, std::set<std::int32_t>{5});
        EXPECT_GT(list.list<ReprojectionP3D_<0>>().size(), 0u);
    }
    {
        VisionFactors list;
        const auto [free, observed, visited] = update_fc_vision(list, map, graph, {2}, c);
        EXPECT_EQ(free, (std::set<std::int32_t>{2, 5}));
        map.fixed_poses.insert(2);
        VisionFactors list2;
        // Asking for a keyframe by index does not override its fixed state, so 2 drops out again.
        EXPECT_EQ(std::get<0>(update_fc_vision(list2, map, graph, {2}, c)), std::set<std::int32_t>{5});
        map.fixed_poses.clear();
    }
    {
        VisionFactors list;
        update_fc_vision(list, map, graph, {}, c);
        const std::size_t before = list.size();
        // Index 6 is one past the last keyframe. In the second call a valid index comes first, so
        // the unchanged size shows that nothing is appended before the bad one is found.
        EXPECT_THROW(update_fc_vision(list, map, graph, {6}, c), std::out_of_range);
        EXPECT_THROW(update_fc_vision_kfs(list, map, graph, {1, 6}, c), std::out_of_range);
        EXPECT_EQ(list.size(), before);
    }
}

TEST(UpdateFcVisionKfs, PrintsWindowAndNeighboursAndFreesOnlyTheWindow) {
    Solution map = builder_map(4);
    const PoseGraph graph(map);
    const Config c = builder_config();
    VisionFactors list;
    testing::internal::CaptureStdout();
    const auto [free, observed, visited] = update_fc_vision_kfs(list, map, graph, {2, 1}, c);
    // Fetching the text also ends the capture. The window is printed and visited in the order
    // given, 2 then 1, while the free set is sorted.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " KFS        : 2,1,\n Neighbours : 0,3,\n");
    EXPECT_EQ(free, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(visited, (std::vector<std::uint32_t>{2, 1}));
    for (const auto& e : list.list<ReprojectionPoseP3D<0>>()) {
        const auto k = static_cast<const w::PoseT*>(std::get<1>(e)) - map.poses.data();
        EXPECT_TRUE(k == 1 || k == 2);
    }
    // Window and printed neighbours together cover all four keyframes, so no inlier is left
    // without a factor.
    EXPECT_EQ(list.size(), inliers(map, c));

    // make_vision_functors: the update_fc_vision window with no keyframes given.
    VisionFactors list2;
    const auto made = make_vision_functors(list2, map, graph, c);
    // The window size of 10 exceeds the four keyframes, so all of them are freed.
    EXPECT_EQ(std::get<0>(made), (std::set<std::int32_t>{0, 1, 2, 3}));
}

}  // namespace
