// Keyframe insertion: the acceptance rule, the noise check, and the exact undo of a refused
// keyframe (after a refusal and after a throw once the keyframe was appended).
#include "slam/mapping/r3d.h"

#include "slam/stereo/overlap.h"
#include "tests/mapping/mapping_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace wq::test;
using mapping_test::builder_config;
using mapping_test::CountingServices;
using mapping_test::MapSnapshot;

// n points at depth 4 in front of camera 0 on a 15-pixel grid, seen only by camera 0: the newest of
// `keyframes` keyframes observes them unlinked, and the frame (one step further) sees them again,
// so keyframe insertion triangulates each exactly once. Older keyframes observe nothing; with no
// keyframe the map is empty and the frame sees the points from the first pose.
struct GridFixture {
    Solution map;
    ResultLoc frame;

    GridFixture(int keyframes, int n) {
        map.cameras = make_builder_rig(2, false);
        const double x = (keyframes - 1) * 0.25;
        std::vector<Eigen::Vector3d> points;
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) {
            // Camera 0 looks along +y: image x along world x, image y along world -z.
            const double u = -0.9 + 0.2 * (i % 10), v = -0.6 + 0.2 * (i / 10);
            points.emplace_back(x + 0.07 + u, 4.0, -v);
            ids.push_back(i);
        }
        if (keyframes == 0) {
            frame = builder_frame(map.cameras, points, ids, builder_pose(0, 0.25)).result;
            return;
        }
        for (int k = 0; k + 1 < keyframes; ++k) {
            map.poses.push_back(builder_pose(k, 0.25));
            for (std::uint64_t c = 0; c < 2; ++c) map.ranges.emplace_back(std::uint64_t(k), c, 0, 0);
        }
        const BuilderFrame kf = builder_frame(map.cameras, points, ids, builder_pose(keyframes - 1, 0.25));
        map.poses.push_back(kf.result.pose);
        const auto k = std::uint64_t(keyframes - 1);
        {
            auto guard = w::add_range(k, 0, map.ranges, map.p2ds);
            for (std::size_t i = kf.result.ranges[0].first; i < kf.result.ranges[0].end; ++i)
                map.add(kf.result.p2ds[i], kf.result.descriptors[i]);
        }
        map.ranges.emplace_back(k, 1, map.p2ds.size(), map.p2ds.size());
        BuilderFrame f = builder_frame(map.cameras, points, ids, builder_pose(keyframes, 0.25));
        frame = f.result;
        frame.p2ds.resize(f.result.ranges[0].end);
        frame.descriptors.resize(f.result.ranges[0].end);
        frame.ranges[1] = w::Range(0, 1, frame.p2ds.size(), frame.p2ds.size());
    }
};

Config r3d_config() {
    Config c = builder_config();
    c.use_overlapping_stereo = false;
    c.enable_map_opt = false;
    c.quick_map_opt = true;
    c.min_inlier_to_be_localized = 5;
    c.enable_imu_fusion = false;
    return c;
}

// Not localised, a map of two poses or more (the new keyframe included) needs 50 new and linked
// points; the first keyframe of a map, or a localised frame, is accepted as it is.
TEST(R3D, AcceptanceRule) {
    struct Case {
        int keyframes;
        int points;
        bool localized;
        bool accepted;
        int triangulated;
    };
    for (const Case c : {Case{2, 49, false, false, 0}, Case{2, 50, false, true, 50}, Case{1, 49, false, false, 0},
                         Case{1, 50, false, true, 50}, Case{0, 49, false, true, 0}, Case{3, 20, true, true, 20}}) {
        GridFixture f(c.keyframes, c.points);
        Config config = r3d_config();
        // The first keyframe brings no point: no map-size reset for it.
        if (c.keyframes == 0) config.min_inlier_to_be_localized = 0;
        f.frame.nb_inliers = c.localized ? 100 : 0;
        PoseGraph graph(f.map);
        const MapSnapshot before(f.map, graph);
        CountingServices counting;
        const std::vector<unsigned> neighbours = R3D(f.map, f.frame, config, graph, {}, counting.make());
        const std::string label = std::to_string(c.keyframes) + " keyframes, " + std::to_string(c.points) + " points";
        if (c.accepted) {
            EXPECT_EQ(f.map.poses.size(), std::size_t(c.keyframes + 1)) << label;
            EXPECT_EQ(f.map.p3ds.size(), std::size_t(c.triangulated)) << label << ": each point triangulated once";
            EXPECT_EQ(counting.calls["vision"], 1) << label;
            EXPECT_EQ(neighbours.empty(), c.keyframes == 0) << label;
            EXPECT_EQ(f.frame.keyframe_count, c.keyframes + 1);
            EXPECT_TRUE(f.frame.map_flag);
        } else {
            EXPECT_TRUE(neighbours.empty()) << label;
            EXPECT_EQ(counting.total(), 0) << label;
            mapping_test::expect_same(before, MapSnapshot(f.map, graph));
        }
    }
}

