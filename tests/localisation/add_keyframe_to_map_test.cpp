/*
 * Runs fq::add_keyframe_to_map on maps from the builder and reads back what it appended.
 * Observations are made by projecting a map's own points at a chosen pose, so the right link for
 * each one is known beforehand. Sizes taken before the call mark where the new poses, ranges and
 * 2-D points begin, and where a connection is expected the links past that mark are reprojected.
 * The cases cover matching, triangulation, a map holding only cameras, and the state left when the
 * call throws.
 */
#include "slam/localisation/add_keyframe_to_map.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {

Config insertion_config() {
    Config c;
    c.width = wq::test::kBuilderWidth;
    c.height = wq::test::kBuilderHeight;
    c.INCREMENTAL_THRESHOLD = 8.0;
    c.epipolar_distance = 0.01;
    for (w::PointsMatcherConfig* m : {&c.r3d_matcher, &c.loc_matcher2}) {
        m->min_score = 0.9f;
        m->window_x = m->window_y = 4;
    }
    c.epipolar_matcher.min_score = 0.95f;
    c.epipolar_matcher.window_x = c.epipolar_matcher.window_y = 60;
    return c;
}

// The new keyframe's observations at `pose`: every map point a camera sees (id = point index), at
// its exact projection, with the descriptor the map gives it in that camera.
std::vector<fq::CameraObs> keyframe_observations(const Solution& map, const w::PoseT& pose) {
    std::vector<fq::CameraObs> out;
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        fq::CameraObs obs(static_cast<std::uint16_t>(c));
        const CameraPose camera = camera_to_world(pose, map.cameras.camera(c));
        for (std::size_t j = 0; j < map.p3ds.size(); ++j) {
            Eigen::Vector2d px;
            if (!project(camera, map.p3ds[j], px)) continue;
            // A point in view is kept only if an existing 2-D point of this camera links to it,
            // since that supplies the descriptor. Ranges are half-open: with first 10 and end 20,
            // index 19 belongs and 20 does not.
            for (const std::int32_t i2d : map.i3d_to_i2d[j])
                for (const w::Range& r : map.ranges)
                    if (r.camera == c && r.first <= std::uint64_t(i2d) && std::uint64_t(i2d) < r.end) {
                        // Several keyframes may link the same point in this camera. The first link
                        // found gives the descriptor and later ones are skipped, so ids stay
                        // unique within one set, though both cameras can hold the same id.
                        if (obs.find(std::uint32_t(j))) continue;
                        obs.add_p2d(std::uint32_t(j), px, map.descriptors[std::size_t(i2d)]);
                    }
        }
        // Appending leaves the set unsorted, and CameraObs::radius_search throws std::logic_error
        // on an unsorted set.
        obs.sort_by_p2d_y();
        out.push_back(obs);
    }
    return out;
}

// Snapshot of the map's sizes. As insertion appends, an old size is also the index of the first
// new element: before.p2ds is the new keyframe's first 2-D index.
struct Counts {
    std::size_t poses, ranges, p2ds, p3ds;
};
Counts counts(const Solution& m) { return {m.poses.size(), m.ranges.size(), m.p2ds.size(), m.p3ds.size()}; }

// Links of the new keyframe's observations: every one points to the point it observes.
std::size_t checked_links(const Solution& map, std::size_t first_i2d) {
    std::size_t linked = 0;
    for (std::size_t i2d = first_i2d; i2d < map.p2ds.size(); ++i2d) {
        const std::int32_t i3d = map.i2d_to_i3d[i2d];
        // A negative entry means no 3-D link. Such points are passed over without failing, so the
        // result counts linked observations only.
        if (i3d < 0) continue;
        ++linked;
        Eigen::Vector2d px;
        bool seen = false;
        // The camera of i2d is not looked up: one camera of the last pose reprojecting the point
        // within 0.05 px is enough. The keyframe under test must therefore still be at the back of
        // map.poses.
        for (std::size_t c = 0; c < map.ncam(); ++c)
            if (project(camera_to_world(map.poses.back(), map.cameras.camera(c)), map.p3ds[std::size_t(i3d)], px))
                seen = seen || (px - map.p2ds[i2d].cast<double>()).norm() < 0.05;
        EXPECT_TRUE(seen) << "i2d " << i2d << " linked to point " << i3d;
    }
    return linked;
}

TEST(AddKeyframeToMap, MatchesAgainstNeighbours) {
    Solution map = wq::test::build_map({});
    const w::PoseT pose = wq::test::builder_pose(5, 0.25);
    const auto obs = keyframe_observations(map, pose);
    const Counts before = counts(map);
    const auto [ids, connected] = fq::add_keyframe_to_map(map, obs, pose, {4, 3}, insertion_config(), false);
    EXPECT_TRUE(connected);
    EXPECT_EQ(map.poses.size(), before.poses + 1);
    EXPECT_EQ(map.ranges.size(), before.ranges + 2);
    EXPECT_EQ(map.p3ds.size(), before.p3ds);
    EXPECT_EQ(map.keyframe_link_counts.back(), int(checked_links(map, before.p2ds)));
    EXPECT_GT(map.keyframe_link_counts.back(), int(0.8 * (obs[0].size() + obs[1].size())));
    // The builder's poses end at index 4, so 5 is the index of the new keyframe.
    EXPECT_EQ(map.fixed_poses.count(5), 0u);
    // Observation ids map to their 2-D indices: camera 1's entries overwrite camera 0's.
    for (const auto& p : obs[1].points()) EXPECT_EQ(map.p2ds.at(std::size_t(ids.at(int(p.id)))), p.p2d.cast<float>());
    // Ranges follow camera order, so camera 1's starts right after the points of camera 0.
    EXPECT_EQ(map.ranges[before.ranges + 1].first, before.p2ds + obs[0].size());
}

