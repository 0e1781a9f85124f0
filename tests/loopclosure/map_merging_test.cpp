// Map merging: the transform estimates against Eigen's Umeyama fit and under gross outliers, two
// overlapping halves of a map merged back from a random frame, the refusals, quick_map_merge's
// guards and zenity_float.
#include "slam/loopclosure/map_merging.h"

#include "slam/core/rotation.h"
#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using namespace wq::test;

fq::Transform_<double> random_transform(std::mt19937& rng, double angle, double distance) {
    std::normal_distribution<double> n(0.0, 1.0);
    const Eigen::Vector3d axis = Eigen::Vector3d(n(rng), n(rng), n(rng)).normalized();
    return {w::rotation_exp(w::skew_matrixd(angle * axis)), distance * Eigen::Vector3d(n(rng), n(rng), n(rng))};
}

// Pairs (T∘P, P) for random poses P: the transform from the other map to the reference one is T.
std::vector<PosePair> pairs_of(std::mt19937& rng, const fq::Transform_<double>& T, int n) {
    std::vector<PosePair> pairs;
    for (int i = 0; i < n; ++i) {
        const fq::Transform_<double> P = random_transform(rng, 1.0, 3.0);
        pairs.emplace_back(T * P, P);
    }
    return pairs;
}

double transform_error(const fq::Transform_<double>& a, const fq::Transform_<double>& b) {
    return (a.t - b.t).norm() + (a.R - b.R).norm();
}

TEST(MapMerging, EstimateMatchesUmeyamaOnExactPairs) {
    std::mt19937 rng(3);
    for (const int n : {1, 3, 5, 12}) {
        const fq::Transform_<double> T = random_transform(rng, 0.8, 2.0);
        const auto pairs = pairs_of(rng, T, n);
        const fq::Transform_<double> plain = estimate_transform(pairs);
        const fq::Transform_<double> robust = robust_estimate_transform(pairs);
        EXPECT_LT(transform_error(plain, T), 1e-9) << n;
        EXPECT_LT(transform_error(robust, T), 1e-9) << n;
        if (n < 3) continue;
        // The rigid fit of the positions alone, without scaling.
        Eigen::Matrix3Xd src(3, n), dst(3, n);
        for (int i = 0; i < n; ++i) {
            src.col(i) = std::get<1>(pairs[std::size_t(i)]).t;
            dst.col(i) = std::get<0>(pairs[std::size_t(i)]).t;
        }
        const Eigen::Matrix4d U = Eigen::umeyama(src, dst, false);
        EXPECT_LT((plain.R - U.block<3, 3>(0, 0)).norm() + (plain.t - U.block<3, 1>(0, 3)).norm(), 1e-9) << n;
    }
    // One pair of equal poses: the identity.
    const fq::Transform_<double> P = random_transform(rng, 1.0, 1.0);
    EXPECT_LT(transform_error(estimate_transform({{P, P}}), fq::Transform_<double>()), 1e-12);
}

TEST(MapMerging, RobustEstimateSurvivesGrossOutliers) {
    std::mt19937 rng(5);
    // The scale is taken at the identity, so the transform is a small one beside the outliers.
    const fq::Transform_<double> T = random_transform(rng, 0.1, 0.2);
    auto pairs = pairs_of(rng, T, 30);
    for (std::size_t i = 0; i < pairs.size(); i += 5)  // 20 %: the reference pose thrown far off
        std::get<0>(pairs[i]) = random_transform(rng, 2.0, 50.0) * std::get<0>(pairs[i]);
    const double plain = transform_error(estimate_transform(pairs), T);
    const double robust = transform_error(robust_estimate_transform(pairs), T);
    // Measured: plain 2.6, robust 1.7e-3 (each outlier keeps a bounded pull s·r/(r² + s²)).
    EXPECT_LT(robust, 5e-3);
    EXPECT_GT(plain, 100.0 * robust) << plain;
}

// Keyframes [first, end) of a builder map as a map of their own.
Solution keyframes(const Solution& map, unsigned first, unsigned end) {
    std::vector<unsigned> k(end - first);
    std::iota(k.begin(), k.end(), first);
    return map.extract_keyframes(k);
}

ResultLoc frame_at(const w::PoseT& pose) {
    ResultLoc r;
    r.pose = pose;
    return r;
}

