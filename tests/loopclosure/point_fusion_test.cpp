// Point fusion and keyframe pruning: the link and merge thresholds of the whole-map fusion, the
// geometric fusion test, the restricted fusion's one observation per keyframe camera, and the
// pruning passes with the renumbered map they leave.
#include "slam/loopclosure/point_fusion.h"

#include "slam/config/config.h"
#include "slam/geometry/projection.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace {

using namespace wq::test;

// A descriptor whose similarity with unit_descriptor() is s (values (s, √(1 − s²), 0, …)).
w::DescriptorFACD similar_descriptor(double s) {
    std::array<float, 16> v{};
    v[0] = float(s);
    v[1] = float(std::sqrt(1.0 - s * s));
    return w::DescriptorFACD(v);
}
w::DescriptorFACD unit_descriptor() { return similar_descriptor(1.0); }

struct Observation {
    int keyframe, camera;
    Eigen::Vector2f pixel;
    w::DescriptorFACD descriptor;
    int i3d;  // -1: unlinked
};

// Keyframes at builder poses 1 m apart, every keyframe-camera range present (empty when nothing is
// listed for it), the points and observations as given.
struct Scene {
    int keyframes = 4;
    std::vector<Eigen::Vector3d> points;
    std::vector<Observation> observations;

    static Solution rig_map() {
        Solution map;
        map.cameras = make_builder_rig(2, false);
        return map;
    }
    // Where point p falls in (keyframe, camera).
    static Eigen::Vector2f pixel_of(int keyframe, int camera, const Eigen::Vector3d& p) {
        const Solution map = rig_map();
        Eigen::Vector2d px;
        EXPECT_TRUE(project(map.camera_pose(builder_pose(keyframe, 1.0), std::size_t(camera)), p, px));
        return px.cast<float>();
    }
    int observe(int keyframe, int camera, int i3d, Eigen::Vector2f offset = Eigen::Vector2f::Zero(),
                w::DescriptorFACD d = unit_descriptor()) {
        observations.push_back({keyframe, camera, pixel_of(keyframe, camera, points[std::size_t(i3d)]) + offset, d, i3d});
        return int(observations.size()) - 1;
    }
    Solution build() const {
        Solution map = rig_map();
        for (const Eigen::Vector3d& p : points) {
            map.add(p);
            map.i3d_to_i2d.emplace_back();
        }
        for (int k = 0; k < keyframes; ++k) {
            map.poses.push_back(builder_pose(k, 1.0));
            for (int c = 0; c < 2; ++c) {
                auto guard = w::add_range(std::uint64_t(k), std::uint64_t(c), map.ranges, map.p2ds);
                for (const Observation& o : observations)
                    if (o.keyframe == k && o.camera == c) {
                        if (o.i3d < 0)
                            map.add(o.pixel, o.descriptor);
                        else
                            map.add(o.pixel, o.descriptor, o.i3d);
                    }
            }
        }
        return map;
    }
};

// Every link recorded both ways, and at most one observation of a point per keyframe camera.
void expect_consistent_links(const Solution& map) {
    ASSERT_EQ(map.i2d_to_i3d.size(), map.p2ds.size());
    for (std::size_t i = 0; i < map.i2d_to_i3d.size(); ++i) {
        const int p = map.i2d_to_i3d[i];
        if (p < 0) continue;
        ASSERT_LT(std::size_t(p), map.i3d_to_i2d.size());
        const auto& list = map.i3d_to_i2d[std::size_t(p)];
        EXPECT_EQ(std::count(list.begin(), list.end(), int(i)), 1) << "observation " << i << " of point " << p;
    }
    for (std::size_t p = 0; p < map.i3d_to_i2d.size(); ++p) {
        std::vector<const w::Range*> ranges;
        for (const int i : map.i3d_to_i2d[p]) {
            EXPECT_EQ(map.i2d_to_i3d.at(std::size_t(i)), int(p));
            ranges.push_back(&map.i2d_to_range(i));
        }
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(std::adjacent_find(ranges.begin(), ranges.end()), ranges.end()) << "point " << p;
    }
}

const Eigen::Vector3d kPoint(1.5, 4.0, 0.2);