// Points 0 to 99 lose every link, so the new keyframe can only reach them by triangulation against
// its first neighbour.
TEST(AddKeyframeToMap, TriangulationOnAndOff) {
    for (const bool triangulate : {false, true}) {
        SCOPED_TRACE(triangulate);
        Solution map = wq::test::build_map({});
        // The inner loop walks a copy of the link list because remove_2d_to_3d changes the links
        // being iterated.
        for (int j = 0; j < 100; ++j)
            for (const std::int32_t i2d : std::vector<std::int32_t>(map.i3d_to_i2d[std::size_t(j)]))
                map.remove_2d_to_3d(i2d, j);
        const w::PoseT pose = wq::test::builder_pose(5, 0.25);
        // Observations come from an untouched map: keyframe_observations takes descriptors through
        // the links, so the stripped map would yield none for points 0 to 99.
        const auto obs = keyframe_observations(wq::test::build_map({}), pose);
        const Counts before = counts(map);
        const auto [ids, connected] = fq::add_keyframe_to_map(map, obs, pose, {4, 3}, insertion_config(), triangulate);
        EXPECT_TRUE(connected);
        const std::size_t created = map.p3ds.size() - before.p3ds;
        checked_links(map, before.p2ds);
        if (!triangulate) {
            EXPECT_EQ(created, 0u);
            continue;
        }
        EXPECT_GT(created, 10u);
        // Each new point sits where a hidden point is, and links keyframe 4's observation of it.
        const Solution truth = wq::test::build_map({});
        // New points get fresh indices with no record of which hidden point they stand for, so
        // each is compared with the nearest of the 100 true positions.
        for (std::size_t i3d = before.p3ds; i3d < map.p3ds.size(); ++i3d) {
            double nearest = 1e9;
            for (int j = 0; j < 100; ++j) nearest = std::min(nearest, (truth.p3ds[std::size_t(j)] - map.p3ds[i3d]).norm());
            EXPECT_LT(nearest, 0.05);
            // Two links: the new keyframe's observation and the neighbour's.
            ASSERT_EQ(map.i3d_to_i2d[i3d].size(), 2u);
        }
    }
}

TEST(AddKeyframeToMap, EmptyMapStoresObservationsOnly) {
    const Solution source = wq::test::build_map({});
    Solution map;
    map.cameras = source.cameras;
    const auto obs = keyframe_observations(source, wq::test::builder_pose(2, 0.25));
    // Triangulation is on, but with no neighbours there is nothing to triangulate against, so no
    // 3-D point appears.
    const auto [ids, connected] = fq::add_keyframe_to_map(map, obs, wq::test::builder_pose(2, 0.25), {}, insertion_config(), true);
    EXPECT_FALSE(connected);
    EXPECT_EQ(map.poses.size(), 1u);
    EXPECT_EQ(map.ranges.size(), 2u);
    EXPECT_EQ(map.p2ds.size(), obs[0].size() + obs[1].size());
    EXPECT_TRUE(map.p3ds.empty());
    EXPECT_TRUE(map.keyframe_link_counts.empty());
    // Camera 0's range lists its points by ascending id, whatever their order in the set.
    std::vector<fq::CameraObs::Point> by_id = obs[0].points();
    std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (std::size_t k = 0; k < by_id.size(); ++k) EXPECT_EQ(map.p2ds[k], by_id[k].p2d.cast<float>());
    // Ids seen by both cameras share one entry, so the sum of both set sizes would be too strict;
    // camera 0's ids alone give a lower bound.
    EXPECT_GE(ids.size(), obs[0].size());
}

TEST(AddKeyframeToMap, RefusalsAndTheStateAnErrorLeaves) {
    const Solution source = wq::test::build_map({});
    const w::PoseT pose = wq::test::builder_pose(5, 0.25);
    const auto obs = keyframe_observations(source, pose);
    {
        Solution map = source;
        const Counts before = counts(map);
        // Index 5 is one past the last pose. This call and the next, with one observation set for
        // two cameras, must throw before anything is appended, as the counts below cover both.
        EXPECT_THROW(fq::add_keyframe_to_map(map, obs, pose, {4, 5}, insertion_config(), true), std::out_of_range);
        EXPECT_THROW(fq::add_keyframe_to_map(map, {obs[0]}, pose, {4}, insertion_config(), true), std::invalid_argument);
        const Counts after = counts(map);
        EXPECT_EQ(after.poses, before.poses);
        EXPECT_EQ(after.ranges, before.ranges);
        EXPECT_EQ(after.p2ds, before.p2ds);
    }
    {
        // A neighbour range pointing past the map's 2-D points: the observations and ranges stay
        // appended, the pose does not.
        Solution map = source;
        // Each keyframe owns two consecutive ranges, so 4 * 2 = 8 is keyframe 4's range for camera
        // 0.
        map.ranges[4 * 2].end = map.p2ds.size() + 5000;
        const Counts before = counts(map);
        EXPECT_THROW(fq::add_keyframe_to_map(map, obs, pose, {4}, insertion_config(), false), std::out_of_range);
        EXPECT_EQ(map.poses.size(), before.poses);
        EXPECT_EQ(map.ranges.size(), before.ranges + 2);
        EXPECT_EQ(map.p2ds.size(), before.p2ds + obs[0].size() + obs[1].size());
        EXPECT_TRUE(map.keyframe_link_counts.empty());
    }
}

}  // namespace
