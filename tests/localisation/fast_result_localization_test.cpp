// Relocalisation against a local base: recovery with and without a prior, the pass windows and
// thresholds read from the log, the final count against the minimum, the inlier extraction, the
// loading of map keyframes and the match set's move.
#include "slam/localisation/fast_result_localization.h"

#include "localisation_scene.h"

#include "slam/impl/profiling/named_timings.h"
#include "slam/map/solution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

namespace {

using namespace loc_test;

// Starts from the shared scene settings and fixes the values these tests depend on: a final
// threshold of 4 px² (2 px) and a minimum of 30 inliers. Tests that probe one of them override it
// on their own copy.
Config reloc_config() {
    Config c = scene_config();
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.nb_lm_iteration_compute_pose = 10;
    c.min_inlier_to_be_re_localized = 30;
    return c;
}

// Joins the first two capture groups of each match as "first:second", in text order, so the
// expression passed in needs at least two groups. A logged pass 2 with window 25 gives "2:25".
std::vector<std::string> all_matches(const std::string& text, const std::regex& re) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + ":" + (*it)[2].str());
    return out;
}

// Both entry modes must end at the same pose: without a prior the start pose is the identity, with
// one it is 5 cm and 1 degree off.
TEST(FastResultLocalization, RelocalisesWithAndWithoutAPrior) {
    struct Case {
        const char* name;
        bool prior;
        w::PoseT start;
    };
    const w::PoseT truth = truth_pose();
    const Case cases[] = {
        {"no prior, identity start", false, w::PoseT()},
        {"prior 5 cm and 1 degree off", true, perturbed(truth, 1.0, 0.05)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MapScene s = make_map_scene(mixed_rig(), truth);
        s.result.pose = k.start;
        // Set after the pose assignment, which would otherwise overwrite it with the start's own
        // time. The check below shows that relocalisation changes the pose but keeps its
        // timestamp.
        s.result.pose.time = 5.0;
        // The timings are global to the process and other tests may already have added to them, so
        // the test compares against the count before the call instead of an absolute number.
        const std::uint64_t before = fq::NamedTimings::global().get(kRelocMatchTimer).count;
        fast_result_localization(s.result, s.base, reloc_config(), k.prior);
        EXPECT_GT(s.result.nb_inliers, 400u);
        EXPECT_EQ(s.result.nb_inliers, s.result.matched_p3ds.size());
        EXPECT_LT(angle_deg(s.result.pose.R, truth.R), 0.05);
        EXPECT_LT(translation_error(s.result.pose, truth), 0.005);
        EXPECT_EQ(s.result.pose.time, 5.0);
        // An assertion rather than an expectation, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(s.result.i3ds.size(), s.result.matched_p3ds.size());
        for (std::size_t i = 0; i < s.result.i3ds.size(); ++i)
            EXPECT_EQ(s.result.matched_p3ds[i], s.base.local_map.p3ds[s.result.i3ds[i] - 1000]);
        EXPECT_GT(fq::NamedTimings::global().get(kRelocMatchTimer).count, before);
    }
}

// Windows of the matching passes at 640 pixels, read from the DEV lines.
TEST(FastResultLocalization, PassWindowsAt640Pixels) {
    // The back-reference \2 requires the two logged window sizes to be equal, so a line with a
    // non-square window does not match and the comparison with the expected list fails. Group 1 is
    // the pass number, group 2 the window.
    const std::regex line(R"(\[([0-9])\] matchs : ([0-9]+) \2 # )");
    for (const bool prior : {false, true}) {
        SCOPED_TRACE(prior);
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        // The capture has to exist before the call, at DEV level, since the windows are visible to
        // the test through the log alone.
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        fast_result_localization(s.result, s.base, reloc_config(), prior);
        const std::string text = capture.text();
        const std::vector<std::string> expected =
            prior ? std::vector<std::string>{"2:25", "3:16", "4:4"} : std::vector<std::string>{"1:320", "1:4"};
        EXPECT_EQ(all_matches(text, line), expected) << text;
        EXPECT_NE(text.find(prior ? " COMPUTE POSE  3 INLIERS: " : " COMPUTE POSE 1: "), std::string::npos);
        EXPECT_NE(text.find(" COMPUTE POSE 5  INLIERS: "), std::string::npos);
    }
}

// Every planted feature ring_px from its projection (squared error ring²), the prior at the truth.
// Read from the inlier counts the passes log: pass 2 and the no-prior refinement count below
// 8 px², pass 3 below 4 px², the final pass below the caller's threshold. The pose absorbs a
// little of the offsets, so "most" is above 80 % of the 500 points and "few" below 40 %.
TEST(FastResultLocalization, PassThresholds) {
    // One row is one threshold seen from one side. Rows for the intermediate passes set the
    // caller's threshold to 10, above the fixed limits of 8 and 4, so a pass that used the
    // caller's value by mistake would keep too many points and fail the "few" rows at 6.25.
    struct Case {
        const char* name;
        bool prior;
        double ring_px;
        double caller_threshold;
        const char* line;  // the logged count checked
        bool most;
    };
    const Case cases[] = {
        {"no-prior refinement at 2.25 < 8", false, 1.5, 10.0, " COMPUTE POSE 1: ", true},
        {"pass 2 at 6.25 < 8", true, 2.5, 10.0, " COMPUTE POSE  2 INLIERS: ", true},
        {"pass 2 at 12.25 > 8", true, 3.5, 10.0, " COMPUTE POSE  2 INLIERS: ", false},
        {"pass 3 at 2.25 < 4", true, 1.5, 10.0, " COMPUTE POSE  3 INLIERS: ", true},
        {"pass 3 at 6.25 > 4", true, 2.5, 10.0, " COMPUTE POSE  3 INLIERS: ", false},
        {"final at 2.25 < the caller's 3", true, 1.5, 3.0, " COMPUTE POSE 5  INLIERS: ", true},
        {"final at 2.25 > the caller's 1.5", true, 1.5, 1.5, " COMPUTE POSE 5  INLIERS: ", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MapSceneOptions o;
        // Without noise the ring alone sets the squared error at the true pose: 1.5 px gives 2.25,
        // 2.5 px gives 6.25 and 3.5 px gives 12.25.
        o.noise_px = 0.0;
        o.ring_px = k.ring_px;
        MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
        Config c = reloc_config();
        c.COMPUTE_POSE_THRESHOLD = k.caller_threshold;
        // Lowered from 30, so that the cases with few inliers are less likely to stop on the
        // minimum before the pass under test has logged its count.
        c.min_inlier_to_be_re_localized = 10;
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        fast_result_localization(s.result, s.base, c, k.prior);
        const std::string text = capture.text();
        const std::size_t at = text.find(k.line);
        // Must stop the test here: the next line adds to the position, which is meaningless when
        // the text was not found. The searched strings include the log's exact spacing.
        ASSERT_NE(at, std::string::npos) << text;
        // The count directly follows the searched text; stoi reads the digits and stops at the
        // first character that is not one.
        const int n = std::stoi(text.substr(at + std::strlen(k.line)));
        if (k.most)
            EXPECT_GT(n, 400) << text;
        else
            EXPECT_LT(n, 200) << text;
    }
}

// The scene yields 40 final matches. A minimum of 40 fails because 40 > 40 is false, and 39
// passes. On failure nb_inliers alone becomes 0; the 40 matched points stay in the result.
TEST(FastResultLocalization, FinalCountMustExceedTheMinimum) {
    const MapSceneOptions o = exact_scene(20);
    for (const std::uint64_t min : {40u, 39u}) {
        SCOPED_TRACE(min);
        MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
        Config c = reloc_config();
        c.min_inlier_to_be_re_localized = min;
        fast_result_localization(s.result, s.base, c, true);
        ASSERT_EQ(s.result.matched_p3ds.size(), 40u);
        EXPECT_EQ(s.result.nb_inliers, min == 40 ? 0u : 40u);
    }
    // Too few matches for the first pass: nothing is computed.
    MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
    Config c = reloc_config();
    // One more than the 40 matches available, so the call leaves before solving. The empty
    // matched_p3ds tells this early exit from the late failure above, which keeps its points.
    c.min_inlier_to_be_re_localized = 41;
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    fast_result_localization(s.result, s.base, c, true);
    EXPECT_NE(capture.text().find(" Not enought match to meet inlier requirement, exiting ! "), std::string::npos);
    EXPECT_EQ(s.result.nb_inliers, 0u);
    EXPECT_TRUE(s.result.matched_p3ds.empty());
}

// One camera looking down +z from the origin; matches at 0, 1, 2 and 3 pixels (squared 0, 1, 4,
// 9) from the projection.
MiniBase offsets_set(bool ids) {
    MiniBase set;
    set.cameras = pinhole_rig();
    const fq::Transform_<float> body;
    // The ids sit on both sides of the limit for extra points: 9,999,999 is still an ordinary id,
    // 10,000,000 is set aside. The last id, 7, shows that later matches are still handled after
    // one has been set aside.
    const std::int32_t i3ds[] = {5, 9999999, 10000000, 7};
    for (int k = 0; k < 4; ++k) {
        const Eigen::Vector3f X(0.2f * float(k) - 0.3f, 0.1f, 4.0f);
        Eigen::Vector2f px;
        project(set.cameras, 0, body, X, px);
        // The shift is along x alone, so match k has a squared error of k². Projecting first makes
        // the offsets independent of the camera's parameters.
        set.p2ds.push_back(px + Eigen::Vector2f(float(k), 0.0f));
        set.p3ds.push_back(X);
        set.descriptors.emplace_back();
        // Without ids the list stays empty while the others hold four entries; update_result must
        // accept that form too.
        if (ids) set.i3ds.push_back(i3ds[k]);
        set.i2ds.push_back(20 + k);
    }
    // Pose 0, camera 0, matches 0 up to but not including 4.
    set.ranges.emplace_back(0, 0, 0, 4);
    return set;
}

// Traces the two filters together. At threshold 9, match 3 (error 9) fails the strict comparison,
// while match 2 (error 4) passes it but carries id 10,000,000, so it is counted in set_aside and
// left out of the lists.
TEST(UpdateResult, ThresholdIsStrictAndExtraPointsAreSetAside) {
    const fq::Transform_<double> pose;
    struct Case {
        bool ids;
        double threshold;
        std::vector<std::uint32_t> i2ds, i3ds;
        int set_aside;
    };
    const Case cases[] = {
        {true, 4.0, {20, 21}, {5, 9999999}, 0},             // 4 px² is not below 4
        {true, 9.0, {20, 21}, {5, 9999999}, 1},             // 10,000,000 is set aside
        {true, 10.0, {20, 21, 23}, {5, 9999999, 7}, 1},
        {false, 10.0, {20, 21, 22, 23}, {}, 0},             // without ids nothing is set aside
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.ids << " " << k.threshold);
        const MiniBase set = offsets_set(k.ids);
        const PoseInliers in = update_result(set, pose, k.threshold);
        EXPECT_EQ(in.i2ds, k.i2ds);
        EXPECT_EQ(in.i3ds, k.i3ds);
        EXPECT_EQ(in.set_aside, k.set_aside);
        ASSERT_EQ(in.ranges.size(), 1u);
        // The returned range is rebuilt for the filtered lists: it ends at the number of kept
        // points, not at the input's 4.
        EXPECT_EQ(in.ranges[0].end, in.p3ds.size());
    }
    // The range still announces four matches but i2ds now has three, so the inconsistency must be
    // reported instead of read past.
    MiniBase bad = offsets_set(true);
    bad.i2ds.pop_back();
    EXPECT_THROW(update_result(bad, pose, 10.0), std::out_of_range);
    bad = offsets_set(true);
    // Here the lists agree with each other and the range itself runs one past their four entries.
    bad.ranges[0].end = 5;
    EXPECT_THROW(update_result(bad, pose, 10.0), std::out_of_range);
}

TEST(RawComputePose, RefinesOnlyTheMatchesBelowTheThresholdAndRoundsToFloat) {
    MapSceneOptions o;
    // Leaves the planted points alone in the map, so that the 500 inliers expected below are the
    // whole set.
    o.distractors = 0.0;
    MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
    MiniBase set;
    set.cameras = s.base.local_map.cameras;
    for (const w::Range& r : s.base.local_map.ranges) {
        // Keep the returned object in a named variable. Nothing else in this loop sets the range's
        // end, so it has to be closed when the object goes out of scope, after the pushes; an
        // unnamed temporary would be destroyed before them.
        const auto range = w::add_range(0, r.camera, set.ranges, set.p2ds);
        for (std::size_t i = r.first; i < r.end; ++i) {
            set.p2ds.push_back(s.base.local_map.p2ds[i]);
            set.descriptors.push_back(s.base.local_map.descriptors[i]);
            set.p3ds.push_back(s.base.local_map.p3ds[i]);
            set.i3ds.push_back(std::int32_t(s.base.local_map.i3ds[i]));
            // Records the index in the map's own lists, which here equals the position in the set
            // only if the map's ranges are contiguous from 0.
            set.i2ds.push_back(std::int32_t(i));
        }
    }
    w::PoseT pose = perturbed(s.truth, 0.1, 0.005);
    // The 64 px² limit admits matches up to 8 px off, wide enough for the start pose, which is 0.1
    // degree and 5 mm from the truth.
    const PoseInliers in = raw_compute_pose(set, pose, 10, 64.0, 6.0);
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.01);
    EXPECT_LT(translation_error(pose, s.truth), 0.001);
    EXPECT_EQ(pose.time, s.truth.time);
    // A double survives the trip through float unchanged only if it already was a float value,
    // which shows that the result was rounded.
    EXPECT_EQ(pose.t.cast<float>().cast<double>(), pose.t);
    EXPECT_EQ(in.p3ds.size(), 500u);
    // No match below the threshold: nothing is solved, the pose is only narrowed to float.
    w::PoseT far = perturbed(s.truth, 0.1, 0.005);
    // A change of 1e-9 is far below float's spacing near 1 (about 1.2e-7), so the pose holds
    // detail that narrowing must remove.
    far.t += Eigen::Vector3d(1e-9, 0, 0);
    // Copied before the call and cast in the checks below: the expected pose is the input rounded
    // to float, with no other change.
    const w::PoseT narrowed = far;
    const PoseInliers none = raw_compute_pose(set, far, 10, 1e-12, 6.0);
    EXPECT_TRUE(none.p3ds.empty());
    EXPECT_EQ(far.t, narrowed.t.cast<float>().cast<double>());
    EXPECT_EQ(far.R, narrowed.R.cast<float>().cast<double>());
}

