/*
 * Checks that taking parts out of a map leaves the rest exact: undoing the newest keyframe,
 * renumbering points, dropping observations, extracting keyframe subsets and unlinking. The tests
 * build a map, run the operation and compare with an earlier copy or with values worked out by
 * hand. The undo needs a fixed order: partial_copy before the insertion, then remove_last_keyframe
 * with the old point count, then partial_swap. The subset results are collected in one table and
 * pass through the same comparison with their source. The last test damages a map or passes a bad
 * index and demands that the exception comes before any change.
 */
#include "slam/map/solution.h"

#include "slam/geometry/projection.h"
#include "tests/map/map_compare.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using map_test::expect_consistent;
using map_test::expect_same_map;
using misc_test::StreamCapture;
using wq::test::map_from_links;

Solution builder_map(int cameras, std::uint32_t seed, int keyframes = 5, int unlinked = 0) {
    wq::test::MapBuilderOptions o;
    o.cameras = cameras;
    o.keyframes = keyframes;
    o.points = 250;
    o.seed = seed;
    o.unlinked_per_range = unlinked;
    return wq::test::build_map(o);
}

// Tagged inertial entries, link counts and a fixed pose, one per keyframe.
void add_inertial(Solution& map) {
    for (std::size_t k = 0; k < map.poses.size(); ++k) {
        Velocity v;
        v << double(k), 1.0, 2.0;
        map.velocities.push_back(v);
        PreIntegratedIMU imu;
        imu.time = double(k) + 0.5;
        map.imu_preintegrations.push_back(imu);
        PreIntegratedIMUnBias bias_imu;
        bias_imu.dt = double(k);
        map.imu_bias_preintegrations.push_back(bias_imu);
        // Each bias table gets a different multiple of b: for keyframe 2 the gyro walk is (2, -1,
        // 0.5) and accel_biases is (8, -4, 2), so entries swapped between keyframes or tables
        // would compare as different.
        Bias3d b;
        b << double(k), -1.0, 0.5;
        map.gyro_bias_walk.push_back(b);
        map.accel_bias_walk.push_back(b * 2.0);
        map.gyro_biases.push_back(b * 3.0);
        map.accel_biases.push_back(b * 4.0);
        PreIntegratedOdo odo;
        odo.dt = double(k) * 2.0;
        map.odo_preintegrations.push_back(odo);
        map.keyframe_link_counts.push_back(int(k) + 10);
    }
    map.fixed_poses.insert(0);
}

// A keyframe insertion as the coordinator does it: new points, the pose with ranges linking old
// and new points, the inertial entries, a fixed pose.
void insert_keyframe(Solution& map, std::mt19937& rng) {
    const auto k = int(map.poses.size());
    const double x = k * 0.25;
    std::uniform_real_distribution<double> ux(x - 1.0, x + 1.0), uy(3.0, 6.0), uz(-1.0, 1.0);
    for (int i = 0; i < 30; ++i) {
        map.add(Eigen::Vector3d(ux(rng), uy(rng), uz(rng)));
        // The list is appended by hand after add. The keyframe added next links to these points,
        // so their lists must exist first.
        map.i3d_to_i2d.emplace_back();
    }
    wq::test::add_builder_keyframe(map, wq::test::builder_pose(k, 0.25), 2);
    map.velocities.emplace_back();
    map.imu_preintegrations.emplace_back();
    map.imu_bias_preintegrations.emplace_back();
    map.gyro_bias_walk.emplace_back();
    map.accel_bias_walk.emplace_back();
    map.gyro_biases.emplace_back();
    map.accel_biases.emplace_back();
    map.odo_preintegrations.emplace_back();
    map.keyframe_link_counts.push_back(5);
    map.fixed_poses.insert(k);
}

