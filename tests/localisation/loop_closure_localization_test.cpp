#include "slam/localisation/loop_closure_localization.h"

#include "slam/localisation/fast_result_localization.h"
#include "slam/map/patches_index.h"
#include "slam/map/pose_graph.h"
#include "tests/support/map_builder.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace {

// The patch index's trees are drawn from its tree seed, the same in every index built here, so a
// case finds the same candidates on every run (about one seed in 150 leaves the one-camera map
// below its inlier bound).

Config loop_config(int cameras = 2) {
    Config c;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.nb_lm_iteration_compute_pose = 10;
    c.width = 640;
    c.height = 480;
    c.num_camera = cameras;
    return c;
}

using wq::test::angle_deg;

struct Loop {
    wq::test::LoopMap built;
    PoseGraph graph;
    PatchesIndex index;
    explicit Loop(const wq::test::LoopMapOptions& o)
        : built(wq::test::build_loop_map(o)), graph(built.map), index(built.map.descriptors) {}
    const Solution& map() const { return built.map; }
};

// The lap a point index belongs to.
int lap_of(std::uint32_t i3d, const Loop& l) { return int(i3d) / l.built.points_per_lap; }

// Keyframe 25 revisits the place of keyframe 5: its candidates are the first lap's keyframes there,
// one cluster, and the keyframe is placed within 2 cm of its true pose on the first lap's points.
// With drift its map pose is off by centimetres, yet the result lands on the true pose.
TEST(LoopClosureLocalization, RevisitingKeyframeIsPlacedOnTheFirstLap) {
    for (const bool drift : {false, true}) {
        SCOPED_TRACE(drift ? "drift" : "no drift");
        const Loop l({.drift = drift});
        const std::uint64_t k = 25;
        const auto [clusters, results] = test_loop_closure(l.index, l.map(), l.graph, k, loop_config());
        ASSERT_EQ(clusters.size(), results.size());
        ASSERT_GE(clusters.size(), 1u);
        for (std::uint32_t kf : clusters[0]) EXPECT_LT(kf, 20u);
        const ResultLoc& r = results[0];
        EXPECT_GT(r.nb_inliers, REQUIRED_LOC);
        EXPECT_EQ(r.nb_inliers, r.matched_p3ds.size());
        EXPECT_LT((r.pose.t - l.built.truth[k].t).norm(), 0.02);
        EXPECT_LT(angle_deg(r.pose.R, l.built.truth[k].R), 0.5);
        EXPECT_EQ(r.pose.time, l.map().poses[k].time);
        for (std::uint32_t i3d : r.i3ds) EXPECT_EQ(lap_of(i3d, l), 0);
        if (drift) {
            EXPECT_GT(angle_deg(l.map().poses[k].R, l.built.truth[k].R), 1.0);
        }
    }
}

// The revisiting keyframe with its observations out of row order, as keyframe insertion leaves
// them, localised against the first lap's cluster: they are loaded by row, as the matchers' row
// windows need them, so it finds the same matches as with its observations in row order.
TEST(LoopClosureLocalization, ObservationsOutOfRowOrderFindTheSameMatches) {
    const std::uint64_t k = 25;
    const Loop ordered({});
    const auto found = test_loop_closure(ordered.index, ordered.map(), ordered.graph, k, loop_config());
    ASSERT_FALSE(found.first.empty());
    const std::vector<unsigned> cluster(found.first[0].begin(), found.first[0].end());
    Solution reversed = ordered.map();
    for (int camera = 0; camera < int(reversed.ncam()); ++camera) wq::test::reverse_observations(reversed, k, camera);
    std::vector<ResultLoc> results;
    for (const Solution* map : {&ordered.map(), static_cast<const Solution*>(&reversed)}) {
        const std::uint64_t n = map->ncam();
        const LocalBase base = map->local2(cluster, loop_config());
        ResultLoc& r = results.emplace_back();
        result_load(r, *map, k * n, (k + 1) * n);
        r.set_prediction(map->poses.at(cluster.front()), map->poses.at(k).time);
        result_localization(r, base, loop_config());
    }
    EXPECT_GT(results[0].nb_inliers, REQUIRED_LOC);
    EXPECT_EQ(results[1].nb_inliers, results[0].nb_inliers);
    std::vector<std::uint32_t> a = results[0].i3ds, b = results[1].i3ds;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, a);
    EXPECT_LT((results[1].pose.t - results[0].pose.t).norm(), 1e-6);
}

