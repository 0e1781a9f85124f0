// The localisers of both front ends over a scripted frame localisation: the back-off while lost,
// the detector set, what a lost or localised frame keeps, the local map's figures copied into the
// result, the frame history; and the alternative localiser's reprojection diagnostic against the
// pinhole formula.
#include "slam/frontend/localizator.h"

#include "slam/cameras/pinhole.h"
#include "tests/frontend/front_end_fakes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace frontend_test;

struct LocalizatorBench {
    ScriptedLocalization localization;
    Config config = table_config();
    std::vector<const Detector*> detectors_seen;
    ResultLoc loc;

    template <typename L>
    std::unique_ptr<L> make() {
        auto scripted = localization.function();
        return std::make_unique<L>(config, [this, scripted](const std::vector<std::shared_ptr<Detector>>& d,
                                                            LocalMap& map, Result& r, const LocalizationConfig& c) {
            detectors_seen.push_back(d.empty() ? nullptr : d.front().get());
            return scripted(d, map, r, c);
        });
    }
};

TEST(Localizator, ALostFrameGetsItsPoseBackAndALocalisedOneBecomesTheLostReference) {
    struct Case {
        std::size_t inliers;
        bool localized;
    };
    for (const Case& c : {Case{100, true}, Case{5, false}}) {
        LocalizatorBench bench;
        auto localizator = bench.make<fq::Localizator>();
        bench.loc.pose.t = Eigen::Vector3d(1, 0, 0);
        bench.localization.script.push_back(Outcome{c.inliers, 600, Eigen::Vector3d(2, 0, 0)});
        const fq::LocStatus status = localizator->detect_and_localize(frames_at(0.5), bench.loc, bench.config);
        SCOPED_TRACE(c.inliers);
        EXPECT_EQ(status.localized, c.localized);
        EXPECT_FALSE(status.skipped);
        EXPECT_EQ(bench.loc.nb_inliers, c.inliers);
        EXPECT_DOUBLE_EQ(bench.loc.pose.time, 0.5);
        EXPECT_EQ(bench.loc.pose.t.x(), c.localized ? 2.0 : 1.0);
        EXPECT_EQ(bench.loc.lost_reference_pose.t.x(), c.localized ? 2.0 : 0.0);
        EXPECT_EQ(localizator->was_lost, !c.localized);
        EXPECT_EQ(localizator->nb_localized, c.localized ? 1u : 0u);
    }
}

// While lost on an existing map the back-off skips frames: nothing is detected and the pose stays.
TEST(Localizator, TheBackOffSkipsFramesWhileLost) {
    LocalizatorBench bench;
    bench.config.try_reloc_every_x_frame_max = 3;
    bench.config.try_reloc_increase_every_x = 2;
    auto localizator = bench.make<fq::Localizator>();
    bench.loc.map_initialized = 1;
    bench.localization.script.push_back(Outcome{100, 600, {}});
    localizator->detect_and_localize(frames_at(0.0), bench.loc, bench.config);
    bench.localization.standing = Outcome{5, 600, {}};
    std::vector<bool> skipped;
    for (int i = 1; i <= 10; ++i) {
        bench.loc.pose.t = Eigen::Vector3d(double(i), 0, 0);
        skipped.push_back(localizator->detect_and_localize(frames_at(0.1 * i), bench.loc, bench.config).skipped);
        EXPECT_EQ(bench.loc.pose.t.x(), double(i));
    }
    // The first lost frame is tried, then every frame, every second and every third one.
    EXPECT_EQ(skipped, (std::vector<bool>{false, false, false, true, false, true, false, true, true, false}));
    EXPECT_EQ(bench.localization.predictions.size(), 7u);
    // A relocalised frame (reloc mode above 0) is never skipped.
    bench.loc.reloc_mode = 1;
    EXPECT_FALSE(localizator->detect_and_localize(frames_at(1.1), bench.loc, bench.config).skipped);
}

// The start-up detectors serve a frame without a map or after a lost one, the tracking ones
// otherwise.
TEST(Localizator, DetectorsFollowTheMapAndTheLastOutcome) {
    LocalizatorBench bench;
    auto localizator = bench.make<fq::Localizator>();
    ASSERT_EQ(localizator->detectors.size(), 2u);
    const Detector* init = localizator->init_detectors.front().get();
    const Detector* tracking = localizator->detectors.front().get();
    localizator->detect_and_localize(frames_at(0.0), bench.loc, bench.config);  // no map
    bench.loc.map_initialized = 1;
    localizator->detect_and_localize(frames_at(0.1), bench.loc, bench.config);  // map, localised before
    bench.localization.script.push_back(Outcome{5, 600, {}});
    localizator->detect_and_localize(frames_at(0.2), bench.loc, bench.config);  // becomes lost
    localizator->detect_and_localize(frames_at(0.3), bench.loc, bench.config);  // after a lost frame
    EXPECT_EQ(bench.detectors_seen, (std::vector<const Detector*>{init, tracking, tracking, init}));
}

