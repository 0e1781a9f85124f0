// Both host front ends over a scripted localisation and recording coordinators: the mapping jobs
// each frame hands over, the handling around localisation (re-anchoring, prediction, guards), the
// second map's relocalisation with its merge or jump, and the differences of the alternative one.
#include "tests/frontend/front_end_fakes.h"
#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace frontend_test;
using fq::FrontEndTestAccess;
using Access = fq::FrontEndTestAccess;

bool contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

struct Switches {
    std::vector<fq::Transform_<double>> transforms;
    std::function<void(fq::Transform_<double>)> callback() {
        return [this](fq::Transform_<double> t) { transforms.push_back(t); };
    }
};

// A front end of either kind over recording coordinators and the scripted localisation. Until a
// keyframe is added the coordinator's local maps are empty; afterwards they hold one point and are
// marked 7 (the second maps' relocalisations are marked 9).
template <typename FrontEnd>
struct Bench {
    CoordinatorFarm farm;
    ScriptedLocalization localization;
    Config config = table_config();
    std::unique_ptr<FrontEnd> algo;
    ResultLoc result;
    double now = 100.0;

    Bench() {
        farm.prepare = [](RecordingCoordinator& c) {
            c.next_base = marked_base(7);
            c.on_map = [&c](ResultLoc& loc) {
                c.initialized = true;
                loc.keyframe_count = 1;
            };
        };
    }

    FrontEnd& make() {
        fq::FrontEndOptions options;
        options.make_coordinator = farm.factory();
        options.localization = localization.function();
        options.clock = [this] { return now; };
        algo = std::make_unique<FrontEnd>(config, options);
        algo->mapping_allowed = true;
        return *algo;
    }

    // One frame at time t, the pose time set as the loop sets it; the mapping workers are then
    // given the time to finish what they were handed.
    bool step(double t) {
        result.pose.time = t;
        const bool keyframe = algo->slam(frames_at(t), result, config);
        Access::settle(*algo);
        return keyframe;
    }

    // Frames 1 to 5 at 50 ms intervals from t0: the fifth starts the map; the sixth takes it over.
    double start_map(double t0 = 0.0) {
        for (int i = 0; i < 6; ++i) step(t0 + 0.05 * i);
        return t0 + 0.05 * 5;
    }

    RecordingCoordinator& coordinator(std::size_t i) { return *farm.made.at(i); }

    // A map started on relocalising coordinators, then a request to switch to a second one.
    void start_and_switch(Switches& switches) {
        farm.prepare = prepare_relocalising;
        make();
        start_map();
        algo->try_switch_to_map(Solution(), switches.callback(), config);
    }
};

template <typename FrontEnd>
class FrontEnds : public ::testing::Test {};
using FrontEndKinds = ::testing::Types<fq::Algo3, fq::Algo4>;
TYPED_TEST_SUITE(FrontEnds, FrontEndKinds);

// ---- Mapping jobs ---------------------------------------------------------------------------

TYPED_TEST(FrontEnds, WithoutMappingAllowedFramesAreLocalisedAndNothingIsForwarded) {
    Bench<TypeParam> bench;
    bench.make().mapping_allowed = false;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(bench.step(0.05 * i));
    EXPECT_EQ(bench.localization.predictions.size(), 10u);
    EXPECT_TRUE(bench.farm.log->take().empty());
    EXPECT_TRUE(bench.result.localized(bench.config));
}

TYPED_TEST(FrontEnds, TheFifthFrameStartsTheMapAndTheNextLocalisesOnIt) {
    Bench<TypeParam> bench;
    bench.make();
    for (int i = 0; i < 4; ++i) {
        bench.step(0.05 * i);
        EXPECT_FALSE(Access::condition(*bench.algo).b_enough_images.value) << "frame " << i + 1;
    }
    // Frames 1 to 4 only ask for local maps of the empty map.
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>(4, "c0:update_kfs"));
    EXPECT_FALSE(bench.step(0.20));  // a first keyframe: no keyframe on an existing map
    EXPECT_TRUE(Access::condition(*bench.algo).b_enough_images.value);
    EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:map", "c0:update_kfs"}));
    bench.step(0.25);
    EXPECT_EQ(bench.localization.map_markers.back(), 7u);
    EXPECT_TRUE(bench.result.map_initialized);
}

