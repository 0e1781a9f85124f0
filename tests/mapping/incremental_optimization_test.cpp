// The incremental optimisation driver: the rule tables through counting fakes and the logged text,
// the quick optimisation's working copy, the map-size check, the keyframe window of a point set,
// and points moved along with rigidly moved keyframes.
#include "slam/mapping/incremental_optimization.h"

#include "slam/frame/result.h"
#include "slam/geometry/projection.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace wq::test;
using mapping_test::builder_config;
using mapping_test::CountingServices;

// One row of a rule table. set may edit both the settings and the result before the call. A null
// called demands that no fake runs at all, while a null text only means that the log is not
// checked.
struct RuleCase {
    const char* name;
    std::function<void(Config&, ResultLoc&)> set;
    const char* called;  // fake expected to run, nullptr for none
    const char* text;    // logged text expected
};

// IMU fusion is switched off here so that a row reaches the inertial rules only by asking for
// them.
Config plain() {
    Config c = builder_config();
    c.enable_imu_fusion = false;
    return c;
}

// Each row gets its own map, graph, settings and counters, so the order of the rows cannot change
// a result. with_result picks between the two overloads: the one that takes the frame's result,
// and the one that takes the run flag.
void run_table(const std::vector<RuleCase>& cases, bool with_result) {
    misc_test::LogLevels levels(10, 0);
    for (const RuleCase& c : cases) {
        Config config = plain();
        ResultLoc result;
        c.set(config, result);
        MapBuilderOptions o;
        o.keyframes = 2;
        o.points = 20;
        Solution map = build_map(o);
        PoseGraph graph(map);
        ConstraintObjects objects;
        CountingServices counting;
        std::atomic<bool> run{true};
        // Started after the map and graph are built, so the text holds only what is logged from
        // here on.
        misc_test::StderrCapture err;
        if (with_result)
            incremental_optimization(map, graph, objects, config, result, counting.make());
        else
            incremental_optimization(map, graph, objects, config, run, counting.make());
        const std::string text = err.text();
        // The total and the single counter work together: a total of 1 plus one call of the named
        // fake proves that this optimisation ran and that no other did.
        EXPECT_EQ(counting.total(), c.called ? 1 : 0) << c.name;
        if (c.called) {
            EXPECT_EQ(counting.calls[c.called], 1) << c.name;
        }
        if (c.text) {
            EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        }
    }
}

// Adapts a function of the settings alone to the signature a row needs. The function is captured
// by value because the row keeps it after this call has returned.
auto set(std::function<void(Config&)> f) {
    return [f](Config& c, ResultLoc&) { f(c); };
}

// The first rows switch on their own rule and the next one down as well, so they pin the order of
// precedence: chessboard with tags must run the chessboard, tags with the model must run the tags.
// A new rule belongs at its place in this order, with the row above it extended to enable it.
TEST(IncrementalOptimization, RulesWithTheStopFlag) {
    run_table(
        {
            {"cube first", set([](Config& c) { c.enable_cube = c.enable_chessboard = true; }), nullptr, " CUBE"},
            {"chessboard", set([](Config& c) { c.enable_chessboard = c.tag_constraints = true; }), "chessboard", nullptr},
            {"tags", set([](Config& c) { c.tag_constraints = c.enable_model3d = true; }), "tag", nullptr},
            {"model", set([](Config& c) { c.enable_model3d = c.cslam = true; }), nullptr, " MODEL3D"},
            {"cslam", set([](Config& c) { c.cslam = c.enable_imu_fusion = true; }), "vision", "OPT VISION"},
            {"imu", set([](Config& c) { c.enable_imu_fusion = true; }), "inertial", "OPT IMU"},
            {"imu bias", set([](Config& c) { c.enable_imu_fusion = c.enable_imu_bias = true; }), "bias", "OPT IMU"},
            {"lidar", set([](Config& c) { c.enable_imu_fusion = c.enable_odo_fusion = c.enable_lidar_fusion = true; }),
             nullptr, "OPT LID"},
            {"imu odo", set([](Config& c) { c.enable_imu_fusion = c.enable_odo_fusion = true; }), nullptr,
             "OPT IMU ODO"},
            {"odo", set([](Config& c) { c.enable_odo_fusion = true; }), nullptr, "OPT ODO"},
            {"vision", set([](Config&) {}), "vision", "OPT VISION"},
        },
        false);
}