TEST(SolutionKeyframeUndo, RestoresTheMapExactly) {
    for (const int cameras : {2, 4})
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            const std::string what = std::to_string(cameras) + " cameras, seed " + std::to_string(seed);
            Solution live = builder_map(cameras, seed, 3 + int(seed));
            add_inertial(live);
            const Solution before = live;
            Solution saved;
            // The copy has to be made before the insertion, since partial_swap later takes the old
            // state from it.
            live.partial_copy(saved);
            // remove_last_keyframe is told how many points to keep, and the insertion appends its
            // points at the end, so the old count marks where to cut.
            const int n3d = int(live.p3ds.size());
            std::mt19937 rng(seed);
            insert_keyframe(live, rng);
            ASSERT_GT(live.p3ds.size(), before.p3ds.size());
            ASSERT_NE(live.i3d_to_i2d, before.i3d_to_i2d) << what;

            Solution& same = live.remove_last_keyframe(n3d);
            EXPECT_EQ(&same, &live);
            saved.partial_swap(live);
            // p3d_flags is not cut back.
            expect_same_map(live, before, what, false);
            EXPECT_GT(live.p3d_flags.size(), before.p3d_flags.size()) << what;
            EXPECT_EQ(saved.fixed_poses, before.fixed_poses) << what;
        }
}

TEST(SolutionKeyframeUndo, EdgeCases) {
    // The only keyframe: observations, descriptors and links go, the points stay.
    Solution one = map_from_links(2, {{{0, 1}, {1, -1}}}, 3);
    // Links are given as keyframe, camera, then the point of each observation, with -1 for none.
    // Here 3 points are cut to 2 by the argument, while both cameras lose their observations.
    one.remove_last_keyframe(2);
    EXPECT_TRUE(one.ranges.empty() && one.poses.empty() && one.p2ds.empty() && one.descriptors.empty());
    EXPECT_TRUE(one.i2d_to_i3d.empty());
    EXPECT_EQ(one.p3ds.size(), 2u);
    EXPECT_EQ(one.i3d_to_i2d.size(), 2u);

    // Fewer ranges than cameras, or no pose: nothing changes.
    Solution short_ranges = map_from_links(2, {{{0}, {0}}}, 1);
    short_ranges.ranges.pop_back();
    Solution no_pose = map_from_links(2, {{{0}, {0}}}, 1);
    no_pose.poses.clear();
    for (Solution* m : {&short_ranges, &no_pose}) {
        const Solution copy = *m;
        m->remove_last_keyframe(0);
        expect_same_map(*m, copy, "no-op");
    }

    // With itself, partial_copy and partial_swap change nothing.
    Solution map = builder_map(2, 7);
    add_inertial(map);
    const Solution copy = map;
    map.partial_copy(map);
    map.partial_swap(map);
    expect_same_map(map, copy, "self");

    // A negative count would resize the point tables to about 2^64 entries.
    EXPECT_THROW(map.remove_last_keyframe(-1), std::invalid_argument);
    expect_same_map(map, copy, "negative count");
}

