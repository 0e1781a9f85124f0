// Loop point merging and the anchored bundle adjustment: the relinking rules of the loop matches
// with their checked lookups, which keyframes the adjustment holds fixed, and the rigid point
// correction.
#include "slam/loopclosure/loop_point_merging.h"

#include "slam/geometry/projection.h"
#include "slam/loopclosure/yaw_anchored_adjustment.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/jacobian_check.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

namespace {

using namespace wq::test;
using Result = fq::descriptors::LoopDetectorManager::Result;

Result matches(std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint64_t>> list) {
    Result r;
    for (const auto& [camera, index, point] : list) r.matches.push_back({fq::Localization::P2dId{camera, index}, point});
    return r;
}

// Keyframe 0 camera 0 observes points 0, 1, unlinked, 2; keyframe 1 camera 0 observes 0, 1, 3, 4
// (camera 1 ranges empty). Points 3 and 4 are the query keyframe's own copies.
Solution merge_map() { return map_from_links(2, {{{0, 1, -1, 2}, {}}, {{0, 1, 3, 4}, {}}}, 5); }

TEST(LoopPointMerging, RelinkingRules) {
    const Solution original = merge_map();
    const int b0 = int(original.keyframe_2_range(1, 0).first);
    struct Case {
        const char* what;
        std::uint32_t index;
        std::uint64_t point;
        std::vector<std::int32_t> links;  // of keyframe 1 camera 0 afterwards
    };
    for (const Case& c : std::vector<Case>{
             {"already linked to the point", 0, 0, {0, 1, 3, 4}},
             {"point already seen in that image", 2, 1, {0, 1, 3, 4}},
             {"observation moved from its own point", 2, 2, {0, 1, 2, 4}},
             {"moved, high bits of the point id ignored", 3, (std::uint64_t(7) << 32) | 2u, {0, 1, 3, 2}},
         }) {
        Solution map = original;
        fq::merge_P3D(map, {{1, {matches({{0, c.index, c.point}})}}}, Config{});
        const std::vector<std::int32_t> links(map.i2d_to_i3d.begin() + b0, map.i2d_to_i3d.begin() + b0 + 4);
        EXPECT_EQ(links, c.links) << c.what;
        EXPECT_TRUE(map.check_link()) << c.what;
        for (std::size_t p = 0; p < map.i3d_to_i2d.size(); ++p)
            for (const int i : map.i3d_to_i2d[p]) EXPECT_EQ(map.i2d_to_i3d[std::size_t(i)], int(p)) << c.what;
    }
    // An unlinked observation (keyframe 0's third) gets linked; the previous owner of a moved one
    // loses it.
    Solution map = original;
    fq::merge_P3D(map, {{0, {matches({{0, 2, 4}})}}, {1, {matches({{0, 2, 2}})}}}, Config{});
    EXPECT_EQ(map.i2d_to_i3d[2], 4);
    EXPECT_EQ(map.i3d_to_i2d[3].size(), 0u);
    EXPECT_EQ(map.i3d_to_i2d[2].size(), 2u);
}

TEST(LoopPointMerging, BadMatchesRaiseOutOfRange) {
    for (const auto& [query, m] : std::vector<std::pair<std::uint64_t, Result>>{
             {1, matches({{2, 0, 0}})},   // camera outside the rig
             {5, matches({{0, 0, 0}})},   // keyframe without ranges
             {1, matches({{0, 4, 0}})},   // index past the range
             {1, matches({{0, 0, 9}})},   // point outside the map
         }) {
        Solution map = merge_map();
        EXPECT_THROW(fq::merge_P3D(map, {{query, {m}}}, Config{}), std::out_of_range);
        EXPECT_EQ(map.i2d_to_i3d, merge_map().i2d_to_i3d);
    }
}

// Keyframes 0-2 see every point of a builder map; keyframe 3 sees only `seen` of them (all of them
// also seen by the others, so every observation counts) and sits 3 cm off its true place.
struct AnchorScene {
    Solution map;
    w::PoseT truth3;
    explicit AnchorScene(int seen) {
        MapBuilderOptions o;
        o.keyframes = 3;
        o.points = 150;
        o.step = 0.3;
        map = build_map(o);
        truth3 = builder_pose(3, o.step);
        map.poses.push_back(truth3);
        map.poses.back().t += Eigen::Vector3d(0.03, -0.02, 0.01);
        int n = 0;
        for (std::size_t c = 0; c < map.ncam(); ++c) {
            auto guard = w::add_range(3, c, map.ranges, map.p2ds);
            const CameraPose camera = map.camera_pose(truth3, c);
            for (std::size_t j = 0; j < map.p3ds.size() && n < seen; ++j) {
                Eigen::Vector2d px;
                if (map.i3d_to_i2d[j].size() < 2 || !project(camera, map.p3ds[j], px)) continue;
                map.add(px.cast<float>(), builder_descriptor(int(j), int(c)), int(j));
                ++n;
            }
        }
        EXPECT_EQ(n, seen);
        map.fixed_poses = {0};
    }
};

Config anchor_config() {
    Config c;
    c.INCREMENTAL_THRESHOLD = 400.0;
    return c;
}

TEST(AnchoredAdjustment, KeyframesWithFewInliersAreHeldAsAnchors) {
    struct Case {
        int seen;
        bool in_fixed_set;
        bool moves;
        bool logged;
    };
    for (const Case c : {Case{25, false, false, true}, Case{26, false, true, false}, Case{60, true, false, false}}) {
        AnchorScene s(c.seen);
        if (c.in_fixed_set) s.map.fixed_poses.insert(3);
        const w::PoseT start = s.map.poses[3];
        std::string text;
        {
            SlamConsoleCapture capture(fq::log::VERBOSE);
            fq::optimise_all_anchor(s.map, anchor_config());
            text = capture.text();
        }
        const std::string line = "LP constraint with pose 3 ignored because only " + std::to_string(c.seen) +
                                 " 3D point inliers ... take as it was anchored.";
        EXPECT_EQ(text.find(line) != std::string::npos, c.logged) << c.seen << "\n" << text;
        if (c.moves) {
            EXPECT_LT((s.map.poses[3].t - s.truth3.t).norm(), 0.1 * (start.t - s.truth3.t).norm()) << c.seen;
        } else {
            EXPECT_TRUE(same_bits(s.map.poses[3], start)) << c.seen;
        }
        EXPECT_TRUE(same_bits(s.map.poses[0], builder_pose(0, 0.3)));
    }
}

TEST(AnchoredAdjustment, PointsSeenTwiceStayOutAndAllFixedMovesOnlyPoints) {
    AnchorScene s(60);
    // A point left with two observations and pushed off: the adjustment does not see it.
    const std::size_t twice = 0;
    ASSERT_GE(s.map.i3d_to_i2d[twice].size(), 3u);
    while (s.map.i3d_to_i2d[twice].size() > 2) s.map.remove_2d_to_3d(s.map.i3d_to_i2d[twice].back(), int(twice));
    s.map.p3ds[twice] += Eigen::Vector3d(0.01, 0, 0);
    const Eigen::Vector3d pushed = s.map.p3ds[twice];
    // Every keyframe fixed: only points move.
    s.map.fixed_poses = {0, 1, 2, 3};
    const w::Poses poses = s.map.poses;
    const Solution::P3ds points = s.map.p3ds;
    fq::optimise_all_anchor(s.map, anchor_config());
    for (std::size_t k = 0; k < poses.size(); ++k) EXPECT_TRUE(same_bits(s.map.poses[k], poses[k]));
    EXPECT_NE(s.map.p3ds, points);
    EXPECT_EQ(s.map.p3ds[twice], pushed);
}

// A loop whose keyframe needs no correction: keyframe 3 at its true place, 0.05 px of noise on
// every observation of the free keyframes, and 8 of keyframe 3's 60 links mismatched by 2.5 px,
// inside the 3 px gate. Least squares moves keyframe 3 by 6.2 mm toward the mismatches (0.4 mm
// with the noise alone); Huber's estimator leaves it 0.7 mm from its true place.
TEST(AnchoredAdjustment, MismatchedLinksInsideTheGatePullLittle) {
    AnchorScene s(60);
    s.map.poses[3] = s.truth3;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t k = 1; k < 4; ++k)
        for (std::size_t c = 0; c < s.map.ncam(); ++c) {
            const w::Range& r = s.map.ranges[k * s.map.ncam() + c];
            for (std::uint64_t i = r.first; i < r.end; ++i) s.map.p2ds[i] += Eigen::Vector2f(noise(rng), noise(rng));
        }
    const w::Range& mine = s.map.ranges[3 * s.map.ncam()];
    ASSERT_EQ(mine.end - mine.first, 60u);
    for (std::uint64_t i = mine.first; i < mine.first + 8; ++i) s.map.p2ds[i] += Eigen::Vector2f(2.5f, 0.0f);
    Config config;
    config.INCREMENTAL_THRESHOLD = 9.4;  // squared pixels
    ASSERT_TRUE(config.enable_imu_fusion);  // the gravity-aligned adjustment of a visual-inertial map
    fq::optimise_all_anchor(s.map, config);
    EXPECT_LT((s.map.poses[3].t - s.truth3.t).norm(), 2e-3);
}