// The overload used after an insertion has a ground rule and no chessboard or tag rule: with both
// of those switches on, the plain vision optimisation runs. The ground row is the one that edits
// the result instead of the settings.
TEST(IncrementalOptimization, RulesAfterAnInsertion) {
    w::HPlan* plane = reinterpret_cast<w::HPlan*>(0x1);  // only tested for presence
    run_table(
        {
            {"ground", [plane](Config&, ResultLoc& r) { r.ground_plane = plane; }, nullptr, "GROUND"},
            {"cube", set([](Config& c) { c.enable_cube = true; }), nullptr, "CUBE"},
            {"no chessboard here", set([](Config& c) { c.enable_chessboard = c.tag_constraints = true; }), "vision",
             "OPT"},
            {"model", set([](Config& c) { c.enable_model3d = true; }), nullptr, "MODEL3D"},
            {"cslam", set([](Config& c) { c.cslam = true; }), "vision", "OPT"},
            {"imu", set([](Config& c) { c.enable_imu_fusion = true; }), "inertial", "OPT IMU"},
            {"imu bias", set([](Config& c) { c.enable_imu_fusion = c.enable_imu_bias = true; }), "bias", "OPT IMU"},
            {"lidar", set([](Config& c) { c.enable_imu_fusion = c.enable_odo_fusion = c.enable_lidar_fusion = true; }),
             nullptr, "ERROR: OPT LID"},
            {"imu odo", set([](Config& c) { c.enable_imu_fusion = c.enable_odo_fusion = true; }), nullptr,
             "OPT IMU ODO"},
            {"odo", set([](Config& c) { c.enable_odo_fusion = true; }), nullptr, "OPT ODO"},
        },
        true);
}

// A rule whose optimisation is not installed says so and leaves the map as it was.
TEST(IncrementalOptimization, MissingServiceIsReported) {
    misc_test::LogLevels levels(1, 0);
    MapBuilderOptions o;
    o.keyframes = 2;
    o.points = 20;
    Solution map = build_map(o);
    // Kept by value so that the final comparison is against the points as they were before both
    // calls.
    const Solution::P3ds before = map.p3ds;
    PoseGraph graph(map);
    ConstraintObjects objects;
    std::atomic<bool> run{true};
    Config config = plain();
    config.enable_chessboard = true;
    misc_test::StderrCapture err;
    // A default-constructed MappingServices has no optimisation installed. The plain settings lead
    // to the vision rule, the second call with enable_chessboard to the chessboard rule, and both
    // must come back without running anything.
    incremental_optimization(map, graph, objects, plain(), run, MappingServices{});
    incremental_optimization(map, graph, objects, config, run, MappingServices{});
    const std::string text = err.text();
    EXPECT_NE(text.find("ERROR: OPT VISION not available"), std::string::npos) << text;
    // The first and the last occurrence lie at different places only when the message appears at
    // least twice, once per call. With no message both searches give npos, and the check fails as
    // well.
    EXPECT_NE(text.find("not available"), text.rfind("not available")) << "the chessboard rule too: " << text;
    EXPECT_TRUE(map.p3ds == before);
}

// Without enable_map_opt the quick optimisation runs on a working copy: 3 keyframes, 1 iteration,
// damping 0.1, the threshold raised to the result's error floor; the caller's settings stay.
TEST(OptimiseMap, QuickOptimisationOnAWorkingCopy) {
    MapBuilderOptions o;
    o.keyframes = 3;
    o.points = 100;
    Solution map = build_map(o);
    PoseGraph graph(map);
    Config config = plain();
    config.enable_map_opt = false;
    // The reference for the last three checks: the working copy must not leak its reduced settings
    // back into the caller's.
    const Config original = config;
    ResultLoc result;
    // 12.5 is exact in float and in double, so the threshold can be compared with EXPECT_EQ after
    // the conversion.
    result.p3d_error_floor = 12.5f;
    CountingServices counting;
    // The first argument is the camera count. With 0 the bound of the map-size check is 0 points,
    // so the map cannot be reset and the test sees the optimisation alone.
    optimise_map(0, map, result, config, graph, counting.make());
    // An assertion that stops the test, because last_config means nothing unless the fake has been
    // called.
    ASSERT_EQ(counting.calls["vision"], 1);
    EXPECT_EQ(counting.last_config.nb_opt_key_frames, 3u);
    EXPECT_EQ(counting.last_config.nb_lm_iteration_incremental, 1u);
    EXPECT_EQ(counting.last_config.lm_delta, 0.1);
    EXPECT_EQ(counting.last_config.INCREMENTAL_THRESHOLD, 12.5);
    EXPECT_EQ(config.nb_opt_key_frames, original.nb_opt_key_frames);
    EXPECT_EQ(config.lm_delta, original.lm_delta);
    EXPECT_EQ(config.INCREMENTAL_THRESHOLD, original.INCREMENTAL_THRESHOLD);

    // The full optimisation keeps the settings; with none of the switches nothing runs.
    for (const bool full : {true, false}) {
        Config c = plain();
        c.enable_map_opt = full;
        // The quick path is off in both rounds, so enable_map_opt alone decides: one call with the
        // settings unchanged, or none.
        c.quick_map_opt = false;
        CountingServices other;
        optimise_map(0, map, result, c, graph, other.make());
        EXPECT_EQ(other.total(), full ? 1 : 0);
        if (full) {
            EXPECT_EQ(other.last_config.nb_opt_key_frames, c.nb_opt_key_frames);
        }
    }
}