TEST(PointFusion, LinkNeedsANearEnoughAndSimilarEnoughUnlinkedPoint) {
    struct Case {
        float offset_px;
        double similarity;
        bool linked;
    };
    for (const Case c : {Case{1.99f, 0.96, true}, Case{2.0f, 0.96, false}, Case{0.5f, 0.94, false}}) {
        Scene s;
        s.points = {kPoint};
        s.observe(0, 0, 0);
        s.observe(1, 0, 0);
        s.observations.push_back({2, 0, Scene::pixel_of(2, 0, kPoint) + Eigen::Vector2f(c.offset_px, 0),
                                  similar_descriptor(c.similarity), -1});
        Solution map = s.build();
        fuze_P3D(map, Config{});
        ASSERT_EQ(map.p3ds.size(), 1u);
        EXPECT_EQ(map.i3d_to_i2d[0].size(), c.linked ? 3u : 2u) << c.offset_px << " px, s " << c.similarity;
        expect_consistent_links(map);
    }
}

TEST(PointFusion, PointsSeenOnceAreNeitherFusedNorKept) {
    Scene s;
    s.points = {kPoint, kPoint + Eigen::Vector3d(0.3, 0, 0)};
    s.observe(0, 0, 0);
    s.observe(1, 0, 0);
    s.observe(2, 0, 1);  // seen once
    // Unlinked point exactly where the lone point projects in keyframe 3.
    s.observations.push_back({3, 0, Scene::pixel_of(3, 0, s.points[1]), unit_descriptor(), -1});
    Solution map = s.build();
    fuze_P3D(map, Config{});
    ASSERT_EQ(map.p3ds.size(), 1u);
    EXPECT_EQ(map.p3ds[0], kPoint);
    EXPECT_EQ(map.i3d_to_i2d[0].size(), 2u);
    EXPECT_EQ(std::count(map.i2d_to_i3d.begin(), map.i2d_to_i3d.end(), -1), 2);
    expect_consistent_links(map);
}

// c (scanned first) meets o through o's observation in keyframe 2; the point with more
// observations keeps them, the scanned one yields on ties.
TEST(PointFusion, MergeKeepsThePointWithMoreObservations) {
    struct Case {
        int extra_c, extra_o;
        double similarity;
        double separation_m;
        int survivor_observations;  // 0: no merge
        bool c_survives;
    };
    for (const Case c : {Case{0, 0, 0.9, 0.02, 4, false}, Case{1, 0, 0.9, 0.02, 5, true},
                         Case{0, 1, 0.9, 0.02, 5, false}, Case{0, 0, 0.79, 0.02, 0, false},
                         Case{0, 0, 0.9, 0.6, 0, false}}) {
        Scene s;
        s.keyframes = 6;
        const Eigen::Vector3d o_pos = kPoint + Eigen::Vector3d(0, c.separation_m, 0);
        s.points = {kPoint, o_pos};
        s.observe(0, 0, 0);
        s.observe(1, 0, 0);
        if (c.extra_c) s.observe(4, 1, 0);
        // o is seen where c projects (within 2 px), so the scan of c finds it.
        s.observations.push_back({2, 0, Scene::pixel_of(2, 0, kPoint) + Eigen::Vector2f(0.5f, 0),
                                  similar_descriptor(c.similarity), 1});
        s.observations.push_back({3, 0, Scene::pixel_of(3, 0, o_pos), similar_descriptor(c.similarity), 1});
        if (c.extra_o) s.observe(5, 1, 1, Eigen::Vector2f::Zero(), similar_descriptor(c.similarity));
        Solution map = s.build();
        fuze_P3D(map, Config{});
        expect_consistent_links(map);
        if (c.survivor_observations == 0) {
            EXPECT_EQ(map.p3ds.size(), 2u) << c.similarity << " " << c.separation_m;
            continue;
        }
        ASSERT_EQ(map.p3ds.size(), 1u);
        EXPECT_EQ(map.i3d_to_i2d[0].size(), std::size_t(c.survivor_observations));
        EXPECT_EQ(map.p3ds[0], c.c_survives ? kPoint : o_pos);
        EXPECT_TRUE(std::is_sorted(map.i3d_to_i2d[0].begin(), map.i3d_to_i2d[0].end()));
    }
}