// Without parallel mapping the next frame waits for the running job, takes its local map and is
// localised on it in the same call.
TYPED_TEST(FrontEnds, WithoutParallelMappingTheNextFrameWaitsForTheJob) {
    Bench<TypeParam> bench;
    bench.farm.prepare = [](RecordingCoordinator& c) {
        c.next_base = marked_base(7);
        c.on_map = [&c](ResultLoc& loc) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.initialized = true;
            loc.keyframe_count = 1;
        };
    };
    bench.make();
    for (int i = 0; i < 5; ++i) {
        bench.result.pose.time = 0.05 * i;
        bench.algo->slam(frames_at(0.05 * i), bench.result, bench.config);  // no settling
    }
    bench.result.pose.time = 0.25;
    bench.algo->slam(frames_at(0.25), bench.result, bench.config);
    EXPECT_EQ(bench.localization.map_markers.back(), 7u);
}

TYPED_TEST(FrontEnds, AKeyframeOnTheMapIsFollowedByALocalMapUpdateThenAFullMapUpdate) {
    Bench<TypeParam> bench;
    bench.make();
    bench.start_map();  // frames 5 (keyframe) and 6
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(bench.step(0.30 + 0.05 * i));
    bench.farm.log->take();
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    // Five localised frames since the keyframe, too few inliers: a keyframe on the existing map.
    EXPECT_TRUE(bench.step(0.45));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 1);
    EXPECT_FALSE(bench.step(0.50));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 2);
    EXPECT_FALSE(bench.step(0.55));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 0);
    EXPECT_FALSE(bench.step(0.60));
    const std::string text = capture.text();
    const bool alternative = std::is_same_v<TypeParam, fq::Algo4>;
    EXPECT_NE(text.find(alternative ? " Call update kfs 923" : " Call update kfs 990"), std::string::npos);
    EXPECT_NE(text.find(" parallel mapping 2 "), std::string::npos);
    EXPECT_EQ(bench.farm.log->take(),
              (std::vector<std::string>{"c0:map", "c0:update_kfs",                                 // add keyframe
                                        "c0:update_kfs",                                           // just after
                                        "c0:enable_optimization:1", "c0:update_map", "c0:update_kfs",  // full
                                        "c0:update_kfs"}));
}

// The keyframe decision wants a keyframe until the inliers pass 2.5 times the session's ratio: with
// the ratio at 0.2, 180 inliers of 600 features (0.3) and 299 still ask for one, 301 and 400 (0.67)
// do not.
TYPED_TEST(FrontEnds, KeyframesAreAddedUntilTheInlierRatioPassesTwoAndAHalfTimesTheSessionRatio) {
    struct Case {
        std::size_t inliers;
        bool keyframe;
    };
    for (const Case c : {Case{100, true}, Case{180, true}, Case{299, true}, Case{301, false}, Case{400, false}}) {
        Bench<TypeParam> bench;
        bench.config.ratio = 0.2;
        bench.make();
        bench.start_map();
        bench.localization.standing.inliers = c.inliers;
        bool added = false;
        for (int i = 0; i < 6; ++i) added = bench.step(0.30 + 0.05 * i) || added;
        EXPECT_EQ(added, c.keyframe) << c.inliers << " inliers of 600";
    }
}

TYPED_TEST(FrontEnds, InertialStartForwardsTheMotionInitialisationAndReAnchorsTheNextFrame) {
    Bench<TypeParam> bench;
    bench.config.use_imu_init_threshold = true;
    bench.farm.prepare = [](RecordingCoordinator& c) {
        c.next_base = marked_base(7);
        c.on_map = [&c](ResultLoc&) { c.initialized = true; };
    };
    bench.make();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bench.step(0.05 * i));
    // Without a map nothing but the motion initialisation is forwarded.
    EXPECT_TRUE(bench.farm.log->take().empty());
    EXPECT_TRUE(bench.step(0.20));
    EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:motion_init", "c0:update_kfs"}));
    bench.step(0.25);
    EXPECT_EQ(bench.result.reloc_mode, 8);
    // Started from the initialised pose, with wide windows.
    EXPECT_EQ(bench.localization.predictions.back().t, Eigen::Vector3d(0.5, 0.0, 0.0));
    EXPECT_EQ(bench.localization.window_x.back(), 50);
    EXPECT_EQ(bench.localization.window_x.at(3), 10);
}