TEST(SolutionCompaction, PointRenumbering) {
    // Point 0 seen once, point 1 twice, point 2 never.
    Solution map = map_from_links(1, {{{0, 1}}, {{1, -1}}}, 3);
    map.p3ds[1] = Eigen::Vector3d(1, 2, 3);
    // Observations 0 to 3 link to points 0, 1, 1 and -1. Point 1 alone has two observations, so it
    // becomes point 0 with the list {1, 2}, and observation 0 loses its link.
    map.remove_useless_3d_points();
    ASSERT_EQ(map.p3ds.size(), 1u);
    EXPECT_EQ(map.p3ds[0], Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(map.i3d_to_i2d, (std::vector<std::vector<std::int32_t>>{{1, 2}}));
    EXPECT_EQ(map.i2d_to_i3d, (std::vector<std::int32_t>{-1, 0, 0, -1}));
    EXPECT_EQ(map.p3d_flags.size(), 3u);
    expect_consistent(map, "renumbered");
}

TEST(SolutionCompaction, ObservationsWithinTwoPixels) {
    // Two points on camera 0's optical axis (pixel (320, 240) exactly), errors 3.9 and 4.0.
    Solution map = map_from_links(1, {{{0, 1}}}, 2);
    map.p3ds[0] = map.p3ds[1] = Eigen::Vector3d(-0.05, 4, 0);
    // An offset of sqrt(3.9) pixels gives a squared error of 3.9, which stays; 322 - 320 = 2 gives
    // exactly 4, which goes, so the limit itself is excluded.
    map.p2ds[0] = Eigen::Vector2f(320.0f + std::sqrt(3.9f), 240.0f);
    map.p2ds[1] = Eigen::Vector2f(322.0f, 240.0f);
    const Solution out = map.remove_useless_2d_points();
    ASSERT_EQ(out.p2ds.size(), 1u);
    EXPECT_EQ(out.p2ds[0], map.p2ds[0]);
    EXPECT_EQ(out.i3d_to_i2d, (std::vector<std::vector<std::int32_t>>{{0}, {}}));  // points keep their index
    EXPECT_EQ(out.ranges, (std::vector<w::Range>{{0, 0, 0, 1}}));
    EXPECT_EQ(out.fixed_poses, (std::set<std::int32_t>{0}));
}

// Every new range holds, in order, the linked observations of the old keyframe's range, with the
// same points.
void expect_copied_keyframes(const Solution& from, const Solution& out, const std::vector<std::size_t>& old_of_new,
                             const std::string& what) {
    // old_of_new[k] is the source keyframe expected at place k: for {2, 0} with 2 cameras, new
    // range 1 is compared with old range 2 * 2 + 1 = 5.
    ASSERT_EQ(out.poses.size(), old_of_new.size()) << what;
    const std::size_t nc = from.ncam();
    for (std::size_t k = 0; k < old_of_new.size(); ++k) {
        EXPECT_EQ(out.poses[k], from.poses[old_of_new[k]]) << what;
        for (std::size_t c = 0; c < nc; ++c) {
            const w::Range& o = from.ranges[old_of_new[k] * nc + c];
            const w::Range& n = out.ranges[k * nc + c];
            std::uint64_t i = n.first;
            for (std::uint64_t oi = o.first; oi < o.end; ++oi) {
                // Unlinked observations are dropped by the copying, so i moves on just for linked
                // ones.
                if (from.i2d_to_i3d[oi] == -1) continue;
                ASSERT_LT(i, n.end) << what;
                EXPECT_EQ(out.p2ds[i], from.p2ds[oi]) << what;
                EXPECT_TRUE(out.descriptors[i] == from.descriptors[oi]) << what;
                // Points are renumbered in the copy, so positions are compared instead of indices.
                EXPECT_EQ(out.p3ds[out.i2d_to_i3d[i]], from.p3ds[from.i2d_to_i3d[oi]]) << what;
                ++i;
            }
            EXPECT_EQ(i, n.end) << what;
        }
    }
}

TEST(SolutionCompaction, KeyframeSubsets) {
    for (const int cameras : {2, 4}) {
        Solution map = builder_map(cameras, 11, 3, 2);
        add_inertial(map);
        // An empty callback would look the same copied or lost; this one shows which results carry
        // it over.
        map.tof_optimized_callback = [](const std::map<int, int>&) {};
        const Solution source = map;
        const std::string cams = std::to_string(cameras) + " cameras: ";
        struct Case {
            std::string name;
            Solution out;
            std::vector<std::size_t> old_of_new;
            std::set<std::int32_t> fixed;
        };
        std::vector<Case> cases;
        {
            StreamCapture out(std::cout);
            // The last two fields are the source keyframes in their new order and the fixed poses
            // of the result. Source keyframe 1 becomes keyframe 0, and it is fixed.
            cases.push_back({"keep {1}", map.keep_some_keyframes({1}), {1}, {0}});
            EXPECT_EQ(out.text(), " Keep keyframes: 1 \n");
        }
        // The request order is kept: source keyframe 2 becomes 0 and source keyframe 0 becomes 1,
        // with no pose fixed although the source fixes 0.
        cases.push_back({"extract {2, 0}", map.extract_keyframes({2, 0}), {2, 0}, {}});
        cases.push_back({"remove {1}", map.remove_useless_keyframe({1}), {0, 2}, {0}});
        cases.push_back({"remove {7}: nothing named", map.remove_useless_keyframe({7}), {0, 1, 2}, {0}});
        {
            StreamCapture out(std::cout);
            cases.push_back({"keep {7}: the rig only", map.keep_some_keyframes({7}), {}, {}});
        }
        for (const Case& c : cases) {
            const std::string what = cams + c.name;
            expect_consistent(c.out, what);
            expect_copied_keyframes(map, c.out, c.old_of_new, what);
            EXPECT_EQ(c.out.fixed_poses, c.fixed) << what;
            EXPECT_EQ(c.out.ncam(), map.ncam()) << what;
            // A result is a new map with its own version id and its own lock, so it cannot be
            // mistaken for the source.
            EXPECT_NE(c.out.map_version.uuid, map.map_version.uuid) << what;
            EXPECT_NE(c.out.map_mutex, map.map_mutex) << what;
            // Points renumbered from 0 in order of first use.
            std::int32_t next = 0;
            // A link may repeat an index below next or open the next one: 0, 1, 0, 2 passes and 0,
            // 2 fails. A link of -1 is below next and is passed over.
            for (const std::int32_t j : c.out.i2d_to_i3d)
                if (j >= next) {
                    EXPECT_EQ(j, next++) << what;
                }
        }
        // The table is read by position from here on, so the order of the push_back calls above
        // matters.
        const Solution& kept = cases[0].out;
        EXPECT_EQ(kept.velocities.size(), 1u);
        EXPECT_EQ(kept.imu_preintegrations.size(), 1u);
        EXPECT_EQ(kept.nb_fixed_poses, 1u);
        EXPECT_EQ(kept.nb_fixed_p3ds, kept.p3ds.size());
        const Solution& extracted = cases[1].out;
        // p3d_origin leads from the new point index to the one in the source; the size check below
        // shows that no point lacks an entry.
        for (const auto& [n, o] : extracted.p3d_origin) EXPECT_EQ(extracted.p3ds[n], map.p3ds[o]);
        EXPECT_EQ(extracted.p3d_origin.size(), extracted.p3ds.size());
        EXPECT_EQ(extracted.gyro_biases.size(), 2u);
        // The source velocity of keyframe 2 is (2, 1, 2), so a zero here means it was reset, not
        // copied.
        EXPECT_EQ(extracted.velocities[0], Velocity::Zero().eval());
        EXPECT_TRUE(bool(cases[2].out.tof_optimized_callback));
        EXPECT_FALSE(bool(extracted.tof_optimized_callback));
        expect_same_map(map, source, cams + "source unchanged");
    }
}

TEST(SolutionUnlink, KeyframeAndBadObservations) {
    Solution map = builder_map(2, 5);
    std::mt19937 rng(9);
    // A spread of 1.5 pixels puts observations on both sides of the 2 pixel limit (squared 4.0)
    // used below.
    std::normal_distribution<float> noise(0.0f, 1.5f);
    for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));

    Solution same = map;
    // A limit of 0.0 would unlink everything in a non-empty span, since no squared error is below
    // zero; [2, 2) must leave the map alone.
    same.disable_bad_3d_points(2, 2, 0.0);
    expect_same_map(same, map, "a = b");

    // Counted before pruning with the same limit, so it must equal the number of links that
    // survive.
    const std::size_t inliers = map.accurate_count_inliers(4.0);
    Solution pruned = map;
    pruned.disable_bad_3d_points(0, pruned.ranges.size(), 4.0);
    std::size_t links = 0;
    for (const std::int32_t j : pruned.i2d_to_i3d) links += j != -1;
    EXPECT_EQ(links, inliers);
    EXPECT_EQ(pruned.accurate_count_inliers(4.0), inliers);
    expect_consistent(pruned, "bad observations unlinked");

    // Only ranges [2, 4) lose links.
    Solution part = map;
    part.disable_bad_3d_points(2, 4, 4.0);
    for (std::size_t r = 0; r < part.ranges.size(); ++r)
        for (std::uint64_t i = part.ranges[r].first; i < part.ranges[r].end; ++i)
            if (r < 2 || r >= 4) {
                EXPECT_EQ(part.i2d_to_i3d[i], map.i2d_to_i3d[i]);
            }

    Solution off = map;
    off.disable_keyframe(1);
    for (std::size_t r = 0; r < off.ranges.size(); ++r)
        for (std::uint64_t i = off.ranges[r].first; i < off.ranges[r].end; ++i)
            EXPECT_EQ(off.i2d_to_i3d[i], off.ranges[r].pose == 1 ? -1 : map.i2d_to_i3d[i]);
    EXPECT_EQ(off.p2ds, map.p2ds);
    EXPECT_EQ(off.poses, map.poses);
    expect_consistent(off, "keyframe unlinked");
}