TEST(MapMerging, OverlappingHalvesMergeBackFromARandomFrame) {
    MapBuilderOptions o;
    o.keyframes = 20;
    o.points = 600;
    const Solution whole = build_map(o);
    std::vector<Solution> maps{keyframes(whole, 0, 12), keyframes(whole, 8, 20)};
    std::mt19937 rng(9);
    const fq::Transform_<double> moved = random_transform(rng, 0.5, 3.0);
    maps[1].transform(moved);
    const std::size_t poses0 = maps[0].poses.size(), p3ds0 = maps[0].p3ds.size(), p2ds0 = maps[0].p2ds.size();
    const Solution second = maps[1];

    // Keyframe 10 seen in both maps.
    ResultLoc in_other = frame_at(second.poses[2]), in_reference = frame_at(maps[0].poses[10]);
    std::vector<fq::Transform_<double>> transforms;
    const Solution merged = merge_maps(maps, in_other, in_reference, false, transforms);
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_LT(transform_error(transforms[0], moved.inverse()), 1e-6);
    ASSERT_EQ(merged.poses.size(), 24u);
    EXPECT_EQ(merged.fixed_poses.count(0), 1u);
    EXPECT_EQ(merged.velocities.size(), 24u);
    EXPECT_EQ(merged.odo_preintegrations.size(), 24u);
    EXPECT_EQ(merged.imu_preintegrations.size(), 24u);
    // The second map's keyframes follow, indices shifted, back in the first map's frame.
    EXPECT_EQ(merged.ranges[poses0 * 2].pose, poses0);
    EXPECT_EQ(merged.ranges[poses0 * 2].first, p2ds0);
    EXPECT_EQ(merged.p2ds.size(), p2ds0 + second.p2ds.size());
    EXPECT_EQ(merged.p3ds.size(), p3ds0 + second.p3ds.size());
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_LT((merged.poses[poses0 + k].t - whole.poses[8 + k].t).norm(), 1e-3) << k;
    // Shared points were fused: the overlap keyframes observe first-map points.
    std::size_t fused = 0;
    for (std::size_t j = p2ds0; j < merged.p2ds.size(); ++j)
        fused += merged.i2d_to_i3d[j] >= 0 && std::size_t(merged.i2d_to_i3d[j]) < p3ds0;
    EXPECT_GE(fused, 100u);
}

// Without a frame seen in both maps, the search relocalises the reference keyframes in the other
// map through its vocabulary index and finds the transform from those pose pairs.
TEST(MapMerging, SearchFindsThePairs) {
    MapBuilderOptions o;
    o.keyframes = 20;
    o.points = 600;
    const Solution whole = build_map(o);
    std::vector<Solution> maps{keyframes(whole, 0, 12), keyframes(whole, 8, 20)};
    std::mt19937 rng(4);
    const fq::Transform_<double> moved = random_transform(rng, 0.3, 2.0);
    maps[1].transform(moved);
    ResultLoc none, also_none;
    std::vector<fq::Transform_<double>> transforms;
    const Solution merged = merge_maps(maps, none, also_none, true, transforms);
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_LT(transform_error(transforms[0], moved.inverse()), 1e-2);
    EXPECT_EQ(merged.poses.size(), 24u);
}

TEST(MapMerging, Refusals) {
    std::vector<fq::Transform_<double>> transforms;
    ResultLoc none, also_none;
    std::vector<Solution> maps;
    EXPECT_TRUE(merge_maps(maps, none, also_none, false, transforms).poses.empty());
    EXPECT_TRUE(transforms.empty());

    const LoopMap loop = drifting_loop();
    maps = {loop.map};
    {
        SlamConsoleCapture capture(fq::log::WARNING);
        EXPECT_TRUE(merge_maps(maps, none, also_none, false, transforms).poses.empty());
        EXPECT_NE(capture.text().find(" Not enough 3D points in common 0 / 0"), std::string::npos);
    }
    EXPECT_TRUE(transforms.empty());

    // One result without a time: no pair, nothing estimated.
    maps = {loop.map, loop.map};
    ResultLoc valid = frame_at(loop.map.poses[3]);
    {
        SlamConsoleCapture capture(fq::log::WARNING);
        EXPECT_TRUE(merge_maps(maps, valid, none, false, transforms).poses.empty());
        EXPECT_NE(capture.text().find("No contraintes "), std::string::npos);
    }
    EXPECT_TRUE(transforms.empty());
}

TEST(MapMerging, QuickMergeGuardsAndZenity) {
    const LoopMap loop = drifting_loop();
    Solution map = loop.map;
    PoseGraph graph(map);
    quick_map_merge(map, graph, {{1, 2}}, loop_stage_config());
    {
        SlamConsoleCapture capture(fq::log::ERROR);
        quick_map_merge(map, graph, {{1, 2}, {}}, loop_stage_config());
        EXPECT_NE(capture.text().find("empty cluster"), std::string::npos);
    }
    EXPECT_EQ(map.p3ds, loop.map.p3ds);
    EXPECT_EQ(map.i2d_to_i3d, loop.map.i2d_to_i3d);
    for (const double x : {0.0, -3.5, 7.25}) EXPECT_EQ(zenity_float(x), -1.0f);
}

}  // namespace