// Each job's name is the frame time with six decimals and its suffix; a job that throws leaves
// the worker alive and its local map is collected as usual.
TYPED_TEST(FrontEnds, AThrowingJobIsLoggedByNameAndTheWorkerGoesOn) {
    Bench<TypeParam> bench;
    bench.farm.prepare = [](RecordingCoordinator& c) {
        c.next_base = marked_base(7);
        c.on_map = [&c, thrown = false](ResultLoc& loc) mutable {
            if (!thrown) {
                thrown = true;
                throw std::runtime_error("no room");
            }
            c.initialized = true;
            loc.keyframe_count = 1;
        };
    };
    bench.make();
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    for (int i = 0; i < 5; ++i) bench.step(0.05 * i + 1.0 / 3.0);
    bench.step(0.5);
    bench.step(0.55);
    const std::string text = capture.text();
    EXPECT_NE(text.find(" Exception in 0.533333  Add keyframe :no room"), std::string::npos) << text;
    // The worker served the next frame's keyframe, whose local map was taken over.
    EXPECT_EQ(bench.farm.log->take(),
              (std::vector<std::string>{"c0:update_kfs", "c0:update_kfs", "c0:update_kfs", "c0:update_kfs", "c0:map",
                                        "c0:map", "c0:update_kfs", "c0:update_kfs"}));
    EXPECT_EQ(bench.localization.map_markers.back(), 7u);
}

TYPED_TEST(FrontEnds, AnEmptyFrameSetIsSkippedWithoutForwarding) {
    Bench<TypeParam> bench;
    bench.make();
    bench.start_map();
    bench.farm.log->take();
    w::Frames none;
    EXPECT_FALSE(bench.algo->slam(none, bench.result, bench.config));
    EXPECT_FALSE(bench.result.localized(bench.config));
    EXPECT_TRUE(fq::loc_status_of(bench.result.loc_status).skipped);
    Access::settle(*bench.algo);
    EXPECT_TRUE(bench.farm.log->take().empty());
}

// ---- Around localisation --------------------------------------------------------------------

// A local map whose jump count passes the last one seen re-anchors the frame at the relocalised
// pose (reloc mode 10) with wide windows, and the 0.25 m guard does not apply to it.
TYPED_TEST(FrontEnds, ALocalMapJumpReAnchorsTheFrame) {
    struct Case {
        std::uint32_t seen, next;
        bool jump;
    };
    for (const Case& c : {Case{3, 4, true}, Case{3, 3, false}}) {
        Bench<TypeParam> bench;
        bench.make();
        bench.start_map();
        bench.step(0.30);
        bench.coordinator(0).next_base.jump_count = c.seen;
        bench.step(0.35);  // its job's local map carries jump count `seen`
        bench.step(0.40);  // taken over: a jump from 0 to `seen`
        bench.coordinator(0).next_base.jump_count = c.next;
        bench.coordinator(0).next_base.reloc_pose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(),
                                                                                       Eigen::Vector3d(0.3, 0, 0)),
                                                             0.123);
        bench.step(0.45);
        bench.localization.script.push_back(Outcome{100, 600, Eigen::Vector3d(0.3, 0, 0)});
        bench.step(0.50);
        SCOPED_TRACE(c.next);
        EXPECT_EQ(bench.result.reloc_mode, c.jump ? 10 : 0);
        EXPECT_EQ(bench.result.map_jumped, c.jump ? 1 : 0);
        EXPECT_EQ(bench.localization.window_x.back(), c.jump ? 50 : 10);
        // The guard: 0.3 m from the previous frame makes a frame lost unless it jumped.
        EXPECT_EQ(bench.result.localized(bench.config), c.jump);
        if (c.jump) {
            EXPECT_EQ(bench.result.jump_count, 4);
        }
    }
}