// Each guard hit with a bad index throws and leaves the map as it was.
TEST(SolutionCheckedIndices, BadIndicesChangeNothing) {
    const Solution base = builder_map(4, 3, 4, 1);
    const std::size_t nr = base.ranges.size();
    const std::size_t last_range_end = base.ranges.back().end;
    struct Case {
        const char* name;
        std::function<void(Solution&)> corrupt;
        std::function<void(Solution&)> call;
    };
    const auto none = [](Solution&) {};
    // A link past the points in the newest keyframe's last range.
    const auto bad_link_last = [last_range_end](Solution& m) { m.i2d_to_i3d[last_range_end - 1] = 1 << 20; };
    // Leaves the newest keyframe with 3 of its 4 ranges, while the older keyframes stay whole.
    const auto drop_last_range = [](Solution& m) { m.ranges.pop_back(); };
    // The limit 0.0 would unlink every observation, so a check made too late would show in the
    // map. In the overflow case 2^62 times 4 cameras is 2^64, which wraps to 0 in 64 bits and
    // would pass as a valid range index. The link 1 << 20 sits in the last observation, behind
    // valid ones, so the links must be checked before the first write.
    const std::vector<Case> cases = {
        {"count_p3d_inliers past the points", none, [](Solution& m) { m.count_p3d_inliers(m.p3ds.size()); }},
        {"disable_keyframe past the poses", none, [](Solution& m) { m.disable_keyframe(m.poses.size()); }},
        {"disable_keyframe, product past 64 bits", none,
         [](Solution& m) { m.disable_keyframe(std::size_t(1) << 62); }},
        {"disable_keyframe, bad link in its last range", bad_link_last,
         [](Solution& m) { m.disable_keyframe(m.poses.size() - 1); }},
        {"disable_bad_3d_points, end past the ranges", none,
         [nr](Solution& m) { m.disable_bad_3d_points(0, nr + 1, 0.0); }},
        {"disable_bad_3d_points, a > b", none, [](Solution& m) { m.disable_bad_3d_points(3, 2, 0.0); }},
        {"disable_bad_3d_points, bad link in the last range", bad_link_last,
         [nr](Solution& m) { m.disable_bad_3d_points(0, nr, 0.0); }},
        {"remove_useless_keyframe, missing range", drop_last_range,
         [](Solution& m) { m.remove_useless_keyframe({0}); }},
        {"keep_some_keyframes, missing range", drop_last_range,
         [](Solution& m) { m.keep_some_keyframes({m.poses.size() - 1}); }},
        {"extract_keyframes past the poses", none,
         [](Solution& m) { m.extract_keyframes({0, unsigned(m.poses.size())}); }},
        {"extract_keyframes, missing range", drop_last_range,
         [](Solution& m) { m.extract_keyframes({unsigned(m.poses.size() - 1)}); }},
        {"extract_keyframes, bad link", bad_link_last,
         [](Solution& m) { m.extract_keyframes({unsigned(m.poses.size() - 1)}); }},
        {"remove_useless_2d_points, bad link", bad_link_last, [](Solution& m) { m.remove_useless_2d_points(); }},
        {"propagate past the points", none, [](Solution& m) { m.propagate(int(m.p3ds.size()), {}); }},
        {"propagate, missing range of the newest keyframe", drop_last_range,
         [](Solution& m) { m.propagate(0, {}); }},
        {"remove_useless_3d_points, list past the observations",
         [](Solution& m) {
             // Points with fewer than two observations are removed, so the bad entry goes to a
             // list that survives. One is enough.
             for (auto& list : m.i3d_to_i2d)
                 if (list.size() >= 2) {
                     list.push_back(int(m.i2d_to_i3d.size()) + 3);
                     break;
                 }
         },
         [](Solution& m) { m.remove_useless_3d_points(); }},
    };
    for (const Case& c : cases) {
        Solution map = base;
        c.corrupt(map);
        // Taken after the damage: the call must leave the damaged map as it found it.
        const Solution before = map;
        StreamCapture out(std::cout);
        EXPECT_THROW(c.call(map), std::out_of_range) << c.name;
        expect_same_map(map, before, c.name);
    }
}

}  // namespace
