// The legacy front end over a scripted localisation engine: the post-keyframe cycle through the
// synchronous adapter, jumps of the local map, the speed and half-metre guards, the prediction
// settings it hands to localisation, the retries while lost from the map, and its other operations.
#include "slam/frontend/algo1.h"
#include "slam/coordinator/mixed_mapping.h"
#include "tests/frontend/legacy_fakes.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace legacy_test;
using frontend_test::frames_at;
using frontend_test::marked_base;
using Access = Algo1TestAccess;

// Algo1 over a LegacyCoordinator (its keyframes start the map) and the scripted engine; with
// `scripted` the jobs go through a ScriptedAdapter.
struct Bench {
    // Declared before algo, and so destroyed after it, because the coordinator factory handed to
    // Algo1 comes from this farm.
    LegacyFarm farm;
    // Engine and adapter are borrowed views of objects handed over to Algo1. They are null until
    // make() has run, and the adapter stays null unless make(true) was called.
    ScriptedEngine* engine = nullptr;
    ScriptedAdapter* adapter = nullptr;
    // Tests change the settings before make(), which passes them to the constructor; step() hands
    // the same object to slam() on each frame.
    Config config = frontend_test::table_config();
    std::unique_ptr<Algo1> algo;
    ResultLoc result;

    Bench() {
        farm.prepare = prepare_starting;
        // No keyframe on a started map unless a test asks for one.
        config.min_localization_before_adding_keyframe = 100;
    }

    // The factories capture this, so a Bench has to stay where it is once make() has run.
    Algo1& make(bool scripted = false) {
        Algo1Options options;
        options.make_localization = [this](const Config& c) {
            auto e = std::make_shared<ScriptedEngine>(c);
            engine = e.get();
            return e;
        };
        options.make_coordinator = farm.factory();
        if (scripted)
            options.make_adapter = [this](const Config& c) {
                auto a = std::make_unique<ScriptedAdapter>(c, farm.factory());
                // The raw pointer is taken before the ownership moves on, since a is empty after
                // the return expression.
                adapter = a.get();
                return std::unique_ptr<CallMapping>(std::move(a));
            };
        algo = std::make_unique<Algo1>(config, options);
        return *algo;
    }
    // The tests read the returned flag as a keyframe job accepted on this frame; an accepted
    // relocalisation or map update returns false. The same result is passed each time, so it
    // carries state from one frame to the next.
    bool step(double t) { return algo->slam(frames_at(t), result, config); }
    // Frames 1 to 5 at 50 ms: the fifth is the first keyframe; the next frame takes its local map.
    void start_map() {
        for (int i = 0; i < 5; ++i) step(0.05 * i);
        step(0.25);
    }
    LegacyCoordinator& coordinator() { return farm.at(0); }
};

w::PoseT pose_at(const Eigen::Vector3d& t, double time) {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), t), time);
}

// The step counter is 1 after an accepted keyframe, 2 once the local map has been taken and 0
// after the optimisation. Each frame advances it by one stage at most: 0.20 s gives 1, 0.25 s
// gives 2, 0.30 s gives 0, and from then on the frames offer update_kfs again.
TEST(Algo1, SynchronousKeyframeThenLocalMapThenOptimisation) {
    Bench bench;
    bench.make();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bench.step(0.05 * i)) << "frame " << i + 1;
    // Reading the log also empties it, so each later check sees just the jobs since the previous
    // one.
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>(4, "c0:update_kfs"));
    // The fifth frame starts the map.
    EXPECT_TRUE(bench.step(0.20));
    EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:map", "c0:update_kfs"}));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 1);
    // The next two frames on the map: the local map, then the optimisation.
    EXPECT_FALSE(bench.step(0.25));
    EXPECT_TRUE(bench.result.map_initialized);
    EXPECT_EQ(bench.algo->get_local_base().local_map.map_id[0], 7u);
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 2);
    EXPECT_FALSE(bench.step(0.30));
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_map"});
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 0);
    EXPECT_FALSE(bench.step(0.35));
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
    EXPECT_DOUBLE_EQ(bench.result.inlier_detection_ratio, 100.0);
}