// A jump onto a map corrected by loop closure moves the pose brought to the frame, and the pose
// history, by the local map's correction instead of taking the relocalised pose (which belongs to
// the earlier frame the mapping job ran on). The result carries the correction on that frame only,
// and the next frame's constant-velocity prediction steps as the body moved, not by the
// correction once more.
TYPED_TEST(FrontEnds, AJumpOntoACorrectedMapMovesThePredictionAndTheHistory) {
    Bench<TypeParam> bench;
    bench.make();
    bench.start_map();
    const auto at = [](double x, double y) { return Outcome{100, 600, Eigen::Vector3d(x, y, 0)}; };
    bench.localization.script = {at(0.01, 0), at(0.02, 0), at(0.03, 0.2), at(0.04, 0.2)};
    bench.step(0.30);
    const fq::Transform_<double> C(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0.2, 0));
    LocalBase& next = bench.coordinator(0).next_base;
    next.jump_count = 1;
    next.world_correction = C;
    next.reloc_pose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(5, 5, 5)), 0.3);
    bench.step(0.35);  // its job's local map carries the jump
    EXPECT_FALSE(bench.result.world_correction.has_value());
    bench.step(0.40);  // taken over
    EXPECT_EQ(bench.result.reloc_mode, 10);
    EXPECT_LT((bench.localization.predictions.back().t - Eigen::Vector3d(0.02, 0.2, 0)).norm(), 1e-12)
        << bench.localization.predictions.back().t.transpose();
    ASSERT_TRUE(bench.result.world_correction.has_value());
    EXPECT_EQ(bench.result.world_correction->t, C.t);
    bench.step(0.45);
    EXPECT_FALSE(bench.result.world_correction.has_value());
    EXPECT_LT((bench.localization.predictions.back().t - Eigen::Vector3d(0.04, 0.2, 0)).norm(), 1e-12)
        << bench.localization.predictions.back().t.transpose();
}

TYPED_TEST(FrontEnds, AJumpedPoseIsDatedAsEachFrontEndDatesIt) {
    Bench<TypeParam> bench;
    bench.make();
    bench.start_map();
    bench.coordinator(0).next_base.jump_count = 1;
    bench.coordinator(0).next_base.reloc_pose = w::PoseT(fq::Transform_<double>(), 0.123);
    bench.step(0.30);
    bench.step(0.35);
    // The default front end dates it with the stored frame set (the previous call's), the
    // alternative one keeps the relocalised pose's own time; detection then sets the frame time.
    const bool alternative = std::is_same_v<TypeParam, fq::Algo4>;
    EXPECT_DOUBLE_EQ(bench.result.prior_pose.time, alternative ? 0.123 : 0.30);
    EXPECT_DOUBLE_EQ(bench.result.pose.time, 0.35);
}

// The default front end widens the windows for a frame after a lost one; the alternative one only
// after a re-anchoring.
TYPED_TEST(FrontEnds, AFrameAfterALostOneUsesTheWindowsOfItsFrontEnd) {
    Bench<TypeParam> bench;
    bench.make();
    bench.start_map();
    bench.step(0.30);
    bench.localization.script.push_back(Outcome{5, 600, {}});
    bench.step(0.35);
    bench.step(0.40);
    const bool alternative = std::is_same_v<TypeParam, fq::Algo4>;
    EXPECT_EQ(bench.localization.window_x.back(), alternative ? 10 : 50);
}

TYPED_TEST(FrontEnds, ThePoseGuardDropsAFrameThatMovedTooFar) {
    for (const double step_m : {0.2, 0.3}) {
        Bench<TypeParam> bench;
        bench.make();
        bench.start_map();
        for (int i = 0; i < 3; ++i) bench.step(0.30 + 0.05 * i);
        const Eigen::Vector3d from = bench.result.pose.t;
        bench.localization.script.push_back(Outcome{100, 600, from + Eigen::Vector3d(step_m, 0, 0)});
        bench.step(0.45);
        SCOPED_TRACE(step_m);
        EXPECT_EQ(bench.result.localized(bench.config), step_m < 0.25);
        EXPECT_EQ(bench.result.nb_inliers, step_m < 0.25 ? 100u : 0u);
    }
}