TEST(MiniBaseMove, MovesListsAndSurvivesSelfMove) {
    MiniBase a = offsets_set(true);
    // Values other than the defaults, so the checks on b can tell a moved scalar from one left at
    // its initial value.
    a.cameras.time_shift_us = 17;
    a.ransac_requested = true;
    // Going through a reference makes this a self-move without the compiler warning about it. The
    // standard leaves a vector valid but unspecified after self-move, so the lists survive only if
    // the assignment handles this case itself.
    MiniBase& alias = a;
    a = std::move(alias);
    EXPECT_EQ(a.p2ds.size(), 4u);
    EXPECT_EQ(a.cameras.size(), 1u);
    MiniBase b;
    b = std::move(a);
    EXPECT_EQ(b.p2ds.size(), 4u);
    EXPECT_EQ(b.i3ds.size(), 4u);
    EXPECT_EQ(b.ranges.size(), 1u);
    EXPECT_EQ(b.cameras.size(), 1u);
    EXPECT_EQ(b.cameras.time_shift_us, 17);
    EXPECT_TRUE(b.ransac_requested);
}

// Six features in three ranges: pose 0 has features 0 and 1 in camera 0 and feature 2 in camera 1,
// pose 1 has features 3 to 5 in camera 0. Even features observe point 100 + k; odd ones have -1,
// meaning no point.
Solution two_keyframe_map() {
    Solution map;
    for (int k = 0; k < 6; ++k) {
        map.p2ds.emplace_back(float(k), float(10 * k));
        map.descriptors.emplace_back();
        map.i2d_to_i3d.push_back(k % 2 == 0 ? 100 + k : -1);
    }
    map.ranges = {w::Range(0, 0, 0, 2), w::Range(0, 1, 2, 3), w::Range(1, 0, 3, 6)};
    return map;
}

