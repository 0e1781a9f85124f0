// The SLAM main loop around its handlers: the dispatcher (end conditions, idle rule, empty
// handlers, null payloads, timings), pose publication, the pose origin names and BackUp.
#include "slam/loop/loop_run.h"
#include "slam/loop/slam_loop.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using loop_test::LoopBench;
using wq::test::ScriptedLoader;
using wq::test::SlamConsoleCapture;

// Advances one character past each hit, so overlapping matches count too: "aa" in "aaa" gives 2.
// Matching is plain substring search, so a short pattern also hits inside longer log lines.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A DEV line with an empty message, as the logger writes it.
constexpr const char* kEmptyDevLine = "DEV: \n";

TEST(Dispatcher, ReturnFirstEndsTheRunAtOnceWithoutTheStopLine) {
    LoopBench bench;
    SlamConsoleCapture log(fq::log::DEV);
    bench.run();
    const std::string text = log.text();
    // One question means the very first answer ended the run, with nothing queued on the loader
    // beforehand.
    EXPECT_EQ(bench.loader->asked, 1);
    EXPECT_EQ(count(text, kEmptyDevLine), 0);
    // The end of the dispatch is followed by the plane-manager reset.
    EXPECT_EQ(count(text, "End of SLAM for each"), 1);
    EXPECT_TRUE(bench.loader->fetched.empty());
}

TEST(Dispatcher, StopRaisedDuringNopsEndsOnTheNextTurnWithOneEmptyDevLine) {
    LoopBench bench;
    bench.loader->after_script = DataType::NOP;
    // The hook runs inside the question, after the loader has counted it. Raising the flag in
    // question 3 and still finding asked at 3 afterwards shows that the loop checks the flag
    // before asking a fourth time.
    bench.loader->on_ask = [&] {
        if (bench.loader->asked == 3) bench.stop = true;
    };
    SlamConsoleCapture log(fq::log::DEV);
    bench.run();
    const std::string text = log.text();
    EXPECT_EQ(bench.loader->asked, 3);
    EXPECT_EQ(count(text, kEmptyDevLine), 1);
}