// The map-size check: one point below cameras × min_inlier_to_be_localized resets the map and the
// graph; exactly that many do not.
TEST(OptimiseMap, MapSizeCheckAtTheBound) {
    for (const int missing : {1, 0}) {
        MapBuilderOptions o;
        o.keyframes = 2;
        o.points = 30;
        Solution map = build_map(o);
        PoseGraph graph(map);
        Config config = plain();
        // For 30 points and 2 cameras: with missing = 1 the minimum is 31 / 2 = 15 and the map is
        // cut to 29 points, one below the bound of 30; with missing = 0 it is 15 again and all 30
        // stay. The integer division makes an odd count work too, and the resize never adds
        // points.
        config.min_inlier_to_be_localized = (map.p3ds.size() + std::size_t(missing)) / 2;
        map.p3ds.resize(config.min_inlier_to_be_localized * 2 - std::size_t(missing));
        // i3d_to_i2d holds one entry per 3D point, so it has to be cut to the same length as p3ds.
        map.i3d_to_i2d.resize(map.p3ds.size());
        ResultLoc result;
        // Set beforehand so that the reset is seen to clear the flag and the other round to leave
        // it set.
        result.map_flag = 1;
        CountingServices counting;
        optimise_map(int(map.ranges.size()), map, result, config, graph, counting.make());
        if (missing) {
            EXPECT_TRUE(map.poses.empty());
            EXPECT_TRUE(map.p3ds.empty());
            EXPECT_TRUE(graph.graph.empty());
            EXPECT_EQ(result.keyframe_count, 0);
            EXPECT_FALSE(result.map_flag);
        } else {
            EXPECT_EQ(map.poses.size(), 2u);
            EXPECT_EQ(result.keyframe_count, 2);
            EXPECT_TRUE(result.map_flag);
        }
    }
}

// A map of one keyframe reports its point count in the result: 80 points built, 80 counted. The
// camera count of 0 keeps the size check from resetting the map.
TEST(OptimiseMap, FirstKeyframePointCount) {
    MapBuilderOptions o;
    o.keyframes = 1;
    o.points = 80;
    Solution map = build_map(o);
    PoseGraph graph(map);
    Config config = plain();
    config.min_inlier_to_be_localized = 1;
    ResultLoc result;
    CountingServices counting;
    optimise_map(0, map, result, config, graph, counting.make());
    EXPECT_EQ(result.first_keyframe_p3d_count, 80u);
    EXPECT_EQ(result.keyframe_count, 1);
}

// The repeated values are not adjacent and the list is not sorted. A sort followed by unique would
// give 1, 2, 3 and lose the order that the expected 3, 1, 2 keeps.
TEST(KeyframeWindow, RemoveDoublonKeepsFirstOccurrences) {
    std::vector<unsigned> v{3, 1, 3, 2, 1};
    remove_doublon(v);
    EXPECT_EQ(v, (std::vector<unsigned>{3, 1, 2}));
}

// Points seen by keyframes 0 and 1 (point 0), 1 (point 1), 1 and 2 (point 2): repeated ids count
// once, the keyframe of most points comes first, n cuts the list, and a point past the graph is
// ignored.
TEST(KeyframeWindow, KeyframesOfMostPoints) {
    // Keyframe 0 sees point 0, keyframe 1 sees points 0, 1 and 2, and keyframe 2 sees point 2.
    const Solution map = map_from_links(1, {{{0}}, {{0, 1, 2}}, {{2}}}, 3);
    const PoseGraph graph(map);
    // Without repeats and without 99, the points are 0, 1 and 2: keyframe 1 sees three of them,
    // keyframes 0 and 2 one each. Only the first place is checked afterwards, because the other
    // two are tied.
    const std::vector<unsigned> all = get_kfs_from_i3ds({2, 2, 2, 1, 0, 0, 99}, graph, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], 1u);
    EXPECT_EQ(get_kfs_from_i3ds({1, 1, 1, 1, 0, 2}, graph, 1), std::vector<unsigned>{1});
    // Keyframe 0 counts point 0 once although it is listed three times.
    EXPECT_EQ(get_kfs_from_i3ds({0, 0, 0, 2}, graph, 1), std::vector<unsigned>{1});
    // A limit of 0 gives an empty list even though keyframes see the point.
    EXPECT_TRUE(get_kfs_from_i3ds({0}, graph, 0).empty());
}