// A refused keyframe leaves the cycle idle; a refused local map or optimisation is offered again.
TEST(Algo1, RefusedJobsAreOfferedAgain) {
    Bench bench;
    bench.make(true);
    for (int i = 0; i < 4; ++i) bench.step(0.05 * i);
    bench.adapter->take();
    // Only the adapter's answer changes here. The frame still wants its keyframe, so the same job
    // comes back on the next frame and is accepted there.
    bench.adapter->refuse = true;
    EXPECT_FALSE(bench.step(0.20));
    EXPECT_EQ(bench.adapter->take(), std::vector<std::string>{"call_mapping"});
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 0);
    bench.adapter->refuse = false;
    EXPECT_TRUE(bench.step(0.25));
    bench.step(0.30);  // takes the local map: update_kfs
    bench.adapter->take();
    bench.adapter->refuse = true;
    // The cycle is set back by hand to the stage that asks for a local map. Two refused frames
    // both offer update_kfs and stay at 1; the acceptance at 0.45 s moves on to 2, where the
    // refused update_map at 0.50 s leaves it.
    Access::post_keyframe_step(*bench.algo) = 1;
    bench.step(0.35);
    bench.step(0.40);
    EXPECT_EQ(bench.adapter->take(), (std::vector<std::string>{"update_kfs", "update_kfs"}));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 1);
    bench.adapter->refuse = false;
    bench.step(0.45);
    bench.adapter->refuse = true;
    bench.step(0.50);
    EXPECT_EQ(bench.adapter->take(), (std::vector<std::string>{"update_kfs", "update_map"}));
    EXPECT_EQ(Access::post_keyframe_step(*bench.algo), 2);
}

// Localisation runs in both halves even though no job is offered: six frames with mapping
// forbidden and three skipped ones make nine engine calls, against an empty adapter log.
TEST(Algo1, NothingIsOfferedWhileMappingIsNotAllowedOrTheFrameIsSkipped) {
    Bench bench;
    bench.make(true);
    bench.algo->mapping_allowed = false;
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(bench.step(0.05 * i));
    bench.algo->mapping_allowed = true;
    bench.engine->standing.skipped = true;
    for (int i = 6; i < 9; ++i) EXPECT_FALSE(bench.step(0.05 * i));
    EXPECT_TRUE(bench.adapter->take().empty());
    EXPECT_EQ(bench.engine->calls.size(), 9u);
}

// A configuration that leaves the camera count at 0 counts the features as one camera's.
TEST(Algo1, AConfigurationWithoutCameraCountStillDecides) {
    Bench bench;
    bench.config.num_camera = 0;
    bench.make(true);
    for (int i = 0; i < 4; ++i) bench.step(0.05 * i);
    EXPECT_TRUE(bench.step(0.20));
    EXPECT_TRUE(Access::condition(*bench.algo).number_of_features_is_good.value);
}