// The idle rule on an injected clock: each question to the source moves the clock 1/16 s on (exact
// in binary), so turn k runs at k/16 s. Reports come more than 1 s after the previous one (or the start), more
// than 0.5 s after the start and more than 0.1 s after the last data.
TEST(Dispatcher, IdleReportFollowsTheTimingRuleWhateverTheLevel) {
    // The turns follow from k/16 s. Turn 16 is exactly 1.0 s, not more than 1 s, so the first
    // report comes at turn 17 (1.0625 s), then at 34 and 51; turn 68 lies beyond the script. With
    // data at turn 16, turn 17 is only 0.0625 s after it, so the report slips to turn 18 (0.125
    // s), and the later ones count from there: 35 and 52.
    struct Case {
        const char* name;
        std::vector<std::pair<int, DataType>> inputs;  // turn, kind
        bool paused;
        std::vector<int> expected_turns;
    };
    const std::vector<Case> cases = {
        {"no data for 3.7 s", {}, false, {17, 34, 51}},
        {"data at the first report's time", {{16, DataType::IMU}}, false, {18, 35, 52}},
        {"data delays a later report", {{33, DataType::ODO}}, false, {17, 35, 52}},
        {"EDGE is not data", {{16, DataType::EDGE}, {33, DataType::EDGE}}, false, {17, 34, 51}},
        {"paused source, same times", {}, true, {17, 34, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        double now = 0.0;
        bench.clock = [&now] { return now; };
        // Indexed by turn, with -1 for a turn without input. Slot 0 stays unused because turns
        // start at 1, and a case may only name turns below 60.
        std::vector<int> kinds_at(60, -1);
        for (const auto& [turn, kind] : c.inputs) kinds_at[static_cast<std::size_t>(turn)] = static_cast<int>(kind);
        for (int k = 1; k < 60; ++k) {
            const auto kind = kinds_at[static_cast<std::size_t>(k)];
            // IMU turns are queued with a sample, the other kinds by kind alone. Turns without
            // input become NOP, so the loop keeps turning and the clock keeps moving.
            if (kind == static_cast<int>(DataType::IMU)) bench.loader->then_imu(loop_test::imu_at(0.001 * k));
            else if (kind >= 0) bench.loader->then(static_cast<DataType>(kind));
            else bench.loader->then(DataType::NOP);
        }
        bench.loader->paused = c.paused;
        // The time is computed from the question count rather than summed up, so it is tied to the
        // turn number however often the loop reads the clock.
        bench.loader->on_ask = [&] { now = bench.loader->asked / 16.0; };
        std::vector<int> reported;
        // The buffer state is asked for when a report is made, so the question count at that
        // moment is the turn of the report.
        bench.loader->on_buffer_state = [&] { reported.push_back(bench.loader->asked); };
        bench.config.enable_imu_fusion = false;
        {
            SlamConsoleCapture log(fq::log::DEBUG);
            bench.run();
            const std::string text = log.text();
            const char* line = c.paused ? " SLAM paused: No data to process since " : " SLAM: No data to process since ";
            // The wording for the opposite pause state must not appear at all, which catches a
            // report that ignores the paused flag.
            const char* other = c.paused ? " SLAM: No data to process since " : " SLAM paused: No data to process since ";
            EXPECT_EQ(count(text, line), static_cast<int>(c.expected_turns.size()));
            EXPECT_EQ(count(text, other), 0);
            EXPECT_EQ(count(text, "scripted-buffers"), static_cast<int>(c.expected_turns.size()));
            // EDGE is logged as unused once per input, two in the EDGE case and none in the
            // others, while the report turns stay those of the run without data.
            EXPECT_EQ(count(text, "EDGE NOT USED IN SLAM"),
                      static_cast<int>(std::count_if(c.inputs.begin(), c.inputs.end(),
                                                     [](const auto& in) { return in.second == DataType::EDGE; })));
        }
        EXPECT_EQ(reported, c.expected_turns);
    }
    // Below the line's level the rule still runs: the report times do not move.
    LoopBench quiet;
    double now = 0.0;
    quiet.clock = [&now] { return now; };
    for (int k = 1; k < 60; ++k) quiet.loader->then(DataType::NOP);
    quiet.loader->paused = true;
    quiet.loader->on_ask = [&] { now = quiet.loader->asked / 16.0; };
    SlamConsoleCapture log(fq::log::WARNING);
    quiet.run();
    // This fragment is common to the paused and the unpaused wording, so the check covers both.
    EXPECT_EQ(count(log.text(), "No data to process"), 0);
}

TEST(Dispatcher, FetchesOnlyForSetHandlersAndSkipsMissingPayloads) {
    auto loader = std::make_shared<ScriptedLoader>();
    // The clock stands still at 7.0, a value that differs from every sensor time in the script, so
    // a 7.0 in the results can only come from the loop's clock.
    double now = 7.0;
    auto good = loop_test::frames_at(1.0);
    loader->then(DataType::CLOUD)
        .then_frames(nullptr)
        .then_frames(good)
        .then_frame(DataType::TOFIMAGE, nullptr)
        .then_imu(loop_test::imu_at(1.5))
        .then(DataType::STEREO_DEPTH)
        .then(static_cast<DataType>(42));
    std::vector<double> frame_times, imu_loop_times;
    int tof_calls = 0;
    CallBacks handlers;
    // Only frames, tof and imu are set. Each returns false, which lets the loop go on to the next
    // entry; the IMU sample after the frames is still delivered.
    handlers.frames = [&](const std::shared_ptr<w::Frames>& f) {
        frame_times.push_back(f->timestamps[3]);
        return false;
    };
    handlers.tof = [&](const std::shared_ptr<w::Frame>&) {
        ++tof_calls;
        return false;
    };
    handlers.imu = [&](const ImuData& s) {
        imu_loop_times.push_back(s.loop_time);
        // The sample keeps its own sensor time of 1.5; the loop's clock reading goes into
        // loop_time beside it.
        EXPECT_EQ(s.time, 1.5);
        return false;
    };
    TimingTable timings;
    std::atomic<bool> stop{false};
    {
        SlamConsoleCapture log(fq::log::DEBUG);
        for_each_data(loader, handlers, stop, &timings, [&now] { return now; });
        const std::string text = log.text();
        EXPECT_EQ(count(text, "STEREO_DEPTH NOT USED IN SLAM"), 1);
        // One line for the null frame set and one for the null ToF frame.
        EXPECT_EQ(count(text, "handed out no"), 2);
    }
    // The cloud (no handler) stays in the source; the null frame set and ToF frame are fetched and
    // skipped; the unknown kind is ignored.
    EXPECT_EQ(loader->fetched,
              (std::vector<DataType>{DataType::IMAGE, DataType::IMAGE, DataType::TOFIMAGE, DataType::IMU}));
    // A single entry shows that the null set never reached the handler, and 7.0 shows that slot 3
    // of the timestamps carries the loop's clock, not the frame time 1.0.
    EXPECT_EQ(frame_times, std::vector<double>{7.0});
    EXPECT_EQ(imu_loop_times, std::vector<double>{7.0});
    EXPECT_EQ(tof_calls, 0);
    const auto steps = timings.snapshot();
    for (const char* name : {"Loader", "Fisheye", "IMU"}) EXPECT_TRUE(steps.count(name)) << name;
    // Two frame sets were fetched but only the one with a payload counts as a Fisheye step.
    EXPECT_EQ(steps.at("Fisheye").count, 1.0);

    // Without a timing table nothing is timed and nothing fails.
    auto again = std::make_shared<ScriptedLoader>();
    again->then_frames(loop_test::frames_at(2.0));
    // The handlers still write to the same vectors, so this run adds a second frame time to the
    // one from before. The stop flag has to be still false here.
    for_each_data(again, handlers, stop, nullptr, [&now] { return now; });
    EXPECT_EQ(frame_times.size(), 2u);
}

TEST(PosePublication, OriginNames) {
    const std::vector<std::string> names = {
        "FromStereo",         "FromStereoF",        "FromStereoLost",      "FromIMU",
        "FromIMUF",           "FromOdo",            "FromOdoF",            "FromToF",
        "FromToFF",           "LowLatencyFromPose", "LowLatencyFromIMU",   "LowLatencyFromPoseF",
        "LowLatencyFromIMUF", "FromIMULost",        "FromIMULostStatic",   "FromLidar",
        "FromLidarF",         "FromTest",           "FromLyapunovFilter",  "FromGyroFilter",
        "FromUniCycleRobot",  "FromUndef",          "on_pose_from_id_to_str"};
    // The position in the list is the enum value. Values 0 to 21 have names of their own; 22 and,
    // below, -1 get the fallback text, which is the function's own name.
    for (int i = 0; i <= 22; ++i)
        EXPECT_EQ(w::on_pose_from_id_to_str(static_cast<w::OnPoseFrom>(i)), names[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(w::on_pose_from_id_to_str(static_cast<w::OnPoseFrom>(-1)), "on_pose_from_id_to_str");
}

// The rotation is left as PoseT constructs it; tests that need another one set it afterwards.
w::PoseT pose_at(double t, const Eigen::Vector3d& translation = Eigen::Vector3d::Zero()) {
    w::PoseT p;
    p.time = t;
    p.t = translation;
    return p;
}

TEST(PosePublication, RefusedPosesReturnTheLastPublishedOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        w::PoseT pose;
    };
    // Time 2.0 is valid and later than the first pose, which leaves the single NaN entry as the
    // only ground for refusal.
    w::PoseT nan_rotation = pose_at(2.0);
    nan_rotation.R(0, 0) = nan;
    const std::vector<Case> cases = {
        {"time 0", pose_at(0.0)},
        {"negative time", pose_at(-3.0)},
        {"NaN time", pose_at(nan)},
        {"infinite time", pose_at(inf)},
        {"NaN translation", pose_at(2.0, Eigen::Vector3d(nan, 0, 0))},
        {"NaN rotation", nan_rotation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        auto run = bench.make_run();
        const w::PoseT first = run->publish_pose(pose_at(1.0, {1, 2, 3}), w::FromStereo);
        const w::PoseT out = run->publish_pose(c.pose, w::FromStereo);
        EXPECT_EQ(out, first);
        // A refused pose reaches neither the output nor the history, and unlike a too large jump
        // it does not ask for a map restart.
        EXPECT_EQ(bench.poses.size(), 1u);
        EXPECT_EQ(run->state.pose_history.size(), 1u);
        EXPECT_FALSE(bench.config.enable_restart_map);
    }
}

TEST(PosePublication, AJumpBeyondTenKilometresRequestsAMapRestart) {
    LoopBench bench;
    auto run = bench.make_run();
    run->publish_pose(pose_at(1.0, {0, 0, 0}), w::FromStereo);
    // The jump is placed in the shared result as well, because the refusal must also put the last
    // published pose back there: its translation is zero again afterwards.
    bench.result.pose = pose_at(2.0, {10001, 0, 0});
    const w::PoseT out = run->publish_pose(bench.result.pose, w::FromIMU);
    EXPECT_TRUE(bench.config.enable_restart_map);
    EXPECT_EQ(out.time, 1.0);
    EXPECT_EQ(bench.result.pose.t, Eigen::Vector3d::Zero());
    EXPECT_EQ(bench.poses.size(), 1u);
    // 10000 m exactly is published.
    const w::PoseT near = run->publish_pose(pose_at(3.0, {10000, 0, 0}), w::FromIMU);
    // The distance is taken from the last published pose at the origin, not from the refused one.
    // The limit is exclusive: 10001 m is refused, 10000 m passes.
    EXPECT_EQ(near.time, 3.0);
    ASSERT_EQ(bench.poses.size(), 2u);
    EXPECT_EQ(bench.poses.back().second, w::FromIMU);
}

TEST(PosePublication, CollaborativeModeWaitsForTheFirstLocalisationOnTheMap) {
    LoopBench bench;
    bench.config.cslam = true;
    auto run = bench.make_run();
    SlamConsoleCapture log(fq::log::DEV);
    const w::PoseT out = run->publish_pose(pose_at(1.0, {4, 5, 6}), w::FromStereo);
    // Before localisation the caller gets its own pose back, while nothing is sent out or stored.
    EXPECT_EQ(out.t, Eigen::Vector3d(4, 5, 6));
    EXPECT_TRUE(bench.poses.empty());
    EXPECT_TRUE(run->state.pose_history.empty());
    EXPECT_EQ(count(log.text(), "!loc skip"), 1);
    // Set by hand in place of a real localisation. The same pose with the same time then goes out,
    // since the skipped attempt left no trace in the history.
    run->state.localized_on_map_once = true;
    run->publish_pose(pose_at(1.0, {4, 5, 6}), w::FromStereo);
    EXPECT_EQ(bench.poses.size(), 1u);
}

TEST(PosePublication, HistoryKeepsStereoAndOdometryPosesOfTheLastTenSeconds) {
    struct Case {
        std::vector<std::pair<double, w::OnPoseFrom>> published;
        std::vector<double> kept;
    };
    // Age is measured from the newest pose. At 12 s the pose of 1 s is 11 s old and dropped; at 11
    // s it is exactly 10 s old and kept. In the last case the FromIMU and FromStereoLost poses are
    // published but not stored.
    const std::vector<Case> cases = {
        {{{1, w::FromStereo}, {5, w::FromStereo}, {11, w::FromStereo}, {12, w::FromStereo}}, {5, 11, 12}},
        {{{1, w::FromStereo}, {11, w::FromStereo}}, {1, 11}},
        {{{1, w::FromOdo}, {2, w::FromIMU}, {3, w::FromStereoLost}, {4, w::FromStereo}}, {1, 4}},
    };
    for (const Case& c : cases) {
        LoopBench bench;
        auto run = bench.make_run();
        for (const auto& [t, from] : c.published) run->publish_pose(pose_at(t), from);
        std::vector<double> kept;
        for (const w::PoseT& p : run->state.pose_history) kept.push_back(p.time);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(bench.poses.size(), c.published.size());
    }
}

TEST(BackUp, RestoresEveryVariableThroughItsAddressInOrder) {
    int a = 1;
    std::string b = "before";
    double c = 2.5;
    {
        // The copies are taken here, together with the addresses of a and b, so both variables
        // must outlive any restore. c is not handed over and keeps its new value.
        auto saved = w::detail::back_up(a, b);
        a = 10;
        b = "after";
        c = 3.5;
        saved.restore();
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, "before");
        EXPECT_EQ(c, 3.5);
        // Changed after the restore, so that a destructor writing the copies back would show up as
        // a 1 outside the block.
        a = 20;
    }
    // Destruction writes nothing back.
    EXPECT_EQ(a, 20);
    // The same variable twice: the later copy wins.
    int x = 1;
    auto first = w::detail::back_up(x);
    x = 2;
    // Both copies hold 2, the value of x at this moment, while the first backup still holds 1.
    // Restoring second and then first therefore walks x back from 3 to 2 to 1.
    auto second = w::detail::back_up(x, x);
    x = 3;
    second.restore();
    EXPECT_EQ(x, 2);
    first.restore();
    EXPECT_EQ(x, 1);
}

TEST(SlamLoop, LockFunctionsOfTheResultGuardTheSessionMutex) {
    LoopBench bench;
    bench.algo.step = [&](const w::Frames&, ResultLoc& result, Config&) {
        result.lock_map_update();
        EXPECT_FALSE(bench.block.try_lock());
        result.unlock_map_update();
        EXPECT_TRUE(result.try_lock_map_update());
        EXPECT_FALSE(result.try_lock_map_update());
        // Released before the step returns, so the loop does not find the mutex still held by the
        // handler.
        result.unlock_map_update();
        return false;
    };
    bench.loader->then_frames(loop_test::frames_at(1.0));
    bench.run();
    // Confirms that the frame set reached the algorithm; otherwise the expectations inside the
    // step would pass simply by never running.
    EXPECT_EQ(bench.algo.frame_times.size(), 1u);
}

}  // namespace
