// InertialAlgo with a scripted front end, a recording coordinator over a real empty map and a
// recording filter: one frame set through the inertial layer, the two reboots, and the loop's
// conversions slam_to_core and w::remove_bad_features.
#include "slam/calibration/calibration.h"
#include "slam/loop/inertial_algo.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>

namespace {

using loop_test::FakeFilter;
using loop_test::frames_at;
using loop_test::LoopBench;
using loop_test::set_localized;
using wq::test::SlamConsoleCapture;

// A bench whose front end localises (or not) each frame as the test says.
struct InertialBench : LoopBench {
    // The step reads localize, jumped and keyframe through this at every frame, so a test can
    // change them between frames. Its return value tells the inertial layer whether the frame
    // became a keyframe. Since the step holds the address of the bench, a bench must stay where it
    // was built.
    InertialBench() {
        algo.step = [this](const w::Frames&, ResultLoc& r, Config&) {
            set_localized(r, localize);
            r.pose_jumped = jumped;
            return keyframe;
        };
    }
    // Building the layer already performs a reboot that reads the configuration, so settings meant
    // for it, the filter and the mapping pointer go into the bench first. The states that a reboot
    // clears, such as imu_initialized, are set after this call. The bench owns the object, and a
    // second call would replace it.
    InertialAlgo& make() {
        inertial = std::make_unique<InertialAlgo>(algo, result, config, filter);
        return *inertial;
    }
    // Needs make() first, because inertial is null until then.
    void frame(double t) { inertial->process_frame(frames_at(t), result, config); }
    // Number of times a step was timed, 0 if it never ran. The first count asks whether the name
    // is present, so that at() can't throw, and the second is the recorded number of laps.
    double laps(const char* step) {
        const auto steps = timings.snapshot();
        return steps.count(step) ? steps.at(step).count : 0.0;
    }

    bool localize = true;
    bool keyframe = false;
    std::uint8_t jumped = 0;
    std::unique_ptr<InertialAlgo> inertial;
};

TEST(InertialAlgo, FrameSetWithoutFramesHasTimeMinusOne) {
    InertialBench bench;
    InertialAlgo& algo = bench.make();
    bench.result.pose.time = 5.0;
    // The second argument asks for a set with no frames. Its nominal 5.0 is then not used: the
    // layer falls back to -1.0, writes that over the pose time and passes it on to the front end.
    algo.process_frame(frames_at(5.0, 0), bench.result, bench.config);
    EXPECT_EQ(algo.last_frame_time, -1.0);
    EXPECT_EQ(bench.result.pose.time, -1.0);
    EXPECT_EQ(bench.algo.frame_times, std::vector<double>{-1.0});
}

TEST(InertialAlgo, BiasEstimationStartsOnTheFrameAfterTheThirdLocalisedOne) {
    InertialBench bench;
    InertialAlgo& algo = bench.make();
    algo.imu_initialized = true;
    // The streak is looked at before the frame itself is counted. The frame at 1.0 finds 2 and
    // raises it to 3 without an update, and the frame at 1.05 finds 3 and runs the first one.
    algo.localized_streak = 2;
    bench.frame(1.0);
    EXPECT_EQ(algo.localized_streak, 3);
    EXPECT_EQ(bench.laps("IMU-Update"), 0.0);
    bench.frame(1.05);
    EXPECT_EQ(bench.laps("IMU-Update"), 1.0);
    EXPECT_EQ(algo.localized_streak, 4);
    // A re-anchored frame resets the streak, and a lost one too.
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        r.reloc_mode = 1;
        return false;
    };
    bench.frame(1.1);
    // The result is 1 and not 0: the old streak is dropped, and then the re-anchored frame, being
    // localised, counts as the first of a new one.
    EXPECT_EQ(algo.localized_streak, 1);
    // Without the inertial state the streak does not grow.
    bench.result.reloc_mode = 0;
    // With no step nothing rewrites the result, so the localised state set by hand is what the
    // frame sees. The mode has to be cleared too, or the frame would still pass for a re-anchored
    // one.
    bench.algo.step = nullptr;
    set_localized(bench.result, true);
    algo.imu_initialized = false;
    algo.localized_streak = 0;
    bench.frame(1.15);
    EXPECT_EQ(algo.localized_streak, 0);
}