// The reprojection on a pose free in position and yaw (a gravity-aligned map's anchored
// adjustment): its Jacobians against central differences, at a yaw away from zero, with a tilted
// rotation before the solve, through a fisheye rig camera with a non-trivial extrinsic.
TEST(AnchoredAdjustment, YawReprojectionJacobiansMatchNumericDerivatives) {
    const MultiCameras rig = make_builder_rig(2, true);
    const auto& camera = rig.cameras[1];
    const Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 0.2, -0.5).normalized()).toRotationMatrix();
    fq::PositionYaw pose(0.4, -0.3, 0.2, 0.25);
    Eigen::Vector3d p =
        fq::yaw_rotation(pose[3]) * R0 * (camera.R * Eigen::Vector3d(0.7, -0.4, 3.0) + camera.t) + pose.head<3>();
    const Eigen::Vector2f obs(300.0f, 250.0f);
    const fq::ReprojectionYawP3D f{&camera.ucm, &camera, &obs, R0};
    EXPECT_TRUE(analytic_jacobian_matches(f, 1e-6, pose, p));
}

TEST(AnchoredAdjustment, CorrectionIsTheRigidMotionBetweenTheTwoPoses) {
    std::mt19937 rng(11);
    std::normal_distribution<double> n(0.0, 1.0);
    const fq::Transform_<double> a(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                   Eigen::Vector3d(1, -2, 0.5));
    const fq::Transform_<double> b(Eigen::AngleAxisd(-0.7, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix(),
                                   Eigen::Vector3d(-3, 0.2, 2));
    Solution::P3ds points;
    for (int i = 0; i < 20; ++i) points.emplace_back(n(rng), n(rng), n(rng));
    Solution::P3ds moved = points;
    fq::correct_3d_points(moved, a, b);
    const fq::Transform_<double> motion = b.inverse() * a;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_LT((moved[i] - motion * points[i]).norm(), 1e-12);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NEAR((moved[i] - moved[j]).norm(), (points[i] - points[j]).norm(), 1e-12);
    }
    Solution::P3ds same = points;
    fq::correct_3d_points(same, a, a);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_LT((same[i] - points[i]).norm(), 1e-12);
}

}  // namespace
