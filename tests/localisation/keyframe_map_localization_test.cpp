// The keyframe-map localiser: two-stage localisation with extra stereo points, the first-matching
// minimum, RANSAC's budget, the relocalisation back-off, the optical-flow path selection and the
// small records.
#include "slam/localisation/keyframe_map_localization.h"

#include "localisation_scene.h"

#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/temporary_base.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using namespace loc_test;

TEST(KeyframeMapLocalizer, TwoStageLocalisationWithExtraPoints) {
    for (const bool double_loc : {true, false}) {
        SCOPED_TRACE(double_loc);
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        // Ten extra stereo points of camera 0: entries 0-9 of the map as extra ids, reliable or not.
        LocalMore3dPoints& more = s.base.more_points;
        for (int k = 0; k < 10; ++k) {
            more.p3ds.push_back(s.base.local_map.p3ds[std::size_t(k)]);
            more.ids.emplace_back(kExtraPointIdBase + k);
            more.flags.push_back(k < 6);
            more.descriptors.push_back(s.base.local_map.descriptors[std::size_t(k)]);
        }
        more.ranges.emplace_back(0, 0, 0, 10);
        // The map no longer holds entries 0-9 of camera 0.
        LocalMap& map = s.base.local_map;
        map.ranges[0].first = 10;
        s.result.pose = perturbed(s.truth, 2.0, 0.05);
        Config c = scene_config();
        c.double_loc = double_loc;
        c.need_object_update = true;
        const InfoLoc info = match_loc_and_update_result(s.base, s.result, c);
        EXPECT_EQ(info.nb_cameras, 2u);
        EXPECT_EQ(info.nb_projected, 490u);
        EXPECT_EQ(info.nb_projected_more, 10u);
        EXPECT_LT(angle_deg(s.result.pose.R, s.truth.R), 0.05);
        EXPECT_LT(translation_error(s.result.pose, s.truth), 0.005);
        EXPECT_GT(s.result.matched_p3ds.size(), 450u);
        for (const std::uint32_t i3d : s.result.i3ds) EXPECT_LT(i3d, std::uint32_t(kExtraPointIdBase));
        if (double_loc) {
            // Extra points match only in the second matching; the unreliable ones are dropped.
            EXPECT_EQ(s.result.more_result.obs.size(), 10u);
            EXPECT_EQ(s.result.more_result.nb_inliers, 6u);
            EXPECT_EQ(s.result.new_p3ds.size(), 6u);
            EXPECT_EQ(s.result.feature_available.size(), s.result.p2ds.size());
            ASSERT_EQ(s.result.matches_1.size(), 2u);
            EXPECT_GT(s.result.matches_1[0].size(), 200u);
            EXPECT_EQ(s.result.previous_pose, s.result.pose);
        } else {
            EXPECT_EQ(s.result.more_result.nb_inliers, 0u);  // no extra point in the first matching
            EXPECT_EQ(info.nb_matches_2, 0u);
        }
    }
}

// The first matching is kept only above half of min_inlier_to_be_localized; RANSAC's budget is
// 25, or 200 with reloc_mode.
TEST(KeyframeMapLocalizer, FirstMatchingMinimumAndRansacBudget) {
    const MapSceneOptions o = exact_scene(10);
    for (const std::uint64_t min : {40u, 39u}) {
        SCOPED_TRACE(min);
        MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
        Config c = scene_config();
        c.min_inlier_to_be_localized = min;
        const InfoLoc info = match_loc_and_update_result(s.base, s.result, c);
        const std::uint32_t matched = info.matches_1[0] + info.matches_1[1];
        ASSERT_EQ(matched, 20u);
        EXPECT_EQ(info.nb_matches_1, min == 40 ? 0u : 20u);
        EXPECT_EQ(s.result.matches_1[0].size(), min == 40 ? 0u : 10u);
    }
    const std::regex exhausted(" Ransac reach max iteration ([0-9]+) ");
    for (const int reloc_mode : {0, 1}) {
        SCOPED_TRACE(reloc_mode);
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        s.result.reloc_mode = reloc_mode;
        Config c = scene_config();
        c.loc_with_ransac = true;
        c.COMPUTE_POSE_THRESHOLD = 1e-6;
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        match_loc_and_update_result(s.base, s.result, c);
        const std::string text = capture.text();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, exhausted));
        EXPECT_EQ(std::stoi(m[1]), 2 * (reloc_mode > 0 ? 200 : 25));
    }
}