// With inertial fusion off the last inter-frame motion predicts the next pose, unless the frame
// intervals differ by 2.5 ms or more.
TYPED_TEST(FrontEnds, ConstantVelocityPredictionNeedsEvenFrameIntervals) {
    struct Case {
        double t;
        bool predicted;
    };
    for (const Case& c : {Case{0.066, true}, Case{0.070, false}}) {
        Bench<TypeParam> bench;
        bench.make();
        bench.localization.script = {Outcome{100, 600, Eigen::Vector3d(0.00, 0, 0)},
                                     Outcome{100, 600, Eigen::Vector3d(0.00, 0, 0)},
                                     Outcome{100, 600, Eigen::Vector3d(0.01, 0, 0)}};
        bench.step(-0.033);
        bench.step(0.0);
        bench.step(0.033);
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        bench.step(c.t);
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(bench.localization.predictions.back().t.x(), c.predicted ? 0.02 : 0.01, 1e-12);
        EXPECT_EQ(capture.text().find("Fisheyes not even") != std::string::npos, !c.predicted);
    }
}

// A lost frame on an existing map that wants no keyframe: the default front end updates the local
// map while lost for 4 s after the last localised pose and relocalises later; the alternative one
// updates whenever add_lost_kf is on. A static device skips the relocalisation on request.
TYPED_TEST(FrontEnds, ALostFrameUpdatesWhileLostOrRelocalises) {
    struct Case {
        double lost_for;
        bool skip_when_static;
        bool update_default, update_alternative, reloc;
    };
    const bool alternative = std::is_same_v<TypeParam, fq::Algo4>;
    for (const Case& c : {Case{2.0, false, true, true, false}, Case{5.0, false, false, true, true},
                          Case{5.0, true, false, true, false}}) {
        Bench<TypeParam> bench;
        bench.config.disable_reloc_when_static = c.skip_when_static;
        bench.make();
        const double last = bench.start_map();
        bench.step(last + 0.05);
        bench.farm.log->take();
        bench.localization.script.push_back(Outcome{5, 600, {}});
        bench.result.device_static = 1;
        const bool returned = bench.step(last + 0.05 + c.lost_for);
        const std::vector<std::string> calls = bench.farm.log->take();
        SCOPED_TRACE(c.lost_for);
        const bool update = alternative ? c.update_alternative : c.update_default;
        EXPECT_EQ(returned, update);
        if (update && alternative) {
            EXPECT_EQ(calls, (std::vector<std::string>{"c0:map", "c0:update_kfs"}));
        }
        if (update && !alternative) {
            EXPECT_EQ(calls, (std::vector<std::string>{"c0:call_reloc", "c0:map", "c0:update_kfs"}));
        }
        if (!update) {
            EXPECT_EQ(calls, c.reloc ? std::vector<std::string>{"c0:call_reloc"} : std::vector<std::string>{});
        }
    }
}

// A device still for more than 0.25 s with the switch on: the localised pose is pulled towards the
// previous frame's pose by the interpolation factor, its rotation along the geodesic.
TEST(DefaultFrontEnd, StillDevicePoseIsPulledTowardsThePreviousPose) {
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, -0.5).normalized();
    const Eigen::Matrix3d R2 = Eigen::AngleAxisd(0.3, axis).toRotationMatrix();
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.32, axis).toRotationMatrix();
    for (const bool on : {true, false}) {
        Bench<fq::Algo3> bench;
        bench.config.detect_static_device = on;
        bench.config.loc_interpolation_factor = 0.25;
        bench.config.enable_imu_fusion = true;  // no constant-velocity prediction between the frames
        bench.make();
        const double last = bench.start_map();
        bench.result.device_static = 1;
        bench.localization.script = {Outcome{100, 600, Eigen::Vector3d(0.2, 0, 0)},
                                     Outcome{100, 600, Eigen::Vector3d(0.2, 0, 0)},
                                     Outcome{100, 600, Eigen::Vector3d(0.24, -0.04, 0.02)}};
        bench.localization.rotations = {R2, R2, R};
        // Moving until the second frame, so that only the third is still for long enough.
        for (int k = 1; k <= 3; ++k) {
            if (k < 3) bench.result.last_motion_time = last + 0.5 * k;
            bench.result.imu_last.time = last + 0.5 * k;
            bench.step(last + 0.5 * k);
        }
        SCOPED_TRACE(on);
        const Eigen::Vector3d t_expected = on ? Eigen::Vector3d(0.23, -0.03, 0.015) : Eigen::Vector3d(0.24, -0.04, 0.02);
        EXPECT_LT((bench.result.pose.t - t_expected).norm(), 1e-9);
        const Eigen::AngleAxisd turned(bench.result.pose.R);
        EXPECT_NEAR(turned.angle(), on ? 0.315 : 0.32, 1e-6);
        EXPECT_LT((turned.axis() - axis).norm(), 1e-6);
    }
}