// A frame that jumped onto a map corrected by loop closure (the front end moved its pose by the
// correction C) keeps the inertial state, moved by C: the streak goes on and the next frame is
// predicted with the body's velocity turned into the corrected map. Any other re-anchoring, and a
// correction on a lost frame, start the state again.
TEST(InertialAlgo, AJumpOntoACorrectedMapMovesTheInertialState) {
    const fq::Transform_<double> C(Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitY()).toRotationMatrix(),
                                   Eigen::Vector3d(0.01, -0.02, 0.03));
    const Eigen::Vector3d v(0.6, 0.0, 0.3);  // m/s, along a straight track; gravity along y
    // The pose at time t on a track that passes the origin at 1.0 s: at 1.35 s the position is
    // (0.21, 0, 0.105).
    const auto on_track = [&](double t) {
        return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), v * (t - 1.0)), t);
    };
    struct Case {
        const char* name;
        bool corrected;  // the jump carries the correction
        bool localized;
        bool kept;
    };
    for (const Case& c : {Case{"loop-closure correction", true, true, true},
                          Case{"re-anchoring without a correction", false, true, false},
                          Case{"correction on a lost frame", true, false, false}}) {
        SCOPED_TRACE(c.name);
        InertialBench bench;
        bench.config.add_lost_kf = false;  // a session's default: a restarted state has no velocity
        InertialAlgo& algo = bench.make();
        algo.imu_initialized = true;
        algo.localized_streak = 10;
        // Seven poses, from 1.00 to 1.30 s. The window still has seven after the frame at 1.35, so
        // the new pose takes the place of the oldest.
        for (int k = 0; k < 7; ++k) algo.bias_smoother.pose_window.push_back(on_track(1.0 + 0.05 * k));
        bench.result.pose = on_track(1.30);
        bench.result.velocity = bench.result.last_velocity = v;
        bench.algo.step = [&](const w::Frames&, ResultLoc& r, Config&) {
            set_localized(r, c.localized);
            r.reloc_mode = 10;
            // The front end reports the moved pose in all three cases, with the same mode. What
            // sets the first case apart from the second is world_correction alone.
            r.pose = w::PoseT(C * on_track(1.35), 1.35);
            if (c.corrected) r.world_correction = C;
            return false;
        };
        bench.frame(1.35);
        if (!c.kept) {
            // A restarted state counts the frame afresh, giving 1 when it was localised and 0 when
            // it was lost.
            EXPECT_EQ(algo.localized_streak, c.localized ? 1 : 0);
            EXPECT_EQ(bench.result.velocity, Eigen::Vector3d::Zero());
            continue;
        }
        EXPECT_EQ(algo.localized_streak, 11);
        // A velocity is a direction with a length, so it takes the rotation of C but not its
        // translation.
        EXPECT_LT((bench.result.velocity - C.R * v).norm(), 1e-9) << bench.result.velocity.transpose();
        EXPECT_LT((bench.result.last_velocity - C.R * v).norm(), 1e-9);
        // The smoother's poses, the jumped frame's included, lie on the moved track.
        const auto& window = algo.bias_smoother.pose_window;
        ASSERT_EQ(window.size(), 7u);
        for (const w::PoseT& p : window) {
            SCOPED_TRACE(p.time);
            // The poses from before the jump were stored on the old track, so matching C *
            // on_track means that the layer moved them as well. Mixing old and moved poses would
            // show up as a false motion.
            const w::PoseT expected(C * on_track(p.time), p.time);
            EXPECT_LT((p.t - expected.t).norm(), 1e-12);
            EXPECT_LT((p.R - expected.R).norm(), 1e-12);
        }
    }
}

