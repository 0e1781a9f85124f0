/*
 * Checks the local maps that a map builds around a list of keyframes, either from the list alone
 * or with a body pose that also limits points to an image window. Small maps are made from nested
 * link lists (keyframe, then camera, then point indices), and observations are numbered in that
 * same order, which is what the literal indices in the expectations rely on. Each result is laid
 * out camera by camera: a range gives the half-open stretch of the point, pixel and descriptor
 * arrays that belongs to one camera. The tests cover keyframe selection, the observation
 * threshold, repeats, window edges, budgets per pass and index checks.
 */
#include "slam/frame/local_base.h"
#include "slam/cameras/camera_model.h"
#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wq::test::map_from_links;

// The first argument is the number of observations a point needs to enter a local map; the second
// changes the budgets checked in BudgetsPerPass.
Config config_with(std::uint64_t min_inliers, bool track_mode = false) {
    Config c;
    c.loc_min_inlier_3d = min_inliers;
    c.track_mode = track_mode;
    return c;
}

// Keyframes with empty runs on a 2-camera rig.
Solution empty_keyframes(int n) {
    // Each keyframe gets two empty inner lists, one per camera, so its ranges exist but hold
    // nothing; the last argument is the number of points.
    return map_from_links(2, std::vector<std::vector<std::vector<int>>>(n, {{}, {}}), 0);
}

// The body pose that puts camera 0 of the builder rig at the world origin.
fq::Transform_<double> camera0_at_origin() {
    // With no rotation, this works because camera 0 sits 0.05 along −x in the body frame. If the
    // builder rig's offset changes, this value must follow, or the projections in the window tests
    // shift.
    return fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.05, 0, 0));
}

// Half-open: a is included, b is not, and a ≥ b gives an empty list.
std::vector<unsigned> range_of(unsigned a, unsigned b) {
    std::vector<unsigned> v;
    for (unsigned k = a; k < b; ++k) v.push_back(k);
    return v;
}

TEST(LocalMapBuilders, EmptyKeyframeListsAndCommonFields) {
    // The two sizes lie on either side of the ten-keyframe limit applied when no list is given.
    for (const int n : {4, 25}) {
        Solution map = empty_keyframes(n);
        // A nonzero count, so that its copy in nb_map_extra can be told from a default of 0.
        map.nb_fixed_p3ds = 7;
        // 25 poses give keyframes 15 to 24, and 4 poses give 0 to 3. The test on n comes before
        // the cast because unsigned(4 - 10) would wrap to a huge start and leave the list empty.
        const auto last = range_of(n > 10 ? unsigned(n - 10) : 0u, unsigned(n));
        const Config config = config_with(2);
        const std::vector<std::pair<std::string, LocalBase>> built = {
            {"local", map.local({}, config)},
            {"pose local", map.local(camera0_at_origin(), {}, {}, config, false)},
            {"without outlier", map.local_without_outlier({}, camera0_at_origin(), {}, {}, config)},
        };
        for (const auto& [name, base] : built) {
            const std::string what = name + " on " + std::to_string(n) + " poses";
            EXPECT_EQ(base.keyframes, last) << what;
            ASSERT_EQ(base.poses.size(), last.size()) << what;
            EXPECT_EQ(base.poses.back(), map.poses.back()) << what;
            // Counts the poses of the whole map, not the selected ones: 25 here although ten are
            // kept.
            EXPECT_EQ(base.nb_poses, unsigned(n)) << what;
            EXPECT_EQ(base.local_map.map_id, map.map_version.uuid) << what;
            EXPECT_EQ(base.nb_map_extra, 7u) << what;
            EXPECT_EQ(base.local_map.cameras.cameras.size(), 2u) << what;
            EXPECT_EQ(base.explicit_keyframes, 0) << what;
            // Every camera keeps a range even without points, so a range can be looked up by
            // camera number.
            EXPECT_EQ(base.local_map.ranges, (std::vector<w::Range>{{0, 0, 0, 0}, {0, 1, 0, 0}})) << what;
        }
        // local2 has no fallback to the latest keyframes: an empty list selects nothing, and the
        // pose count is 0 too, but the two empty ranges remain.
        const LocalBase base2 = map.local2({}, config);
        EXPECT_TRUE(base2.keyframes.empty());
        EXPECT_TRUE(base2.poses.empty());
        EXPECT_EQ(base2.nb_poses, 0u);
        EXPECT_TRUE(base2.local_map.i3ds.empty());
        EXPECT_EQ(base2.local_map.ranges, (std::vector<w::Range>{{0, 0, 0, 0}, {0, 1, 0, 0}}));
    }
}