// ---- Second map -----------------------------------------------------------------------------

bool is_identity(const fq::Transform_<double>& t) { return t.R.isIdentity() && t.t.isZero(); }

// The default front end merges a second map found 5 s or more after its first localisation and
// jumps to it before; a failed merge keeps everything as it was before the attempt.
TEST(DefaultFrontEnd, SecondMapMergesOrJumpsByTheTimeSinceTheFirstLocalisation) {
    struct Case {
        double collected_after;
        bool merge_succeeds;
        bool switched, merged;
    };
    for (const Case& c : {Case{1.0, true, true, false}, Case{6.0, true, true, true}, Case{6.0, false, false, false}}) {
        Bench<fq::Algo3> bench;
        bench.config.jump_on_map_time = 5.0;
        bench.farm.prepare = prepare_relocalising;
        bench.make();
        bench.start_map(0.0);
        const double first = Access::first_localized_time(*bench.algo);
        ASSERT_EQ(first, 0.0);
        Switches switches;
        Solution other;
        other.poses.resize(3);
        bench.algo->try_switch_to_map(other, switches.callback(), bench.config);
        bench.coordinator(1).merge_answer = c.merge_succeeds;
        bench.step(first + c.collected_after - 0.05);  // starts the relocalisation on the second map
        bench.farm.log->take();
        // Localised on the current map with 100 inliers, on the second one with 77.
        bench.localization.script = {Outcome{100, 600, Eigen::Vector3d(0, 0, 0)}, Outcome{77, 600, {}}};
        bench.step(first + c.collected_after);
        const std::vector<std::string> calls = bench.farm.log->take();
        SCOPED_TRACE(c.collected_after);
        SCOPED_TRACE(c.merge_succeeds);
        EXPECT_EQ(contains(calls, "c1:merge_map"), c.collected_after > 5.0);
        EXPECT_EQ(contains(calls, "c0:destroyed"), c.switched);
        EXPECT_EQ(Access::has_map2(*bench.algo), !c.switched);
        ASSERT_EQ(switches.transforms.size(), c.switched ? 1u : 0u);
        if (c.switched) {
            EXPECT_EQ(static_cast<RecordingCoordinator*>(Access::current(*bench.algo))->id, "c1");
            // A jump reports the identity, a merge the coordinator's transform.
            const Eigen::Vector3d shift = c.merged ? Eigen::Vector3d(0, 0, 4) : Eigen::Vector3d::Zero();
            EXPECT_TRUE(switches.transforms[0].R.isIdentity());
            EXPECT_EQ(switches.transforms[0].t, shift);
        }
        // A jump keeps the second local map and the pose found on it; a merge or a failed merge
        // restores the local map and the result of before the attempt.
        const bool jumped = c.switched && !c.merged;
        EXPECT_EQ(Access::local_base(*bench.algo).local_map.map_id[0], jumped ? 9u : 7u);
        EXPECT_EQ(bench.result.map_id[0], jumped ? 9u : 7u);
        if (jumped) {
            EXPECT_EQ(bench.result.nb_inliers, 77u);
        }
        if (!c.switched) {
            EXPECT_EQ(bench.result.nb_inliers, 100u);
        }
        // After a merge the frame keeps the result of before as the merge left it; after a failed
        // one it is that result unchanged: the copy the merge was given.
        if (c.merged) {
            EXPECT_EQ(bench.result.nb_inliers, 54321u);
        }
        if (c.collected_after > 5.0) {
            const std::optional<ResultLoc>& before = bench.coordinator(1).merge_before;
            ASSERT_TRUE(before.has_value());
            EXPECT_EQ(bench.result.pose, before->pose);
            EXPECT_EQ(bench.result.prior_pose, before->prior_pose);
            EXPECT_EQ(bench.result.velocity, before->velocity);
            EXPECT_EQ(bench.result.map_id, before->map_id);
            EXPECT_EQ(bench.result.reloc_mode, before->reloc_mode);
            EXPECT_EQ(bench.result.p2ds.size(), before->p2ds.size());
            if (!c.merged) {
                EXPECT_EQ(bench.result.nb_inliers, before->nb_inliers);
            }
        }
        EXPECT_EQ(Access::local_base2(*bench.algo).local_map.p3ds.size(), 0u);
    }
}