TEST(PointFusion, GeometricTestTable) {
    const fq::Transform_<double> camera;  // centre at the origin
    const Eigen::Vector3d a(0, 0, 10);
    struct Case {
        Eigen::Vector3d b;
        bool fused;
    };
    // 10 m and 10.5 m, 0.9 m apart (depth difference 0.05, limit 1.05): fused; 1.1 m apart: not.
    const double depth = 10.5, sep09 = 0.9, sep11 = 1.1;
    auto at = [&](double separation) {
        // b at depth 10.5 and `separation` from a: solve on the circle |b| = 10.5 in the x-z plane.
        const double z = (depth * depth + 100.0 - separation * separation) / 20.0;
        return Eigen::Vector3d(std::sqrt(depth * depth - z * z), 0, z);
    };
    for (const Case& c : {Case{at(sep09), true}, Case{at(sep11), false}, Case{Eigen::Vector3d(0, 0, 11.0), false},
                         Case{Eigen::Vector3d(0, 0, 10.99), true}}) {
        EXPECT_EQ(factor_distance(camera, a, c.b), c.fused) << c.b.transpose();
    }
    EXPECT_NEAR((at(sep09) - a).norm(), 0.9, 1e-12);
}

TEST(PointFusion, RestrictedFusionKeepsOneObservationPerKeyframeCamera) {
    // a seen by keyframes 0 and 1; o seen by keyframes 1 and 2 (two points of one place).
    Scene s;
    s.points = {kPoint, kPoint + Eigen::Vector3d(0.001, 0, 0)};
    s.observe(0, 0, 0);
    s.observe(1, 0, 0, Eigen::Vector2f(0, 20));
    s.observe(1, 0, 1);
    s.observe(2, 0, 1);
    // An unlinked point at a's projection in keyframe 0, where a is already seen 8 px away.
    s.observations[0].pixel += Eigen::Vector2f(8, 0);
    s.observations.push_back({0, 0, Scene::pixel_of(0, 0, kPoint), unit_descriptor(), -1});
    Solution map = s.build();
    Config config;
    config.descriptor_score = 0.75;
    fuze_P3D(map, {0}, {0, 2}, config);
    expect_consistent_links(map);
    // Keyframe 0: the unlinked point stays unlinked (a is already seen there). Keyframe 2: o (as
    // many observations as a) takes a's observation of keyframe 0, not that of keyframe 1.
    EXPECT_EQ(map.i3d_to_i2d[1].size(), 3u);
    EXPECT_EQ(map.i3d_to_i2d[0].size(), 1u);
    EXPECT_EQ(std::count(map.i2d_to_i3d.begin(), map.i2d_to_i3d.end(), -1), 1);
}

TEST(PointFusion, RestrictedFusionRejectsUnknownPointsAndKeyframes) {
    Scene s;
    s.points = {kPoint};
    s.observe(0, 0, 0);
    s.observe(1, 0, 0);
    const Solution original = s.build();
    for (const auto& [points, keyframes] : {std::pair<std::set<int>, std::set<int>>{{1}, {0}}, {{0}, {4}},
                                            {{-1}, {0}}, {{0}, {-1}}}) {
        Solution map = original;
        EXPECT_THROW(fuze_P3D(map, points, keyframes, Config{}), std::out_of_range);
        EXPECT_EQ(map.i2d_to_i3d, original.i2d_to_i3d);
        EXPECT_EQ(map.i3d_to_i2d, original.i3d_to_i2d);
    }
}