// The second list comes first and whole, then the first one fills it up in order. In the first
// case 7 is skipped as already present and filling stops at six entries, the length of the first
// list, so 13 is left out. In the second case three entries already exceed that length of two, so
// nothing is added or removed.
TEST(KeyframeWindow, KeepKfsTopsUpFromThePreviousList) {
    EXPECT_EQ(keep_kfs({3, 7, 9, 11, 12, 13}, {14, 7}), (std::vector<unsigned>{14, 7, 3, 9, 11, 12}));
    EXPECT_EQ(keep_kfs({1, 2}, {5, 6, 7}), (std::vector<unsigned>{5, 6, 7})) << "never cut";
    EXPECT_EQ(keep_kfs({}, {}), std::vector<unsigned>{});
}

// Every keyframe moved by one rigid T: the points move by T (they follow their keyframes) and every
// reprojection residual stays as it was.
TEST(PointsFollowKeyframes, RigidMoveKeepsResiduals) {
    MapBuilderOptions o;
    o.keyframes = 4;
    o.points = 150;
    Solution map = build_map(o);
    const Solution::P3ds points = map.p3ds;
    // The old poses must be copied before the move: update_3d_points_mean needs them beside the
    // new ones to know how each keyframe moved.
    const w::Poses before = map.poses;
    // Stored in the order of for_each_observation. The second pass below pairs its residuals by
    // position, so the observations must not be reordered in between.
    std::vector<double> residuals;
    map.for_each_observation([&](const w::Observation& ob) {
        const Residual r = residual(map.camera_pose(*ob.pose, std::size_t(ob.camera_index)), *ob.p3d, *ob.p2d);
        residuals.push_back(r.squared_error);
    });
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.2, 1.0, -0.4).normalized())).toRotationMatrix();
    const fq::Transform_<double> T(R, Eigen::Vector3d(1.5, -2.0, 0.7));
    for (w::PoseT& p : map.poses) {
        // T is applied on the left, as a motion in the world frame: R becomes T.R·R and t becomes
        // T.R·t + T.t. Both are computed before either is written back.
        const fq::Transform_<double> moved(T.R * p.R, T.R * p.t + T.t);
        p.R = moved.R;
        p.t = moved.t;
    }
    update_3d_points_mean(before, map);
    for (std::size_t j = 0; j < points.size(); ++j) {
        // A point that no keyframe observes has no motion to follow, so it must be exactly
        // unchanged; the observed ones are compared within rounding.
        if (map.i3d_to_i2d[j].empty()) {
            EXPECT_TRUE(map.p3ds[j] == points[j]) << "a point without observations stays";
            continue;
        }
        EXPECT_LT((map.p3ds[j] - (T.R * points[j] + T.t)).norm(), 1e-9) << j;
    }
    std::size_t k = 0;
    map.for_each_observation([&](const w::Observation& ob) {
        const Residual r = residual(map.camera_pose(*ob.pose, std::size_t(ob.camera_index)), *ob.p3d, *ob.p2d);
        EXPECT_NEAR(r.squared_error, residuals[k++], 1e-9);
    });
    // Both passes must have visited the same number of observations, or some stored residuals
    // would have gone unchecked.
    EXPECT_EQ(k, residuals.size());

    // Two old poses for four keyframes: the mismatch must throw instead of reading past the end of
    // the list.
    w::Poses short_list(before.begin(), before.begin() + 2);
    EXPECT_THROW(update_3d_points_mean(short_list, map), std::out_of_range);
}

// correct_3d_point changes the point in place, taking it out of the first transform's frame and
// into the second's. With the same transform twice, the point must come back to itself.
TEST(PointsFollowKeyframes, CorrectPointFormula) {
    const fq::Transform_<double> a(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                                   Eigen::Vector3d(1, 2, 3));
    const fq::Transform_<double> b(Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitX()).toRotationMatrix(),
                                   Eigen::Vector3d(-1, 0.5, 2));
    Eigen::Vector3d p(0.3, -0.7, 2.0);
    const Eigen::Vector3d original = p;
    fq::correct_3d_point(p, a, a);
    EXPECT_LT((p - original).norm(), 1e-15);
    // The first call left p at its original value within rounding, which is why the expected point
    // below can be computed from original. The transforms do not commute, so swapping a and b
    // would fail here.
    fq::correct_3d_point(p, a, b);
    // Textbook: b⁻¹(a(p)).
    EXPECT_LT((p - b.R.transpose() * ((a.R * original + a.t) - b.t)).norm(), 1e-15);
}

}  // namespace