TYPED_TEST(FrontEnds, SwitchThenStopLeavesNothing) {
    Bench<TypeParam> bench;
    Switches switches;
    bench.start_and_switch(switches);
    bench.algo->stop_switch_to_map();
    EXPECT_FALSE(Access::has_map2(*bench.algo));
    for (int i = 0; i < 4; ++i) bench.step(0.30 + 0.05 * i);
    const std::vector<std::string> calls = bench.farm.log->take();
    EXPECT_TRUE(contains(calls, "c1:destroyed"));
    EXPECT_FALSE(contains(calls, "c1:call_reloc"));
    EXPECT_TRUE(switches.transforms.empty());
}

// A switch to a map without keyframes, on the host coordinator: its relocalisation simply fails,
// nothing is switched, and the second map stays for the next attempt one interval later.
TYPED_TEST(FrontEnds, ASwitchToAMapWithoutKeyframesFailsAndTheSecondMapStays) {
    Bench<TypeParam> bench;
    CoordinatorFactory fakes = bench.farm.factory();
    int made = 0;
    fq::FrontEndOptions options;
    options.make_coordinator = [&](const Config& c) { return made++ == 0 ? fakes(c) : make_default_coordinator(c); };
    options.localization = bench.localization.function();
    options.clock = [&bench] { return bench.now; };
    bench.algo = std::make_unique<TypeParam>(bench.config, options);
    bench.algo->mapping_allowed = true;
    bench.start_map();
    Switches switches;
    bench.algo->try_switch_to_map(Solution(), switches.callback(), bench.config);
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    bench.step(0.30);  // starts the relocalisation on the empty map
    bench.step(0.35);  // collects it
    EXPECT_FALSE(Access::pending2(*bench.algo));
    EXPECT_TRUE(Access::has_map2(*bench.algo));
    bench.step(0.40);  // within the interval: no attempt
    bench.now += 1.5;
    bench.step(0.45);  // the next attempt
    bench.step(0.50);
    const std::string text = capture.text();
    const auto count = [&text](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(" TRY parallel reloc in mapping 2"), 2u);
    EXPECT_EQ(count(" Parallel reloc 2 FAILED "), 2u);
    EXPECT_EQ(text.find("Exception"), std::string::npos);
    EXPECT_EQ(text.find("Catch all"), std::string::npos);
    EXPECT_TRUE(Access::has_map2(*bench.algo));
    EXPECT_TRUE(switches.transforms.empty());
    EXPECT_EQ(static_cast<RecordingCoordinator*>(Access::current(*bench.algo))->id, "c0");
    EXPECT_TRUE(bench.result.localized(bench.config));
}

// A relocalisation that finished on a second map withdrawn before its collection is dropped.
TYPED_TEST(FrontEnds, AResultOfAWithdrawnSecondMapIsDropped) {
    Bench<TypeParam> bench;
    Switches switches;
    bench.start_and_switch(switches);
    bench.step(0.30);
    ASSERT_TRUE(Access::pending2(*bench.algo));
    bench.algo->stop_switch_to_map();
    bench.step(0.35);
    bench.step(0.40);
    EXPECT_FALSE(Access::pending2(*bench.algo));
    EXPECT_EQ(Access::local_base2(*bench.algo).local_map.p3ds.size(), 0u);
    EXPECT_TRUE(switches.transforms.empty());
    EXPECT_EQ(static_cast<RecordingCoordinator*>(Access::current(*bench.algo))->id, "c0");
    EXPECT_TRUE(bench.result.localized(bench.config));
}