TEST(KeyframeMapLocalizer, BaseWithoutCamerasOrMalformed) {
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    LocalBase empty;
    const ResultLoc before = s.result;
    const InfoLoc info = match_loc_and_update_result(empty, s.result, scene_config());
    EXPECT_EQ(info.nb_cameras, 0u);
    EXPECT_EQ(s.result.p2ds, before.p2ds);
    s.base.local_map.ranges[1].end += 3;
    EXPECT_THROW(match_loc_and_update_result(s.base, s.result, scene_config()), std::out_of_range);
    s = make_map_scene(mixed_rig(), truth_pose());
    s.base.more_points.ranges.emplace_back(0, 0, 0, 4);
    EXPECT_THROW(match_loc_and_update_result(s.base, s.result, scene_config()), std::out_of_range);
}

w::Frames blank_frames(std::size_t n, double time) {
    w::Frames f;
    for (std::size_t c = 0; c < n; ++c) {
        w::Frame frame;
        frame.index = c;
        frame.time = time;
        f.frames.push_back(frame);
    }
    return f;
}

Config backoff_config() {
    Config c = scene_config();
    c.try_reloc_every_x_frame = 2;
    c.try_reloc_every_x_frame_max = 4;
    c.try_reloc_increase_every_x = 3;
    return c;
}

// With an empty base every attempt finds nothing: min 0 makes it a success, min 1 a failure.
LocStatus frame(Localization& l, bool succeed, double t) {
    ResultLoc r;
    r.map_initialized = 1;
    Config c = backoff_config();
    c.min_inlier_to_be_localized = succeed ? 0 : 1;
    return l.detect_and_localize(blank_frames(2, t), r, c);
}

TEST(KeyframeMapLocalizer, RelocalisationBackOff) {
    Localization l(backoff_config());
    double t = 0;
    // Before the first success nothing is skipped.
    for (int k = 0; k < 6; ++k) {
        const LocStatus s = frame(l, false, ++t);
        EXPECT_FALSE(s.localized);
        EXPECT_FALSE(s.skipped);
    }
    EXPECT_TRUE(frame(l, true, ++t).localized);
    // After a success the period is 1; it grows by one every three attempts, up to 4.
    std::string pattern;
    for (int k = 0; k < 30; ++k) pattern += frame(l, false, ++t).skipped ? 's' : 'a';
    EXPECT_EQ(pattern, "aaa" "a" "sasasa" "ssassassa" "sssasssasss");
    EXPECT_EQ(l.loc.period, 4);
    // A success, then the next failure is attempted at once.
    while (frame(l, true, ++t).skipped) {
    }
    EXPECT_FALSE(frame(l, false, ++t).skipped);
    EXPECT_FALSE(frame(l, false, ++t).skipped);
    EXPECT_EQ(l.loc.period, 1);
    // Without a map no attempt is skipped.
    ResultLoc r;
    Config c = backoff_config();
    c.min_inlier_to_be_localized = 1;
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(l.detect_and_localize(blank_frames(2, ++t), r, c).skipped);
}

TEST(KeyframeMapLocalizer, EmptyFrameSetAndStatusCounters) {
    Localization l(backoff_config());
    ResultLoc r;
    EXPECT_THROW(l.detect_and_localize(w::Frames(), r, backoff_config()), std::out_of_range);
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    l.base = s.base;
    l.base.nb_poses = 7;
    l.base.nb_p2ds = 900;
    l.base.nb_p3ds = 450;
    l.base.keyframes = {3, 4};
    l.copy_variables(r);
    EXPECT_EQ(r.local_map_size, 500);
    EXPECT_EQ(r.keyframe_count, 7);
    EXPECT_EQ(r.local_map_p3d_count, 500);
    EXPECT_EQ(r.local_map_pose_count, 7);
    EXPECT_EQ(r.local_map_p2d_count, 900u);
    EXPECT_EQ(r.map_stat, 450u);
    EXPECT_EQ(r.local_keyframes, (std::vector<std::uint32_t>{3, 4}));
    r.pose.time = 2.0;
    r.tracks.track_list.resize(2);
    r.tracks.track_list[0].pose.time = 2.0;
    r.tracks.ranges = {w::Range(0, 0, 0, 2)};
    l.set_prev_result(r);
    EXPECT_EQ(l.loc.previous.tracks.track_list.size(), 1u);
    l.reset();
    EXPECT_TRUE(l.base.local_map.p3ds.empty());
    EXPECT_TRUE(l.loc.previous.tracks.track_list.empty());
}