TEST(LoopClosureLocalization, ThreeClustersGiveThreeResultsInOrder) {
    const Loop l({.laps = 4});
    const std::uint64_t k = 66;  // fourth lap, the place of keyframe 6
    const auto [clusters, results] = test_loop_closure(l.index, l.map(), l.graph, k, loop_config());
    ASSERT_EQ(clusters.size(), 3u);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // Each cluster lies in one lap, and its result is matched to that lap's points only.
        const int lap = int(clusters[c].front()) / 20;
        for (std::uint32_t kf : clusters[c]) EXPECT_EQ(int(kf) / 20, lap);
        EXPECT_GT(results[c].nb_inliers, REQUIRED_LOC);
        for (std::uint32_t i3d : results[c].i3ds) EXPECT_EQ(lap_of(i3d, l), lap);
        EXPECT_LT((results[c].pose.t - l.built.truth[k].t).norm(), 0.02);
        EXPECT_EQ(results[c].pose.time, l.map().poses[k].time);
    }
}

// Keyframe 2 of a short straight map shares points with every other keyframe: no candidate.
TEST(LoopClosureLocalization, NoCandidateNoCameraAndBadIndices) {
    const Solution straight = wq::test::build_map({});
    const PoseGraph straight_graph(straight);
    const PatchesIndex straight_index(straight.descriptors);
    const auto [clusters, results] = test_loop_closure(straight_index, straight, straight_graph, 2, loop_config());
    EXPECT_TRUE(clusters.empty());
    EXPECT_TRUE(results.empty());

    Solution empty;
    const PoseGraph graph(empty);
    const PatchesIndex index;
    const auto none = test_loop_closure(index, empty, graph, 3, loop_config());
    EXPECT_TRUE(none.first.empty() && none.second.empty());

    const Loop l({});
    EXPECT_THROW(test_loop_closure(l.index, l.map(), l.graph, 40, loop_config()), std::out_of_range);
    Solution no_pose = l.map();
    no_pose.poses.resize(30);
    EXPECT_THROW(test_loop_closure(l.index, no_pose, l.graph, 35, loop_config()), std::out_of_range);
}

TEST(LoopClosureLocalization, OneCameraMap) {
    const Loop l({.cameras = 1});
    const auto [clusters, results] = test_loop_closure(l.index, l.map(), l.graph, 25, loop_config(1));
    ASSERT_GE(results.size(), 1u);
    EXPECT_GT(results[0].nb_inliers, REQUIRED_LOC);
    EXPECT_LT((results[0].pose.t - l.built.truth[25].t).norm(), 0.02);
}

// More than 40 final inliers set nb_inliers, exactly 40 leave it as it was. The keyframe's features
// are the first m final inliers of a first run on all of keyframe 5's camera-0 features against
// keyframes 4 to 6, m growing until the final count is 40, then 41.
TEST(LoopClosureLocalization, FortyFinalPointsAreNotEnough) {
    const Loop l({.laps = 1});
    const Solution& map = l.map();
    const LocalBase base = map.local2({4, 5, 6}, loop_config());
    auto keyframe_5 = [&] {
        ResultLoc r;
        result_load(r, map, 5 * 2, 5 * 2 + 2);
        r.set_prediction(w::PoseT(map.poses[5], 0.0), 0.5);
        r.pose.t += Eigen::Vector3d(0.01, -0.01, 0.0);
        return r;
    };
    const ResultLoc full = keyframe_5();
    ResultLoc all = full;
    result_localization(all, base, loop_config());
    ASSERT_GT(all.matched_p3ds.size(), 60u);
    std::size_t target = 40;
    for (std::size_t m = 30; m <= all.i2ds.size() && target <= 41; ++m) {
        ResultLoc r = full;
        r.p2ds.clear();
        r.descriptors.clear();
        r.i3ds.clear();
        // The first m inliers, in row order as the matchers need.
        std::vector<std::uint32_t> chosen(all.i2ds.begin(), all.i2ds.begin() + std::ptrdiff_t(m));
        std::sort(chosen.begin(), chosen.end());
        for (const std::uint32_t i2d : chosen) {
            r.p2ds.push_back(full.p2ds[i2d]);
            r.descriptors.push_back(full.descriptors[i2d]);
            r.i3ds.push_back(full.i3ds[i2d]);
        }
        r.ranges = {w::Range{5, 0, 0, m}, w::Range{5, 1, m, m}};
        r.nb_inliers = 7;
        result_localization(r, base, loop_config());
        if (r.matched_p3ds.size() != target) continue;
        SCOPED_TRACE(target);
        EXPECT_EQ(r.nb_inliers, target == 41 ? 41u : 7u);
        ++target;
    }
    EXPECT_EQ(target, 42u) << "no feature set gave 40 and 41 final points";
}

}  // namespace