TEST(ResultLoad, AppendsMapRangesAsFeatures) {
    const Solution map = two_keyframe_map();
    ResultLoc r;
    // The result already holds one feature without a range, so the loaded ranges must be shifted
    // by one instead of copied.
    r.p2ds.emplace_back(-1.0f, -1.0f);
    r.descriptors.emplace_back();
    r.i3ds.push_back(42);
    // The bounds are indices of ranges, end excluded, not of poses or features. Ranges 1 and 2
    // bring features 2 to 5; in the result, 2..3 becomes 1..2 and 3..6 becomes 2..5.
    result_load(r, map, 1, 3);
    ASSERT_EQ(r.p2ds.size(), 5u);
    // The map's -1 turns into 0xFFFFFFFF when stored as an unsigned id, so features without a
    // point keep their place in the list.
    EXPECT_EQ(r.i3ds, (std::vector<std::uint32_t>{42, 102, 0xFFFFFFFFu, 104, 0xFFFFFFFFu}));
    ASSERT_EQ(r.ranges.size(), 2u);
    EXPECT_EQ(r.ranges[0].camera, 1u);
    EXPECT_EQ(r.ranges[0].first, 1u);
    EXPECT_EQ(r.ranges[0].end, 2u);
    EXPECT_EQ(r.ranges[1].pose, 1u);
    EXPECT_EQ(r.ranges[1].end, 5u);
    EXPECT_EQ(r.p2ds[4], Eigen::Vector2f(5.0f, 50.0f));

    struct Case {
        const char* name;
        std::uint64_t first, end;
    };
    // The map has three ranges. An empty or reversed interval, or one that starts at 3, loads
    // nothing and does not throw.
    for (const Case& k : {Case{"first at end", 2, 2}, Case{"first past end", 3, 1}, Case{"beyond the ranges", 3, 9}}) {
        SCOPED_TRACE(k.name);
        ResultLoc u;
        result_load(u, map, k.first, k.end);
        EXPECT_TRUE(u.p2ds.empty() && u.ranges.empty() && u.i3ds.empty());
    }
    Solution bad = two_keyframe_map();
    // The map has six features, so an end of 7 is invalid. It sits in the last range on purpose:
    // the two before it are valid, and the result must still be empty after the exception, not
    // partly filled.
    bad.ranges[2].end = 7;
    ResultLoc u;
    EXPECT_THROW(result_load(u, bad, 0, 3), std::out_of_range);
    EXPECT_TRUE(u.p2ds.empty() && u.ranges.empty());
}

}  // namespace