TEST(InertialAlgo, VelocityWhileLost) {
    struct Case {
        const char* name;
        bool add_lost_kf;
        bool localized;
        // Frame times measured against a last localised pose at 10.0. Each frame that is 1 s or
        // more past it multiplies the velocity by 0.9: 11.2 and 11.3 both are, giving 0.9 * 0.9 =
        // 0.81, while 10.9 is only 0.9 s past and changes nothing.
        std::vector<double> frames;  // lost reference at 10.0
        double expected_factor;
    };
    const std::vector<Case> cases = {
        {"lost 0.9 s keeps it", true, false, {10.9}, 1.0},
        {"lost 1.2 s, then 1.3 s: 0.9 per frame", true, false, {11.2, 11.3}, 0.81},
        {"exactly 1 s counts as passed", true, false, {11.0}, 0.9},
        {"localised with a short streak: unchanged", true, true, {11.2}, 1.0},
        {"add_lost_kf off: zero", false, false, {10.1}, 0.0},
        {"add_lost_kf off, localised: zero", false, true, {10.1}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InertialBench bench;
        bench.config.add_lost_kf = c.add_lost_kf;
        bench.localize = c.localized;
        InertialAlgo& algo = bench.make();
        bench.result.lost_reference_pose.time = 10.0;
        bench.result.velocity = Eigen::Vector3d(1, -2, 4);
        for (double t : c.frames) bench.frame(t);
        EXPECT_LT((bench.result.velocity - c.expected_factor * Eigen::Vector3d(1, -2, 4)).norm(), 1e-12);
        // Zero for the localised rows as well, because the inertial state was never initialised
        // here and the streak does not grow without it.
        EXPECT_EQ(algo.localized_streak, 0);
    }
    // No localised pose yet (NaN difference): counted as long lost.
    InertialBench bench;
    bench.localize = false;
    bench.make();
    // Every ordered comparison with NaN is false, so a missing reference can't pass for a recent
    // one, and the velocity shrinks from 1 to 0.9.
    bench.result.lost_reference_pose.time = std::numeric_limits<double>::quiet_NaN();
    bench.result.velocity = Eigen::Vector3d(1, 0, 0);
    // Capturing starts before the frame and at DEBUG level, so that the message is in the text.
    SlamConsoleCapture log(fq::log::DEBUG);
    bench.frame(3.0);
    EXPECT_DOUBLE_EQ(bench.result.velocity.x(), 0.9);
    EXPECT_NE(log.text().find("Decrease velocity while IMU integration cannot be used 0.9"), std::string::npos);
}

TEST(InertialAlgo, FilterFedOnlyOnceBothStatesAreInitialised) {
    struct Case {
        bool map_initialized;
        bool imu_initialized;
        bool localized;
        bool fed;
        // Lost frames are counted once both states are initialised: the last row gives 1, while
        // the lost frame with no map gives 0.
        int lost_count;
    };
    const std::vector<Case> cases = {
        {false, false, true, false, 0}, {true, false, true, false, 0}, {false, true, false, false, 0},
        {true, true, true, true, 0},    {true, true, false, true, 1},
    };
    for (const Case& c : cases) {
        InertialBench bench;
        auto filter = std::make_unique<FakeFilter>();
        // The raw pointer is taken before the ownership moves into the bench, since the unique_ptr
        // is empty afterwards. It is good while the bench lives.
        FakeFilter* fake = filter.get();
        bench.filter = std::move(filter);
        bench.localize = c.localized;
        // The front end reports a jump in every row, and the filter must receive it with the pose.
        bench.jumped = 1;
        InertialAlgo& algo = bench.make();
        bench.config.enable_imu_fusion = false;  // the inertial state stays as set
        // Both states are set after make(), because the reboot during construction would overwrite
        // them.
        algo.imu_initialized = c.imu_initialized;
        bench.result.map_initialized = c.map_initialized;
        bench.frame(2.0);
        // Stops the test on a mismatch, so that exteros[0] is not read from an empty list. The
        // lost frame of the last row is fed too, with whatever confidence the result gives it.
        ASSERT_EQ(fake->exteros.size(), c.fed ? 1u : 0u);
        EXPECT_EQ(bench.result.lost_count, c.lost_count);
        if (c.fed) {
            EXPECT_EQ(fake->exteros[0].pose.time, 2.0);
            EXPECT_EQ(fake->exteros[0].confidence, bench.result.confidence(bench.config));
            EXPECT_TRUE(fake->exteros[0].jump);
            EXPECT_EQ(bench.laps("Update-Filter"), 1.0);
        }
    }
    // Without a filter the update is skipped.
    InertialBench bench;
    InertialAlgo& algo = bench.make();
    algo.imu_initialized = true;
    bench.result.map_initialized = 1;
    bench.frame(2.0);
    EXPECT_EQ(bench.laps("Update-Filter"), 0.0);
}

TEST(InertialAlgo, FirstKeyframeRestartsTheIntegrationTimes) {
    InertialBench bench;
    bench.config.enable_odo_fusion = true;
    bench.keyframe = true;
    bench.localize = false;  // no propagation to the frame: only the keyframe moves prev_imu
    InertialAlgo& algo = bench.make();
    EXPECT_TRUE(algo.first_keyframe);
    // A time left in the pre-integration, so that the 0.0 after the keyframe shows a reset.
    bench.result.pre_int_imu.time = 0.3;
    bench.frame(4.0);
    EXPECT_FALSE(algo.first_keyframe);
    EXPECT_EQ(algo.prev_imu.time, 4.0);
    EXPECT_EQ(algo.last_odo.time, 4.0);
    EXPECT_EQ(bench.result.pre_int_imu.time, 0.0);
    // Later keyframes reset the pre-integrations only.
    algo.prev_imu.time = 4.5;
    bench.result.pre_int_imu.time = 0.2;
    bench.frame(5.0);
    EXPECT_EQ(algo.prev_imu.time, 4.5);
    EXPECT_EQ(bench.result.pre_int_imu.time, 0.0);
    // A map restart makes the next keyframe the first again.
    algo.reboot_map();
    EXPECT_TRUE(algo.first_keyframe);
    // prev_imu.time goes from 4.5 to 6.0, as it did at the very first keyframe.
    bench.frame(6.0);
    EXPECT_EQ(algo.prev_imu.time, 6.0);
}

TEST(InertialAlgo, InitialOrientationFromTheTrackedRotation) {
    InertialBench bench;
    InertialAlgo& algo = bench.make();
    algo.imu_initialized = true;
    bench.localize = false;
    w::PoseT before, after;
    before.time = 9.0;
    after.time = 11.0;
    before.R = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
    after.R = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
    // The frame at 10.0 lies halfway between the two entries, so the rotation is interpolated
    // halfway between 0.2 and 0.4 rad about x, which is 0.3 rad.
    algo.rotation_history.push_back(before);
    algo.rotation_history.push_back(after);
    bench.frame(10.0);
    EXPECT_TRUE(algo.imu_initialized);
    EXPECT_LT((bench.result.pose.R - Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix()).norm(),
              1e-9);
    EXPECT_EQ(bench.algo.mapping_allowed_seen.back(), true);

    // A time the history does not bracket: ERROR, the inertial initialisation is undone, and the
    // frame still reaches the front end.
    SlamConsoleCapture log(fq::log::ERROR);
    // The last entry is at 11.0, so nothing follows 12.0 and no rotation can be interpolated.
    bench.frame(12.0);
    EXPECT_NE(log.text().find("Failed to get initialization rotation"), std::string::npos);
    EXPECT_FALSE(algo.imu_initialized);
    EXPECT_EQ(bench.algo.frame_times.size(), 2u);
    // The initialisation is undone before the front end is called, so this same frame already runs
    // without permission to map.
    EXPECT_EQ(bench.algo.mapping_allowed_seen.back(), false);
}

TEST(InertialAlgo, MappingAllowedByEitherInitialisationOrMotionInit) {
    // Goes through all eight combinations: bit 0 is the inertial state, bit 1 the map and bit 2
    // the motion-init switch. For example 5 sets the first and the last. Mapping is refused for 0
    // alone, where none is set.
    for (int bits = 0; bits < 8; ++bits) {
        InertialBench bench;
        bench.config.enable_imu_fusion = false;
        bench.config.use_imu_init_threshold = (bits & 4) != 0;
        InertialAlgo& algo = bench.make();
        algo.imu_initialized = (bits & 1) != 0;
        bench.result.map_initialized = (bits & 2) != 0;
        bench.frame(1.0);
        EXPECT_EQ(bench.algo.mapping_allowed_seen.back(), bits != 0) << bits;
    }
}

TEST(InertialAlgo, RebootRestartsTheInertialStateAndRebootMapKeepsIt) {
    for (bool map_only : {false, true}) {
        SCOPED_TRACE(map_only ? "reboot_map" : "reboot");
        InertialBench bench;
        bench.config.cslam = true;
        bench.config.ground_h = 1.5;
        bench.config.ground_var = 0.25;
        InertialAlgo& algo = bench.make();
        EXPECT_EQ(bench.mapping.solution_jobs, 1);  // the construction's reboot
        // From here every state gets a value that a reboot would change, so that what is kept and
        // what is cleared can be told apart.
        algo.imu_initialized = true;
        algo.init_imus.push_back(loop_test::imu_at(1.0));
        algo.localized_streak = 7;
        algo.first_keyframe = false;
        algo.ground.changed = 1;
        algo.ground.point_ids.insert(3);
        bench.config.reset_ground = true;
        bench.result.pre_int_imu.time = 0.4;
        // Drops the front-end reset recorded while the layer was built, leaving the one of the
        // reboot under test.
        bench.algo.resets.clear();
        if (map_only) algo.reboot_map();
        else algo.reboot();
        EXPECT_EQ(algo.imu_initialized, map_only);
        EXPECT_EQ(algo.init_imus.size(), map_only ? 1u : 0u);
        // The two reboots are opposites here as well: reboot_map sets the flag again, while reboot
        // leaves it as it was, false.
        EXPECT_EQ(algo.first_keyframe, map_only);
        EXPECT_EQ(algo.localized_streak, 0);
        EXPECT_EQ(bench.algo.resets, (std::vector<std::pair<bool, bool>>{{true, false}}));
        // Both reboots build the ground plane anew from the configuration, which clears its change
        // flag and its points and consumes a pending ground reset.
        EXPECT_EQ(algo.ground.height, 1.5);
        EXPECT_EQ(algo.ground.variance, 0.25);
        EXPECT_EQ(algo.ground.changed, 0);
        EXPECT_TRUE(algo.ground.point_ids.empty());
        EXPECT_FALSE(bench.config.reset_ground);
        EXPECT_EQ(bench.result.pre_int_imu.time, 0.0);
        // One zero entry per reboot in each of the map's four bias series.
        const Solution& map = bench.mapping.solution;
        for (const auto* series : {&map.gyro_bias_walk, &map.accel_bias_walk, &map.gyro_biases, &map.accel_biases}) {
            // Two entries: one from the reboot during construction and one from the reboot just
            // made.
            ASSERT_EQ(series->size(), 2u);
            EXPECT_EQ(Eigen::Vector3d(series->back()), Eigen::Vector3d::Zero());
        }
    }
    // Without a coordinator the series extension is skipped.
    InertialBench bench;
    // Cleared before make(), so the construction's reboot has to manage without a coordinator too,
    // and the job count stays at 0 after both.
    bench.algo.mapping = nullptr;
    InertialAlgo& algo = bench.make();
    algo.reboot();
    EXPECT_EQ(bench.mapping.solution_jobs, 0);
}

TEST(InertialAlgo, PlaneManagerResetKeepsTheToFCalibration) {
    InertialBench bench;
    bench.config.enable_plan_tof = true;
    auto calibration = std::make_shared<CalibrationXModel>(1);
    // The values are exact in float, so they can be compared with their doubles without a
    // tolerance.
    const float t[3] = {0.25f, -0.5f, 0.125f};
    calibration->setT(0, t, 3);
    bench.config.tof_calibration = calibration;
    InertialAlgo& algo = bench.make();
    algo.planes.stereo_planes[0] = w::PlanarSurface();
    algo.reset_plane_mananger();
    EXPECT_TRUE(algo.planes.stereo_planes.empty());
    // The reset clears the planes but takes the extrinsic from the configured calibration again.
    EXPECT_EQ(algo.planes.tof_extrinsic.t, Eigen::Vector3d(0.25, -0.5, 0.125));
    // The calibration is still configured, so the zero below shows that it is used only while ToF
    // planes are enabled.
    bench.config.enable_plan_tof = false;
    algo.reset_plane_mananger();
    EXPECT_EQ(algo.planes.tof_extrinsic.t, Eigen::Vector3d::Zero());
}

TEST(LoopConversions, SlamToCoreTransformIsRowMajor) {
    FqSlamTransform in;
    in.translation = {1.5f, -2.0f, 0.25f};
    // The first three numbers are the first row, a quarter turn about z. Read column by column
    // they would give the transpose, a turn the other way, and the row checks would fail.
    in.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const fq::Transform_<double> out = slam_to_core(in);
    EXPECT_EQ(Eigen::RowVector3d(out.R.row(0)), Eigen::RowVector3d(0, -1, 0));
    EXPECT_EQ(Eigen::RowVector3d(out.R.row(1)), Eigen::RowVector3d(1, 0, 0));
    EXPECT_EQ(out.t, Eigen::Vector3d(1.5, -2.0, 0.25));
    // Widened, not rounded through text: 0.1f stays 0.1f's double value.
    in.translation[0] = 0.1f;
    EXPECT_EQ(slam_to_core(in).t.x(), static_cast<double>(0.1f));
}

TEST(LoopConversions, RemoveBadFeatures) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Eigen::Vector2f> points;
        std::size_t descriptors;
        std::vector<int> kept;  // indexes into points
        const char* line;       // expected DEBUG text, "" for none
    };
    // The upper edges are exclusive: x = 639.5 stays, while x = 640 and y = 480 go. A finite
    // negative coordinate such as -3 stays. Infinities of either sign and NaN go, whichever
    // coordinate they are in.
    const std::vector<Case> cases = {
        {"edges of a 640x480 image",
         {{639.5f, 10}, {640, 10}, {10, 480}, {-3, 10}},
         4,
         {0, 3},
         "clearing 2/4 features because of bad coordinates"},
        {"non-finite coordinates", {{-inf, 5}, {5, nan}, {1, 1}, {inf, 1}}, 4, {2}, "clearing 3/4 features"},
        {"nothing to drop, extra descriptors go", {{1, 2}, {3, 4}}, 5, {0, 1}, ""},
        {"no points", {}, 3, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::Points2f points(c.points.begin(), c.points.end());
        w::Descriptors descriptors(c.descriptors);
        // Each descriptor carries its own index, so the checks below can tell that it was removed
        // or kept together with its point.
        for (std::size_t i = 0; i < descriptors.size(); ++i) descriptors[i].values[0] = static_cast<float>(i);
        SlamConsoleCapture log(fq::log::DEBUG);
        w::remove_bad_features(points, descriptors, 640, 480);
        const std::string text = log.text();
        ASSERT_EQ(points.size(), c.kept.size());
        // The descriptors end up as many as the points even when there were more of them: 5 become
        // 2 in the third row, and 3 become 0 where there are no points.
        ASSERT_EQ(descriptors.size(), c.kept.size());
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            EXPECT_EQ(points[k], c.points[static_cast<std::size_t>(c.kept[k])]);
            EXPECT_EQ(descriptors[k].values[0], static_cast<float>(c.kept[k]));
        }
        // Cutting off surplus descriptors alone is not reported. The message appears when points
        // were dropped.
        if (*c.line) EXPECT_NE(text.find(c.line), std::string::npos) << text;
        else EXPECT_EQ(text.find("clearing"), std::string::npos);
    }
}

}  // namespace