// A new switch request drops the uncollected relocalisation of the map it replaces: it must not
// be taken for one on the new map.
TYPED_TEST(FrontEnds, ANewSwitchDropsTheReplacedMapsRelocalisation) {
    Bench<TypeParam> bench;
    Switches switches;
    bench.start_and_switch(switches);
    bench.step(0.30);  // c1's relocalisation succeeds
    ASSERT_TRUE(Access::pending2(*bench.algo));
    bench.algo->try_switch_to_map(Solution(), switches.callback(), bench.config);
    bench.coordinator(2).reloc_answer = false;
    for (int i = 0; i < 3; ++i) bench.step(0.35 + 0.05 * i);
    EXPECT_TRUE(switches.transforms.empty());
    EXPECT_EQ(static_cast<RecordingCoordinator*>(Access::current(*bench.algo))->id, "c0");
    EXPECT_TRUE(contains(bench.farm.log->take(), "c2:call_reloc"));
}

// The switch callback runs without the front end's lock: it may withdraw the switch itself.
TYPED_TEST(FrontEnds, TheSwitchCallbackMayStopTheSwitch) {
    Bench<TypeParam> bench;
    bench.config.jump_on_map_time = 5.0;
    bench.farm.prepare = prepare_relocalising;
    bench.make();
    bench.start_map();
    int calls = 0;
    bench.algo->try_switch_to_map(
        Solution(),
        [&](fq::Transform_<double>) {
            ++calls;
            bench.algo->stop_switch_to_map();
        },
        bench.config);
    std::atomic<bool> done{false};
    std::thread frames([&] {
        bench.step(0.30);
        bench.step(0.35);
        done = true;
    });
    const bool finished = wq::test::eventually([&] { return done.load(); });
    if (!finished) frames.detach();  // a hang: the test fails without waiting for it
    else frames.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Access::has_map2(*bench.algo));
}

// The alternative front end always jumps to the second map, re-based at the current pose, and
// localises that frame there only (the relocalised pose, then the re-based map).
TEST(AlternativeFrontEnd, SecondMapIsAlwaysJumpedToAndReBased) {
    Bench<fq::Algo4> bench;
    bench.config.jump_on_map_time = 5.0;
    Switches switches;
    bench.start_and_switch(switches);
    bench.step(9.95);
    bench.farm.log->take();
    const std::size_t before = bench.localization.predictions.size();
    bench.step(10.0);  // ten seconds after the first localisation: still a jump
    const std::vector<std::string> calls = bench.farm.log->take();
    EXPECT_EQ(bench.localization.predictions.size() - before, 2u);
    EXPECT_EQ(bench.localization.predictions[before].t, Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(contains(calls, "c1:merge_map"));
    EXPECT_TRUE(contains(calls, "c1:set_new_map_from_current_pose"));
    EXPECT_TRUE(contains(calls, "c0:destroyed"));
    ASSERT_EQ(switches.transforms.size(), 1u);
    EXPECT_TRUE(is_identity(switches.transforms[0]));
    // The re-based map is c1's local map (marked 7); the second relocalisation's (9) is gone.
    EXPECT_EQ(Access::local_base(*bench.algo).local_map.map_id[0], 7u);
    EXPECT_EQ(static_cast<RecordingCoordinator*>(Access::current(*bench.algo))->id, "c1");
}

// ---- Alternative front end's diagnostic -----------------------------------------------------

TEST(AlternativeFrontEnd, TheLocaliserPrintsItsDiagnosticToStandardOutput) {
    Bench<fq::Algo4> bench;
    bench.make();
    testing::internal::CaptureStdout();
    bench.step(0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::size_t algo = out.find(" Algo 4 \n");
    const std::size_t correction = out.find(" max_correction 0, mediane 0\n");
    const std::size_t max = out.find(" Max : ");
    const std::size_t kfs = out.find(" KFS[]\n");
    ASSERT_NE(algo, std::string::npos) << out;
    ASSERT_NE(correction, std::string::npos) << out;
    ASSERT_NE(max, std::string::npos) << out;
    ASSERT_NE(kfs, std::string::npos) << out;
    EXPECT_LT(algo, correction);
    EXPECT_LT(correction, max);
    EXPECT_LT(max, kfs);
}

}  // namespace