// An unlocalised frame whose last two buffered frame sets give no match at all is refused, however
// many points it linked, and the map is as before; localised, the check does not run.
TEST(R3D, NoiseCheckRefusesUnmatchedFrameSets) {
    for (const bool localized : {false, true}) {
        GridFixture f(2, 80);
        Config config = r3d_config();
        config.use_overlapping_stereo = true;
        f.frame.nb_inliers = localized ? 100 : 0;
        w::Frames empty;
        empty.frames.resize(2);
        for (int i = 0; i < 3; ++i) f.frame.frames_buffer.push_back(empty);
        PoseGraph graph(f.map);
        const MapSnapshot before(f.map, graph);
        CountingServices counting;
        const std::vector<unsigned> neighbours = R3D(f.map, f.frame, config, graph, {}, counting.make());
        if (localized) {
            EXPECT_EQ(f.map.poses.size(), 3u);
        } else {
            EXPECT_TRUE(neighbours.empty());
            mapping_test::expect_same(before, MapSnapshot(f.map, graph));
        }
    }
}

// A throw after the keyframe was appended (an overlap without its pre-matcher reaches the stereo
// step) and a matcher refusing bad input both leave every table, the fixed set, the inertial
// vectors and the graph as they were.
TEST(R3D, ThrowsLeaveTheMapAsItWas) {
    MapBuilderOptions o;
    o.keyframes = 3;
    o.points = 200;
    for (const bool after_append : {true, false}) {
        Solution map = build_map(o);
        map.fixed_poses.insert(0);
        map.velocities.resize(map.poses.size());
        std::vector<int> ids(map.p3ds.size());
        for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = int(j);
        ResultLoc frame =
            builder_frame(map.cameras, {map.p3ds.begin(), map.p3ds.end()}, ids, builder_pose(3, 0.25)).result;
        frame.nb_inliers = 100;
        Config config = r3d_config();
        config.use_overlapping_stereo = true;
        config.enable_imu_fusion = true;
        std::vector<w::Overlap> overlaps{w::Overlap(0, 1, map.cameras.cameras[0], map.cameras.cameras[1])};
        overlaps[0].pre_matcher.reset();
        if (!after_append) frame.ranges[1].camera = 5;
        PoseGraph graph(map);
        const MapSnapshot before(map, graph);
        CountingServices counting;
        EXPECT_TRUE(R3D(map, frame, {2, 1}, config, graph, overlaps, counting.make()).empty());
        mapping_test::expect_same(before, MapSnapshot(map, graph));
        EXPECT_EQ(counting.total(), 0);
    }
}

// Without enable_opt_inc the frame's features become an unlinked keyframe, which is fixed.
TEST(R3D, FeaturesOnlyWithoutIncrementalMatching) {
    GridFixture f(1, 30);
    Config config = r3d_config();
    config.enable_opt_inc = false;
    config.min_inlier_to_be_localized = 0;
    PoseGraph graph(f.map);
    CountingServices counting;
    std::vector<unsigned> keyframes;
    R3D(f.map, f.frame, keyframes, config, graph, {}, counting.make());
    ASSERT_EQ(f.map.poses.size(), 2u);
    EXPECT_EQ(f.map.fixed_poses.count(1), 1u);
    EXPECT_TRUE(f.map.check_size());
    const w::Range& r = f.map.ranges[2];
    EXPECT_EQ(r.end - r.first, 30u);
    for (std::size_t i = r.first; i < r.end; ++i) EXPECT_EQ(f.map.i2d_to_i3d[i], -1);
}

}  // namespace