TEST(LocalMapBuilders, SelectionByObservationCount) {
    // Point 0 seen by keyframes 2, 0 and 1 in camera 0 and by 0 and 2 in camera 1; point 1 once.
    Solution map = map_from_links(2, {{{0}, {0}}, {{0, 1}, {}}, {{0}, {0}}}, 2);
    map.p2ds[0] = Eigen::Vector2f(1, 1);  // keyframe 0, camera 0
    // Four observations come before it: one in each camera of keyframe 0 and two in camera 0 of
    // keyframe 1. The differing pixels show later which observation was kept.
    map.p2ds[4] = Eigen::Vector2f(2, 2);  // keyframe 2, camera 0
    const Config two = config_with(2);
    const LocalBase all = map.local2({2, 0, 1}, two);
    // Camera 0 meets point 0 in keyframes 2, 0 and 1, camera 1 in keyframes 2 and 0: 3 + 2
    // entries. Point 1 has one observation and needs two.
    EXPECT_EQ(all.local_map.i3ds, (std::vector<std::uint64_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(all.local_map.ranges, (std::vector<w::Range>{{0, 0, 0, 3}, {0, 1, 3, 5}}));
    const LocalBase once = map.local({2, 0, 1}, two);
    // Repeats are dropped within a camera, not across cameras, so point 0 stays once in each.
    EXPECT_EQ(once.local_map.i3ds, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(once.local_map.ranges, (std::vector<w::Range>{{0, 0, 0, 1}, {0, 1, 1, 2}}));
    // The first qualifying observation in list order: keyframe 2's.
    EXPECT_EQ(once.local_map.p2ds[0], Eigen::Vector2f(2, 2));
    EXPECT_EQ(once.local_map.p3ds[0], map.p3ds[0].cast<float>());
    // The descriptor must come from the same observation as the pixel, number 4.
    EXPECT_TRUE(once.local_map.descriptors[0] == map.descriptors[4]);
    EXPECT_EQ(once.poses.size(), 3u);
    EXPECT_EQ(once.poses[0], map.poses[2]);

    // m = min(loc_min_inlier_3d, poses): on a one-pose map a point seen once qualifies.
    const Solution single = map_from_links(2, {{{0}, {}}}, 1);
    EXPECT_EQ(single.local({0}, two).local_map.i3ds.size(), 1u);
    // Camera 1 sees nothing, so its range starts and ends at 1, where camera 0's entries stop.
    EXPECT_EQ(single.local({0}, two).local_map.ranges, (std::vector<w::Range>{{0, 0, 0, 1}, {0, 1, 1, 1}}));
    // Keyframe 1 sees point 0 just once, yet the point qualifies: observations are counted over
    // the whole map, not over the listed keyframes.
    EXPECT_TRUE(map.local({1}, two).local_map.i3ds.size() == 1u);  // point 1 (seen once) left out
}

TEST(LocalMapBuilders, LocalIsLocal2WithoutRepeats) {
    wq::test::MapBuilderOptions o;
    o.cameras = 4;
    o.keyframes = 8;
    o.points = 600;
    const Solution map = wq::test::build_map(o);
    const Config config = config_with(3);
    // Deliberately out of order, since the order of the list decides the order of the entries.
    const std::vector<unsigned> keyframes{5, 1, 6, 2};
    const LocalBase a = map.local2(keyframes, config);
    const LocalBase b = map.local(keyframes, config);
    ASSERT_EQ(a.local_map.ranges.size(), 4u);
    ASSERT_EQ(b.local_map.ranges.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
        std::vector<std::uint64_t> expected;
        std::set<std::uint64_t> seen;
        const w::Range& ra = a.local_map.ranges[c];
        for (std::uint64_t i = ra.first; i < ra.end; ++i) {
            EXPECT_GE(map.i3d_to_i2d[a.local_map.i3ds[i]].size(), 3u);
            // The insertion succeeds only the first time a point is met, so expected is local2's
            // sequence with later repeats removed. The set is new for each camera, as the same
            // point may appear in several.
            if (seen.insert(a.local_map.i3ds[i]).second) expected.push_back(a.local_map.i3ds[i]);
        }
        const w::Range& rb = b.local_map.ranges[c];
        const std::vector<std::uint64_t> got(b.local_map.i3ds.begin() + rb.first, b.local_map.i3ds.begin() + rb.end);
        EXPECT_EQ(got, expected) << "camera " << c;
        // Without this, two empty lists would compare equal and prove nothing.
        EXPECT_GT(got.size(), 0u);
    }
}

// One camera 642 × 480 with fx = fy = 256 and no validity test of its own, so pixels beyond the
// image reach the window test: the window is (−160, 802) × (−120, 600) after truncation.
Solution window_map(const std::vector<double>& us) {
    std::vector<int> links;
    for (std::size_t j = 0; j < us.size(); ++j) links.push_back(int(j));
    Solution map = map_from_links(1, {{links}}, int(us.size()));
    // Width, height, focal lengths and principal point. A quarter of 642 is 160.5, so the edges
    // −160.5 and 802.5 become −160 and 802 when cut towards zero; a width divisible by 4 would not
    // show the truncation.
    const std::vector<double> vd{642, 480, 256, 256, 320, 240};
    const std::vector<float> vf(vd.begin(), vd.end());
    // The double and float models are replaced together, from the same numbers, so both precisions
    // describe the same camera.
    map.cameras.cameras[0].ucm =
        UCM(fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(vd)),
            fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, std::span<const float>(vf)),
            UCM::Type::PINHOLE);
    // Camera 0 looks along world +y from the origin; image u grows with world x.
    for (std::size_t j = 0; j < us.size(); ++j) map.p3ds[j] = Eigen::Vector3d((us[j] - 320.0) / 256.0 * 4.0, 4, 0);
    return map;
}

TEST(LocalMapBuilders, ImageWindowBoundsAreTruncatedAndExcluded) {
    // 802.25 would pass an untruncated edge of 802.5, and −160 would pass one of −160.5; 802 and
    // −160 also show that the edges themselves are outside. 700 is beyond the image but within the
    // window. All points have v = 240, so u alone decides.
    const std::vector<double> us{801.75, 802.0, 802.25, -160.0, -159.75, 700.0};
    const std::vector<std::uint64_t> inside{0, 4, 5};
    const Solution map = window_map(us);
    // Each point has a single observation, so the threshold must be 1 for the window to be the
    // deciding test.
    const Config config = config_with(1);
    for (const bool outlier_form : {false, true}) {
        const LocalBase base = outlier_form
                                   ? map.local_without_outlier({}, camera0_at_origin(), {0}, {}, config)
                                   : map.local(camera0_at_origin(), {0}, {}, config, false);
        EXPECT_EQ(base.local_map.i3ds, inside) << outlier_form;
    }
}

// k points, each seen by camera 0 and camera 1 of one keyframe, all inside both windows.
Solution crowded_map(int k) {
    // Links run 0, 1, 2, ... in both cameras, so a point's number is also its offset within a
    // camera's observations.
    std::vector<int> links;
    for (int j = 0; j < k; ++j) links.push_back(j);
    return map_from_links(2, {{links, links}}, k);
}

TEST(LocalMapBuilders, BudgetsPerPass) {
    // More points than the largest total of 1024, so the budgets stop the passes and not a lack of
    // points.
    const Solution map = crowded_map(1200);
    struct Case {
        const char* name;
        bool track_mode;
        bool without_outlier;
        bool allow_duplicates;
        // Entries taken from the camera's own observations; total adds those taken from the other
        // camera's.
        std::size_t own;
        std::size_t total;
    };
    // The plain form adds as many cross entries as own ones, 512 + 512, or 384 + 384 in track
    // mode. The form without outlier takes 384 + 128 in either mode.
    const std::vector<Case> cases = {
        {"local", false, false, false, 512, 1024},
        {"local, track mode", true, false, false, 384, 768},
        {"without outlier", false, true, false, 384, 512},
        {"without outlier, track mode", true, true, false, 384, 512},
        {"local with duplicates", false, false, true, 512, 1024},
    };
    for (const Case& c : cases) {
        const Config config = config_with(1, c.track_mode);
        const LocalBase base =
            c.without_outlier ? map.local_without_outlier({}, camera0_at_origin(), {0}, {}, config)
                              : map.local(camera0_at_origin(), {0}, {}, config, c.allow_duplicates);
        const auto& lm = base.local_map;
        ASSERT_EQ(lm.ranges.size(), 2u) << c.name;
        for (std::size_t cam = 0; cam < 2; ++cam) {
            const w::Range& r = lm.ranges[cam];
            EXPECT_EQ(r.end - r.first, c.total) << c.name << " camera " << cam;
            // The own pass takes points 0, 1, ... from the camera's own observations, the cross
            // pass goes on from where the own pass stopped (or starts again with duplicates).
            EXPECT_EQ(lm.i3ds[r.first + c.own - 1], c.own - 1) << c.name;
            EXPECT_EQ(lm.i3ds[r.first + c.own], c.allow_duplicates ? 0u : c.own) << c.name;
            // The map has one keyframe, so its first two ranges are those of cameras 0 and 1, and
            // 1 - cam is the other camera.
            const std::uint64_t own_i2d = map.ranges[cam].first, other_i2d = map.ranges[1 - cam].first;
            EXPECT_EQ(lm.p2ds[r.first], map.p2ds[own_i2d]) << c.name;
            // A cross entry carries the descriptor of the other camera's observation. Adding the
            // point number to that camera's first observation finds it because of the link order
            // in crowded_map.
            EXPECT_TRUE(lm.descriptors[r.first + c.own] ==
                        map.descriptors[other_i2d + lm.i3ds[r.first + c.own]]) << c.name;
        }
    }
}

TEST(LocalMapBuilders, DuplicatesAndPoseKeyframes) {
    // Point 0 seen by camera 0 of three keyframes, inside the window.
    Solution map = map_from_links(1, {{{0}}, {{0}}, {{0}}}, 1);
    // Straight ahead of camera 0 at depth 4, so it projects onto the principal point, far from the
    // window's edges.
    map.p3ds[0] = Eigen::Vector3d(0, 4, 0);
    const Config config = config_with(1);
    // Three keyframes observe the point: one entry when repeats are refused, one per observation
    // when they are allowed.
    EXPECT_EQ(map.local(camera0_at_origin(), {0, 1, 2}, {}, config, false).local_map.i3ds.size(), 1u);
    EXPECT_EQ(map.local(camera0_at_origin(), {0, 1, 2}, {}, config, true).local_map.i3ds.size(), 3u);

    // A pose keyframe list gives the stored keyframes and poses; the points still come from the
    // keyframe list.
    const LocalBase base = map.local(camera0_at_origin(), {0}, {2, 1}, config, false);
    EXPECT_EQ(base.keyframes, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(base.poses[0], map.poses[2]);
    // Set to 1 by a list of two, so it marks that pose keyframes were given and does not count
    // them.
    EXPECT_EQ(base.explicit_keyframes, 1);
    EXPECT_EQ(base.local_map.i3ds.size(), 1u);
}

TEST(LocalMapBuilders, CheckedIndices) {
    // Two poses, two points, four ranges and four observations: index 2 is the first one past both
    // the poses and the points. Each broken copy below changes one array.
    const Solution good = map_from_links(2, {{{0, 1}, {1}}, {{0}, {}}}, 2);
    const Config config = config_with(1);
    const auto pose = camera0_at_origin();
    Solution bad_link = good;
    // Observation 1 is in camera 0 of keyframe 0, so the calls on this map ask for keyframe 0.
    bad_link.i2d_to_i3d[1] = 5;
    Solution short_lists = good;
    // Point 1 still exists and is still linked, but its list of observations is gone.
    short_lists.i3d_to_i2d.pop_back();
    Solution missing_range = good;
    // The last range is camera 1 of keyframe 1, so the calls on this map must ask for keyframe 1
    // to reach the gap.
    missing_range.ranges.pop_back();
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The calls are wrapped in lambdas so that they run, and throw, inside EXPECT_THROW. They hold
    // references to the maps above, which must outlive this table. Some lists begin with a valid
    // index, so checking the first entry alone would not be enough.
    const std::vector<Case> cases = {
        {"local, keyframe past the poses", [&] { good.local({0, 2}, config); }},
        {"local2, keyframe past the poses", [&] { good.local2({2}, config); }},
        {"pose local, keyframe past the poses", [&] { good.local(pose, {2}, {0}, config, false); }},
        {"pose local, pose keyframe past the poses", [&] { good.local(pose, {0}, {0, 2}, config, false); }},
        {"without outlier, keyframe past the poses", [&] { good.local_without_outlier({}, pose, {9}, {}, config); }},
        {"local2, link past the points", [&] { bad_link.local2({0}, config); }},
        {"pose local, link past the points", [&] { bad_link.local(pose, {0}, {}, config, true); }},
        {"local, link without list", [&] { short_lists.local({0}, config); }},
        {"local, missing range", [&] { missing_range.local({1}, config); }},
        {"local2, missing range", [&] { missing_range.local2({1}, config); }},
    };
    for (const Case& c : cases) EXPECT_THROW(c.call(), std::out_of_range) << c.name;
}

}  // namespace