// The optical-flow path needs tracking_mode, a localised previous result with as many frames and
// a base with as many cameras; the tracker always fails here, so the map search does the work.
TEST(KeyframeMapLocalizer, OpticalFlowPathSelection) {
    struct Case {
        const char* name;
        bool tracking;
        bool previous_localized;
        std::size_t previous_frames;
        bool optical_flow;
    };
    const Case cases[] = {
        {"all conditions", true, true, 2, true},
        {"no tracking mode", false, true, 2, false},
        {"previous not localised", true, false, 2, false},
        {"previous with one frame", true, true, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        Config c = scene_config();
        c.tracking_mode = k.tracking;
        Loc loc(c);
        loc.previous = s.result;
        loc.previous.frames = blank_frames(k.previous_frames, 1.0);
        loc.previous.nb_inliers = k.previous_localized ? 100 : 0;
        s.result.frames = blank_frames(2, 2.0);
        s.result.pose = perturbed(s.truth, 0.5, 0.01);
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        loc.localize(s.base, s.result, c);
        const std::string text = capture.text();
        // The previous result has no inliers to follow: no tracker call, but its features are gone.
        EXPECT_EQ(s.result.ranges.size() == 2 && s.result.p2ds.size() == s.shown.size(), !k.optical_flow) << text;
        EXPECT_EQ(loc.previous.pose, s.result.pose);
    }
    // With previous inliers the tracker is asked and its error logged.
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    Config c = scene_config();
    c.tracking_mode = true;
    Loc loc(c);
    loc.previous = s.result;
    match_loc_and_update_result(s.base, loc.previous, c);
    loc.previous.nb_inliers = loc.previous.matched_p3ds.size();
    loc.previous.frames = blank_frames(2, 1.0);
    s.result.frames = blank_frames(2, 2.0);
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    const InfoLoc info = loc.localize(s.base, s.result, c);
    EXPECT_NE(capture.text().find("optical_flow exception "), std::string::npos);
    EXPECT_EQ(info.final_pose.t, loc.previous.pose.t);
    EXPECT_FALSE(s.result.localized(c));  // blank images: nothing found
}

// A previous result localised without any inlier (possible with a minimum of 0) gives a ratio of
// 0, not a division by zero.
TEST(KeyframeMapLocalizer, OpticalFlowRatioWithoutPreviousInliers) {
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    Config c = scene_config();
    c.tracking_mode = true;
    c.min_inlier_to_be_localized = 0;
    ResultLoc previous = s.result;
    previous.frames = blank_frames(2, 1.0);
    previous.nb_inliers = 0;
    s.result.frames = blank_frames(2, 2.0);
    s.result.inlier_detection_ratio = 7.0;
    wq::test::SlamConsoleCapture capture(fq::log::NONE);
    match_loc_and_update_result_OF(previous, s.base, s.result, c);
    EXPECT_EQ(s.result.inlier_detection_ratio, 0.0);
}

TEST(KeyframeMapLocalizer, SmallRecords) {
    std::ostringstream os;
    os << LocOF();
    EXPECT_EQ(os.str(),
              " === LocOF info === \n  PrevInliers      : 0\n  Local map        : 0\n  OF candidate     : 0\n"
              "  OF tracked       : 0\n  OF inliers       : 0\n  Local candidate  : 0\n  Local searched   : 0\n"
              "  Local found      : 0\n  OF+Local inliers : 0\n  Final inliers    : 0\n");
    std::vector<Eigen::Matrix<std::uint16_t, 2, 1>> pixels;
    add_rounded_if_need(pixels, Eigen::Vector2f(1.5f, 2.49f));
    add_rounded_if_need(pixels, Eigen::Vector2f(2.5f, 0.5f));
    ASSERT_EQ(pixels.size(), 2u);
    EXPECT_EQ(pixels[0], (Eigen::Matrix<std::uint16_t, 2, 1>(2, 2)));
    EXPECT_EQ(pixels[1], (Eigen::Matrix<std::uint16_t, 2, 1>(3, 1)));
    TemporaryBase store;
    store.add(Eigen::Vector3f(1, 2, 3), 77, Eigen::Vector2f(4, 5), w::DescriptorFACD(), true);
    store.add(Eigen::Vector3f(6, 7, 8), 78, Eigen::Vector2f(9, 10), w::DescriptorFACD(), false);
    EXPECT_EQ(store.i3d_from_match(&store.p2ds[1]), 78u);
    EXPECT_EQ(store.p3d_from_match(&store.p2ds[0]), Eigen::Vector3f(1, 2, 3));
    const Eigen::Vector2f outside;
    EXPECT_THROW(store.i3d_from_match(&outside), std::out_of_range);
    More3dPointsResult more;
    more.add(10000003, 4, true);
    ASSERT_EQ(more.obs.size(), 1u);
    EXPECT_EQ(more.obs[0].i3d, 10000003);
    EXPECT_EQ(more.obs[0].i2d, 4);
}

}  // namespace