TEST(Algo1, AJumpOfTheLocalMapStartsFromItsPoseWithWiderWindows) {
    Bench bench;
    bench.config.descriptor_score = 0.6;
    bench.config.enable_imu_fusion = true;
    bench.make();
    bench.start_map();
    bench.step(0.30);  // the optimisation after the first keyframe
    // The coordinator's next local map has jumped to (1, 2, 3).
    bench.coordinator().next_base.jump_count = 1;
    bench.coordinator().next_base.reloc_pose = pose_at({1, 2, 3}, 0.27);
    // A new local map needs two frames to take effect. This one obtains it from the coordinator
    // but is still localised on the old map, so the jump shows only on the next.
    bench.step(0.35);  // parks it
    EXPECT_FALSE(bench.result.map_jumped);
    bench.step(0.40);  // takes it
    // For the frame of the jump the search starts at the map's reloc_pose, the windows grow from
    // 10 to 30, min_score is the configured 0.6, and inertial fusion is left out although the
    // config enables it. The next step adds another call, so this reference is used before it and
    // the last call is fetched anew afterwards.
    const ScriptedEngine::Call& jumped = bench.engine->calls.back();
    EXPECT_EQ(jumped.start.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(jumped.window_x, 30);
    EXPECT_EQ(jumped.window2_x, 30);
    EXPECT_FLOAT_EQ(jumped.min_score, 0.6f);
    EXPECT_FALSE(jumped.imu_fusion);
    EXPECT_TRUE(bench.result.map_jumped);
    EXPECT_TRUE(bench.result.pose_jumped);
    EXPECT_TRUE(bench.result.jump_or_disjoint);
    EXPECT_EQ(bench.result.jump_count, 1);
    // The next frame, on the same local map, is no jump: the windows are back.
    bench.step(0.45);
    EXPECT_EQ(bench.engine->calls.back().window_x, 10);
    EXPECT_TRUE(bench.engine->calls.back().imu_fusion);
    EXPECT_FALSE(bench.result.map_jumped);
    EXPECT_FALSE(bench.result.jump_or_disjoint);
}

TEST(Algo1, ANewKeyframeListIsADisjointJump) {
    Bench bench;
    bench.make();
    bench.start_map();
    bench.step(0.30);  // the optimisation after the first keyframe
    // The new list has nothing in common with the empty one before it, which raises
    // jump_or_disjoint. The jump count is unchanged, so map_jumped stays off.
    bench.coordinator().next_base.keyframes = {4, 5};
    bench.step(0.35);
    bench.step(0.40);  // takes the local map of keyframes 4 and 5 (before: none)
    EXPECT_TRUE(bench.result.jump_or_disjoint);
    EXPECT_FALSE(bench.result.map_jumped);
}

// Frames at 1.0 s and 1.1 s, the first localised at the origin; the second is localised at x.
TEST(Algo1, PoseGuards) {
    struct Case {
        const char* name;
        bool speed_check;
        double x;
        bool localized;
        double final_x;  // the pose left in the result
    };
    // With the speed check the limit is 3 m/s x 0.1 s = 0.3 m: 0.4 m is refused and the pose falls
    // back to the previous 0.0, while 0.2 m is kept. Without it the half-metre bound decides: 0.6
    // m is no longer localised but its pose stays in the result, and 0.4 m passes.
    const Case cases[] = {
        {"0.4 m in 0.1 s at 3 m/s", true, 0.4, false, 0.0},
        {"0.2 m in 0.1 s at 3 m/s", true, 0.2, true, 0.2},
        {"0.6 m without speed check", false, 0.6, false, 0.6},
        {"0.4 m without speed check", false, 0.4, true, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.config.filter_bad_motion = c.speed_check;
        bench.config.disable_relocalization = c.speed_check;
        bench.config.max_translation_speed = 3.0;
        bench.make(true);
        bench.engine->script = {EngineOutcome{}, EngineOutcome::at(Eigen::Vector3d(c.x, 0, 0))};
        bench.step(1.0);
        EXPECT_DOUBLE_EQ(Access::last_localized_time(*bench.algo), 1.0);
        std::string text;
        {
            // The capture starts after the first frame, so the text belongs to the guarded frame
            // alone. The message sought holds the distance travelled and the distance allowed, 0.4
            // and 0.3.
            wq::test::SlamConsoleCapture capture(fq::log::WARNING);
            bench.step(1.1);
            text = capture.text();
        }
        EXPECT_EQ(bench.result.localized(bench.config), c.localized);
        EXPECT_DOUBLE_EQ(bench.result.pose.t.x(), c.final_x);
        // The result carries the new frame's time even when its pose was rejected and the earlier
        // position restored.
        EXPECT_DOUBLE_EQ(bench.result.pose.time, 1.1);
        const bool rejected_by_speed = c.speed_check && !c.localized;
        EXPECT_EQ(text.find(" T = 0.4 / 0.3") != std::string::npos, rejected_by_speed) << text;
        EXPECT_EQ(bench.result.more_result.nb_inliers, 0u);
    }
}

// With use_update_translation_only: on after a localised frame that moved, when inertial fusion
// is on; off otherwise.
TEST(Algo1, TranslationOnlyUpdateFollowsThePreviousFrame) {
    struct Case {
        const char* name;
        bool previous_localized;
        Eigen::Vector3d velocity;
        bool imu_fusion;
        bool expected;
    };
    const Case cases[] = {
        {"localised, moving", true, {0.1, 0, 0}, true, true},
        {"localised, still", true, {0, 0, 0}, true, false},
        {"lost, moving", false, {0.1, 0, 0}, true, false},
        {"localised, moving, no fusion: unchanged", true, {0.1, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.config.use_update_translation_only = true;
        bench.config.update_translation_only = false;
        bench.config.enable_imu_fusion = c.imu_fusion;
        bench.make(true);
        bench.engine->script = {EngineOutcome::with_inliers(c.previous_localized ? 100u : 0u)};
        bench.step(1.0);
        // The velocity is written between the two steps because the setting for the second frame
        // is derived from what the first one left in the result. That is also why the second
        // engine call is the one checked.
        bench.result.velocity = c.velocity;
        bench.step(1.05);
        EXPECT_EQ(bench.engine->calls.back().update_translation_only, c.expected);
    }
    // A "still" frame switches a configured translation-only update off.
    Bench bench;
    bench.config.use_update_translation_only = true;
    bench.config.update_translation_only = true;
    bench.make(true);
    bench.step(1.0);
    bench.step(1.05);
    EXPECT_FALSE(bench.engine->calls.back().update_translation_only);
}

// Lost from an initialised map: which job is offered, the trace points logged, the counters after.
TEST(Algo1, LostFromTheMap) {
    struct Case {
        const char* name;
        int more_3d_points_size;
        bool localized_by_extra_points;
        int count_more;
        int count_more_reloc;
        bool map_when_lost;
        int total_loc;  // above 1: completely lost
        bool refuse;
        // The jobs are listed in the order offered: a refused keyframe is followed by update_kfs
        // on the same frame, while a refused relocalisation is followed by nothing.
        std::vector<std::string> jobs;
        // The trace points pin the path through the lost state and not only its outcome, so a row
        // fails when another route happens to offer the same job. Moving or renumbering a trace
        // means updating these lists.
        std::vector<int> traces;
        bool returned;
        int count_more_after;
        int count_more_reloc_after;
    };
    // An accepted relocalisation raises both counters, from 1 and 0 to 2 and 1; a refused one
    // raises only count_more. An accepted keyframe raises count_more_reloc and leaves count_more
    // at 1. With extra points count_more picks the job for a frame localised on them: 3 and 15
    // relocalise, 2 updates the points and becomes 3.
    const std::vector<Case> cases = {
        {"relocalisation", 0, false, 1, 0, false, 0, false, {"call_reloc"}, {1179, 1196, 1199}, false, 2, 1},
        {"relocalisation refused", 0, false, 1, 0, false, 0, true, {"call_reloc"}, {1179, 1196, 1205}, false, 2, 0},
        {"keyframe while lost", 0, false, 1, 0, true, 5, false, {"call_mapping"}, {1179, 1182, 1185}, true, 1, 1},
        {"keyframe while lost refused", 0, false, 1, 0, true, 0, true, {"call_mapping", "update_kfs"},
         {1179, 1182, 1190, 1216, 1240}, false, 1, 0},
        {"every fifth relocalisation adds a keyframe", 0, false, 1, 5, false, 0, false, {"call_mapping"},
         {1179, 1182, 1185}, true, 1, 6},
        {"between them a relocalisation", 0, false, 1, 4, false, 0, false, {"call_reloc"}, {1179, 1196, 1199},
         false, 2, 5},
        {"extra points, not localised, completely lost", 500, false, 1, 0, false, 5, false, {"update_more"},
         {1213, 1216, 1219}, false, 1, 0},
        {"extra points, update refused", 500, false, 1, 0, false, 5, true, {"update_more"},
         {1213, 1216, 1219, 1229}, false, 1, 0},
        {"extra points, not completely lost", 500, false, 1, 0, false, 0, false, {"update_kfs"},
         {1213, 1216, 1236}, false, 1, 0},
        {"localised on extra points, third try relocalises", 500, true, 3, 0, false, 5, false, {"call_reloc"},
         {1179, 1196, 1199}, false, 4, 1},
        {"localised on extra points, fifteenth try relocalises", 500, true, 15, 0, false, 5, false,
         {"call_reloc"}, {1179, 1196, 1199}, false, 16, 1},
        {"localised on extra points, other tries update them", 500, true, 2, 0, false, 5, false, {"update_more"},
         {1179, 1216, 1219}, false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.config.more_3d_points_size = c.more_3d_points_size;
        // Disabling relocalisation is what makes a lost frame ask for a keyframe instead, hence
        // the link to map_when_lost.
        bench.config.disable_relocalization = c.map_when_lost;
        bench.config.add_lost_kf = true;
        bench.make(true);
        // Counters are put in place directly, so that a single step reaches a branch that would
        // otherwise take a long run of lost frames.
        Access::count_more(*bench.algo) = c.count_more;
        Access::count_more_reloc(*bench.algo) = c.count_more_reloc;
        Access::total_loc(*bench.algo) = c.total_loc;
        Access::total_loc_on_map(*bench.algo) = 1;
        bench.adapter->refuse = c.refuse;
        // Marking the map as initialised in the passed result is enough to enter the lost state
        // without building a map first.
        bench.result.map_initialized = 1;
        // 25 extra-point inliers localise the frame, not on the map.
        bench.engine->standing = EngineOutcome::with_inliers(0, c.localized_by_extra_points ? 25u : 0u);
        std::string text;
        bool returned = false;
        {
            // The trace points are logged at a low level, so the capture is opened at DEV; a
            // higher level would leave the list of traces empty.
            wq::test::SlamConsoleCapture capture(fq::log::DEV);
            returned = bench.step(1.0);
            text = capture.text();
        }
        EXPECT_EQ(bench.adapter->take(), c.jobs);
        EXPECT_EQ(reloc_traces(text), c.traces);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(Access::count_more(*bench.algo), c.count_more_after);
        EXPECT_EQ(Access::count_more_reloc(*bench.algo), c.count_more_reloc_after);
        EXPECT_NE(text.find(" ===RELOC=== Lost from map "), std::string::npos);
    }
}

TEST(Algo1, TheFirstFrameOnTheMapEndsTheLostState) {
    Bench bench;
    bench.make(true);
    Access::count_more(*bench.algo) = 7;
    Access::count_more_reloc(*bench.algo) = 3;
    Access::total_loc(*bench.algo) = 5;
    bench.result.map_initialized = 1;
    // Only the first frame is scripted without inliers. The second gets the engine's standing
    // outcome, which is on the map and ends the lost state, putting count_more back to 1 and
    // count_more_reloc to 0.
    bench.engine->script = {EngineOutcome::with_inliers(0)};
    bench.step(1.0);
    EXPECT_TRUE(Access::completely_lost(*bench.algo));
    EXPECT_TRUE(Access::condition(*bench.algo).has_been_completely_lost.value);
    bench.step(1.05);
    EXPECT_FALSE(Access::completely_lost(*bench.algo));
    EXPECT_EQ(Access::count_more(*bench.algo), 1);
    EXPECT_EQ(Access::count_more_reloc(*bench.algo), 0);
}

// With light_mode a wanted keyframe measures inliers per newly tracked feature; none (no tracking
// mode, or no feature to track) leaves 100.
TEST(Algo1, InlierDetectionRatio) {
    struct Case {
        bool tracking_mode;
        std::size_t features;
        double ratio;
        int previous_results;  // the engine keeps a result whose new features were detected
    };
    // The 100 inliers over 600 new features give about 0.167. With zero features the division is
    // not made and the value stays at 100, as it does without tracking mode, where the engine
    // keeps no previous result either.
    for (const Case& c : {Case{true, 600, 100.0 / 600.0, 1}, Case{true, 0, 100.0, 1}, Case{false, 600, 100.0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.tracking_mode << " " << c.features);
        Bench bench;
        bench.config.light_mode = true;
        bench.config.tracking_mode = c.tracking_mode;
        bench.make(true);
        bench.engine->standing.features = c.features;
        // Four frames pass first because the keyframe is wanted on the fifth, and the ratio is
        // measured on such a frame.
        for (int i = 0; i < 4; ++i) bench.step(0.05 * i);
        bench.adapter->take();
        EXPECT_TRUE(bench.step(0.20));
        EXPECT_EQ(bench.adapter->take(), std::vector<std::string>{"call_mapping"});
        EXPECT_DOUBLE_EQ(bench.result.inlier_detection_ratio, c.ratio);
        EXPECT_EQ(bench.engine->previous_results, c.previous_results);
    }
}

TEST(Algo1, ResetRestartAndLoopClosure) {
    Bench bench;
    bench.make(true);
    bench.start_map();
    EXPECT_FALSE(bench.algo->get_local_base().local_map.p3ds.empty());
    bench.adapter->take();

    // With both arguments false the reset only returns the front end to frame 0; neither the
    // adapter nor the engine hears of it.
    bench.algo->reset(false, false);
    EXPECT_TRUE(bench.adapter->take().empty());
    EXPECT_EQ(bench.engine->resets, 0);
    EXPECT_EQ(Access::nb_frames(*bench.algo), 0);
    EXPECT_TRUE(bench.algo->mapping_allowed);

    // The request reaches the coordinator through the adapter, and the local map is emptied at
    // once, so later frames cannot go on using points from before the loop closure.
    bench.algo->call_loop_closure();
    EXPECT_EQ(bench.adapter->take(), std::vector<std::string>{"call_loop_closure"});
    EXPECT_TRUE(bench.algo->get_local_base().local_map.p3ds.empty());
    EXPECT_EQ(bench.farm.log->take().back(), "c0:call_loop");

    bench.step(1.0);
    // Mapping is switched off beforehand so that restart can be seen switching it back on. In
    // contrast to the reset above, restart also resets the adapter and the engine.
    bench.algo->mapping_allowed = false;
    bench.algo->restart();
    EXPECT_EQ(bench.adapter->take().back(), "reset");
    EXPECT_EQ(bench.engine->resets, 1);
    EXPECT_EQ(Access::nb_frames(*bench.algo), 0);
    EXPECT_TRUE(bench.algo->mapping_allowed);
}

TEST(Algo1, GridsReachOnlyAMappingCoordinator) {
    {
        Bench bench;
        bench.make();
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        bench.algo->add_grid("board", fq::Transform_<double>(), 4, 5, 0.03, 0.0);
        EXPECT_NE(capture.text().find("\"board\" ignored"), std::string::npos);
    }
    // No coordinator factory is given this time, so Algo1 creates its default one. That one is a
    // Mapping and stores the board, whereas the bench's LegacyCoordinator led to a warning that
    // names the board and to nothing being added.
    Config config = frontend_test::table_config();
    Algo1Options options;
    options.make_localization = [](const Config& c) { return std::make_shared<ScriptedEngine>(c); };
    Algo1 algo(config, options);
    algo.add_grid("board", fq::Transform_<double>(), 4, 5, 0.03, 0.0);
    const auto* mapping = dynamic_cast<const Mapping*>(algo.get_mapping());
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->get_objects().chessboards.count("board"), 1u);
}

// A detector that records the settings it is given.
class RecordingDetector : public Detector {
public:
    RecordingDetector() : Detector(ConfigDetection()) {}
    // Left empty because the test passes settings only and no frame reaches the detector.
    void detecte(const w::Frame&, DetectOutput) override {}
    void set_threshold(int v) override { thresholds.push_back(v); }
    void set_target(int v) override { targets.push_back(v); }
    std::vector<int> thresholds, targets;
};

TEST(Algo1, DetectorSettingsReachEveryDetectorOfTheEngine) {
    Bench bench;
    bench.make();
    auto a = std::make_shared<RecordingDetector>();
    auto b = std::make_shared<RecordingDetector>();
    // The detectors are installed after construction, so the setters have to go through the
    // engine's current list when they are called. Two of them are used so that forwarding to the
    // first alone would fail.
    bench.engine->loc.detectors = {a, b};
    bench.algo->set_detector_threshold(9);
    bench.algo->set_detector_target(300);
    for (const auto& d : {a, b}) {
        EXPECT_EQ(d->thresholds, std::vector<int>{9});
        EXPECT_EQ(d->targets, std::vector<int>{300});
    }
}

}  // namespace