TEST(Localizator, TheLocalMapsFiguresReachTheResult) {
    LocalizatorBench bench;
    auto localizator = bench.make<fq::Localizator>();
    LocalBase& lb = localizator->local_base;
    lb.nb_poses = 7;
    lb.local_map.p3ds.assign(40000, Eigen::Vector3f(0, 0, 1));
    lb.nb_p2ds = 123;
    lb.nb_p3ds = 456;
    lb.nb_map_extra = 9;
    lb.keyframes = {3, 5};
    lb.poses.resize(2);
    localizator->detect_and_localize(frames_at(0.0), bench.loc, bench.config);
    EXPECT_EQ(bench.loc.keyframe_count, 7);
    EXPECT_EQ(bench.loc.local_map_size, 40000);
    EXPECT_EQ(bench.loc.local_map_pose_count, 7);
    EXPECT_EQ(bench.loc.local_map_p3d_count, static_cast<std::int16_t>(40000));  // cut to 16 bits
    EXPECT_EQ(bench.loc.local_map_p2d_count, 123u);
    EXPECT_EQ(bench.loc.map_index, 456);
    EXPECT_EQ(bench.loc.reference_size, 9u);
    EXPECT_EQ(bench.loc.local_keyframes, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(bench.loc.local_keyframe_poses.size(), 2u);
}

// The default localiser gives each camera's frame record the features found on it and keeps the
// set in the result's history, unless localisation runs without history; the alternative
// localiser does neither.
TEST(Localizator, FrameRecordsAndHistory) {
    struct Case {
        bool alternative, without_history, kept;
    };
    for (const Case& c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false}}) {
        LocalizatorBench bench;
        bench.config.localizer_switch = c.without_history;
        auto localizator = c.alternative ? std::unique_ptr<fq::Localizator>(bench.make<fq::Localizator2>())
                                         : bench.make<fq::Localizator>();
        testing::internal::CaptureStdout();
        localizator->detect_and_localize(frames_at(0.0), bench.loc, bench.config);
        testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.alternative);
        SCOPED_TRACE(c.without_history);
        ASSERT_EQ(bench.loc.frames.size(), 2u);
        EXPECT_EQ(bench.loc.frames.frames[0].points.size(), c.kept ? 300u : 0u);
        EXPECT_EQ(bench.loc.frames.frames[1].descriptors.size(), c.kept ? 300u : 0u);
        EXPECT_EQ(bench.loc.frames_buffer.size(), c.kept ? 1u : 0u);
    }
}

TEST(Localizator, AnEmptyFrameSetIsRefused) {
    LocalizatorBench bench;
    auto localizator = bench.make<fq::Localizator>();
    EXPECT_THROW(localizator->detect_and_localize(w::Frames(), bench.loc, bench.config), std::out_of_range);
}

// The diagnostic's displacement against the pinhole formula: a point at depth z seen from two
// poses d apart sideways moves by fx·d/z pixels.
TEST(Localizator2, ReprojectionCorrectionMatchesThePinholeFormula) {
    const std::vector<float> values{752, 480, 460, 460, 376, 240};
    LocalBase base;
    base.local_map.cameras.cameras.push_back(
        fq::Camera_<float>(fq::Transform_<float>(), std::make_shared<fq::PinHole_<float, 1>>(std::span<const float>(values))));
    ResultLoc loc;
    loc.matched_p3ds = {Eigen::Vector3f(0, 0, 2), Eigen::Vector3f(0.1f, 0, 4), Eigen::Vector3f(0, 0, -1),
                        Eigen::Vector3f(0, 0.1f, 8)};
    loc.inlier_ranges = {w::Range(0, 0, 0, 4)};
    InfoLoc info;
    info.final_pose.t = Eigen::Vector3d(0.05, 0, 0);
    const auto [largest, median] = fq::reprojection_correction(base, loc, info);
    // 460·0.05/z: 11.5, 5.75 and 2.875 px; the point behind the camera is left out.
    EXPECT_NEAR(largest, 11.5f, 1e-3f);
    EXPECT_NEAR(median, 5.75f, 1e-3f);
    const auto none = fq::reprojection_correction(LocalBase(), loc, info);
    EXPECT_EQ(none, std::make_pair(0.0f, 0.0f));
}

}  // namespace