// links[k] for camera 0 of keyframe k (camera 1 empty).
Solution link_map(const std::vector<std::vector<int>>& per_keyframe, int points) {
    std::vector<std::vector<std::vector<int>>> links;
    for (const auto& l : per_keyframe) links.push_back({l, {}});
    return map_from_links(2, links, points);
}
std::vector<int> span(int first, int end) {
    std::vector<int> v;
    for (int i = first; i < end; ++i) v.push_back(i);
    return v;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeyframePruning, RedundantMiddleKeyframeGoesFirstAndLastAreNeverExamined) {
    // Keyframe 5 sees 0..99, 95 of them also seen by 4 (0..47) or 6 (47..94); 4 and 6 have ratios
    // of 0.8 (12 points of their own each). Keyframes 0 and 9 see only points of 1 and 8.
    std::vector<std::vector<int>> kf(10);
    kf[0] = span(300, 310);
    kf[1] = span(300, 310) + span(310, 400);
    kf[4] = span(0, 48) + span(100, 112);
    kf[5] = span(0, 100);
    kf[6] = span(47, 95) + span(112, 124);
    kf[8] = span(400, 410) + span(410, 500);
    kf[9] = span(400, 410);
    Solution map = link_map(kf, 500);
    EXPECT_EQ(disable_useless_keyframe(map), (std::set<int>{5}));
    for (const int i : span(int(map.keyframe_2_range(5, 0).first), int(map.keyframe_2_range(5, 0).end)))
        EXPECT_EQ(map.i2d_to_i3d[std::size_t(i)], -1);
    EXPECT_EQ(disable_useless_keyframe(map), std::set<int>{});
}

TEST(KeyframePruning, NeighbourPassedOverIsExaminedAgainInTheNextPass) {
    // Keyframe 2 (ratio 0.97) and 3 (ratio 0.95) share points; without 2, keyframe 3 keeps 0.93.
    std::vector<std::vector<int>> kf(6);
    kf[1] = span(0, 50) + span(1000, 1100);
    kf[2] = span(0, 100);
    kf[3] = span(50, 97) + span(200, 248) + span(300, 305);
    kf[4] = span(52, 97) + span(200, 248) + span(400, 600);
    Solution map = link_map(kf, 1100);
    EXPECT_EQ(disable_useless_keyframe(map), (std::set<int>{2}));
    EXPECT_EQ(disable_useless_keyframe(map), (std::set<int>{3}));
    EXPECT_EQ(disable_useless_keyframe(map), std::set<int>{});
    Solution two = link_map({span(0, 10), span(0, 10)}, 10);
    EXPECT_EQ(disable_useless_keyframe(two), std::set<int>{});
}

// Six places 10 m apart (sharing no point) with keyframes 2 and 5 each doubled.
Solution doubled_keyframes_map() {
    MapBuilderOptions o;
    o.keyframes = 6;
    o.step = 10.0;
    o.points = 3000;
    const Solution base = build_map(o);
    Solution map;
    map.cameras = base.cameras;
    for (const Eigen::Vector3d& p : base.p3ds) {
        map.add(p);
        map.i3d_to_i2d.emplace_back();
    }
    int k = 0;
    for (const int place : {0, 1, 2, 2, 3, 4, 4, 5}) {
        w::PoseT pose = builder_pose(place, o.step);
        pose.time = 0.1 * k++;
        add_builder_keyframe(map, pose, 0, 5.5);
    }
    return map;
}

TEST(KeyframePruning, RemoveUselessDropsDoubledKeyframesAndRenumbersConsistently) {
    Solution map = doubled_keyframes_map();
    ASSERT_EQ(map.poses.size(), 8u);
    std::string text;
    {
        SlamConsoleCapture capture(fq::log::DEBUG);
        remove_useless(map);
        text = capture.text();
    }
    EXPECT_NE(text.find(" Nb keyframe before : 8"), std::string::npos) << text;
    EXPECT_NE(text.find(" Nb keyframe after : 6"), std::string::npos);
    EXPECT_NE(text.find(" Percent of removed keyframes : 25"), std::string::npos);
    ASSERT_EQ(map.poses.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        const int place[] = {0, 1, 2, 3, 4, 5};
        EXPECT_NEAR(map.poses[k].t.x(), place[k] * 10.0, 1e-12);
    }
    expect_consistent_links(map);
    // Every kept observation still sees its own point: the renumbering kept points and links
    // together.
    std::size_t linked = 0;
    for (const w::Range& r : map.ranges)
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const int p = map.i2d_to_i3d[i];
            ASSERT_GE(p, 0);  // unlinked observations are dropped
            Eigen::Vector2d px;
            ASSERT_TRUE(project(map.camera_pose(r), map.p3ds[std::size_t(p)], px));
            EXPECT_LT((px - map.p2ds[i].cast<double>()).norm(), 1e-3);
            ++linked;
        }
    EXPECT_GT(linked, 100u);
    EXPECT_TRUE(map.fixed_poses.count(0));
}

}  // namespace
