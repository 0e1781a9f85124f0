// The frame handler: rest detection, the per-frame callbacks, the three reboots, the output step
// with its two branches, and the "vslam.csv" and "profiling.csv" rows.
#include "slam/impl/log/log_settings.h"
#include "slam/loop/loop_run.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace {

using loop_test::frames_at;
using loop_test::imu_at;
using loop_test::LoopBench;
using loop_test::set_localized;
using wq::test::SlamConsoleCapture;

// One row describes a single frame at 1.0 s. The stored previous sample is at 0.99 s, the frame's
// own sample is built from gyro and accel_change, and recent is what the loader hands out as
// queued samples. From is_static to still the fields are expected results: is_static is checked
// against device_static and still against device_still.
struct RestCase {
    const char* name;
    Eigen::Vector3d gyro;              // of the sample at the frame
    Eigen::Vector3d accel_change;      // of the sample at the frame against the previous one
    std::vector<ImuData> recent;       // queued after it
    // Switches on the second, looser test, whose result is device_still. With it off, still is
    // expected false even for a device at rest.
    bool low_speed;
    bool is_static;
    // Zero means the frame's own sample already failed the static test, so the queue was not
    // fetched. The low-speed rows expect one fetch although their sample fails the static test,
    // because the low-speed test looks at the queue too.
    int recent_calls;  // both tests together
    bool still;
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();  // the inertial layer's estimate
};

TEST(FrameHandler, RestDetection) {
    const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
    // The static limits are strict: a turn of 0.019 rad/s with an acceleration change of 0.009 is
    // at rest, while 0.02 or 0.01 is not. Queued samples count as well, so 0.5 rad/s or a change
    // of 0.02 there fails. The low-speed test ignores the acceleration change, 0.2 in its passing
    // row, and lets turns of 1.5 and 1.9 rad/s through but not 2.0. With a bias of 0.08 a reading
    // of 0.11 leaves 0.03, which is over the limit.
    const std::vector<RestCase> cases = {
        {"at rest", {0.019, 0, 0}, {0, 0.009, 0}, {imu_at(1.01)}, false, true, 1, false},
        {"gyroscope norm exactly 0.02 is not static", {0, 0.02, 0}, zero, {imu_at(1.01)}, false, false, 0, false},
        {"accelerometer change 0.01 is not static", zero, {0, 0, 0.01}, {}, false, false, 0, false},
        {"a queued sample turning", zero, zero, {imu_at(1.01), imu_at(1.02, {0, 0, 0.5})}, false, false, 1, false},
        {"a queued sample moved", zero, zero, {imu_at(1.01, zero, {0, -1, 0.02})}, false, false, 1, false},
        {"low speed: slow turn passes", {0, 1.5, 0}, {0.2, 0, 0}, {imu_at(1.01, {1.9, 0, 0})}, true, false, 1, true},
        {"low speed: fast queued turn fails", {0, 1.5, 0}, zero, {imu_at(1.01, {2.0, 0, 0})}, true, false, 1, false},
        // The rates are read less the gyroscope bias: a still device whose gyroscope reads 0.08 rad/s
        // is at rest, and a turn of 0.03 rad/s beyond its bias is not.
        {"a still gyroscope reading its bias", {0.08, 0, 0}, zero, {imu_at(1.01, {0.08, 0.005, 0})}, false, true, 1,
         false, {0.08, 0, 0}},
        {"a turn beyond the bias", {0.11, 0, 0}, zero, {imu_at(1.01, {0.08, 0, 0})}, false, false, 0, false,
         {0.08, 0, 0}},
        {"a queued turn beyond the bias", {0.08, 0, 0}, zero, {imu_at(1.01, {0.08, 0, -0.03})}, false, false, 1,
         false, {0.08, 0, 0}},
    };
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        bench.config.low_speed_test = c.low_speed;
        bench.loader->recent_imus = c.recent;
        auto run = bench.make_run();
        // This sample supplies the acceleration that accel_change is measured against, so it has
        // to be in the state before the frame runs.
        run->state.previous_imu = imu_at(0.99);
        bench.result.imu_last = imu_at(1.0, c.gyro, Eigen::Vector3d(0, -1, 0) + c.accel_change);
        // A mark that tells the two outcomes apart: a static frame leaves -5.0 alone, and any
        // other frame moves the time of the last motion to its own 1.0.
        bench.result.last_motion_time = -5.0;
        bench.result.gyro_bias = c.gyro_bias;
        run->on_frames(frames_at(1.0));
        EXPECT_EQ(bench.result.device_static, c.is_static);
        EXPECT_EQ(bench.loader->recent_calls, c.recent_calls);
        EXPECT_EQ(bench.result.last_motion_time, c.is_static ? -5.0 : 1.0);
        EXPECT_EQ(bench.result.device_still, c.still);
        // The frame's sample becomes the reference for the next frame in every row, whether the
        // device was at rest or not.
        EXPECT_EQ(run->state.previous_imu.time, 1.0);
    }
    // IMU fusion off: nothing is fetched and nothing changes.
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    // The low-speed test is asked for here, which shows that the fusion switch overrides it.
    bench.config.low_speed_test = true;
    auto run = bench.make_run();
    run->state.previous_imu = imu_at(0.5);
    bench.result.imu_last = imu_at(1.0);
    // The flags and times are marks to be found again afterwards. Had the tests run, the queue
    // would have been fetched and previous_imu.time would have moved from 0.5 to 1.0.
    bench.result.device_static = 1;
    bench.result.device_still = 1;
    bench.result.last_motion_time = -5.0;
    run->on_frames(frames_at(1.0));
    EXPECT_EQ(bench.loader->recent_calls, 0);
    EXPECT_EQ(bench.result.device_static, 1);
    EXPECT_EQ(bench.result.device_still, 1);
    EXPECT_EQ(bench.result.last_motion_time, -5.0);
    EXPECT_EQ(run->state.previous_imu.time, 0.5);
}

// The reboots: each case sets its switches, runs one frame, and checks the end state.
TEST(FrameHandler, RebootsConsumeOneRequestPerFrameMapRestartFirst) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    // The front end localises every frame, so a cleared map_initialized below comes from a reboot,
    // and a missing output does too.
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        return false;
    };
    bool locked = false;
    bench.result.lock_map_update = [&locked] { locked = true; };  // the loop installs these
    auto run = bench.make_run();
    bench.config.enable_restart_map = true;
    // Both requests are pending at once. The first frame consumes the map restart and leaves this
    // one set for the second frame.
    bench.config.enable_restart_pose = true;
    bench.result.pose.t = Eigen::Vector3d(1, 2, 3);
    bench.result.gyro_bias = Bias3d(Eigen::Vector3d(0.1, 0.1, 0.1));
    run->on_frames(frames_at(1.0));
    EXPECT_EQ(bench.map_restarts, 1);
    EXPECT_FALSE(bench.config.enable_restart_map);
    EXPECT_TRUE(bench.config.enable_restart_pose);
    EXPECT_TRUE(bench.result.map_initialized);
    EXPECT_TRUE(run->inertial.imu_initialized);
    // The map restart keeps the position, and the result stays connected to the bench's timings
    // and to the map lock callback.
    EXPECT_EQ(bench.result.pose.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(bench.result.timings, &bench.timings);
    // An assertion rather than an expectation, because the callback is called further down and
    // must not be empty by then.
    ASSERT_TRUE(bench.result.lock_map_update);
    // A frame that reboots does not get as far as the output step, so even a localised one
    // publishes nothing.
    EXPECT_TRUE(bench.outputs.empty());

    run->on_frames(frames_at(1.05));
    EXPECT_FALSE(bench.config.enable_restart_pose);
    EXPECT_FALSE(bench.result.map_initialized);
    EXPECT_TRUE(run->inertial.imu_initialized);  // no IMU fusion: true again
    // The pose restart forgets the map and sets the gyroscope bias of 0.1 back to zero, but the
    // position stays at (1, 2, 3).
    EXPECT_EQ(bench.result.pose.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(Eigen::Vector3d(bench.result.gyro_bias), Eigen::Vector3d::Zero());
    // Calling it after both reboots proves that the callback that survived is the one installed at
    // the start, not merely some non-empty one.
    bench.result.lock_map_update();
    EXPECT_TRUE(locked);
    EXPECT_EQ(bench.map_restarts, 1);
    EXPECT_TRUE(bench.outputs.empty());

    // With IMU fusion on, the pose restart leaves the inertial state uninitialised.
    bench.config.enable_imu_fusion = true;
    bench.config.enable_restart_pose = true;
    run->on_frames(frames_at(1.1));
    EXPECT_FALSE(run->inertial.imu_initialized);

    // The next frame without a request reaches the output.
    run->on_frames(frames_at(1.15));
    // One entry for four frames: the three that rebooted added nothing.
    EXPECT_EQ(bench.outputs, std::vector<std::string>{"Localized"});
}

// A weak frame on a young map makes the loop start over from its initial state, until too many
// frames have been localised on that map. Weak means 30 inliers here, against 200 for a good
// frame.
TEST(FrameHandler, InitialRebootRestoresTheStartStateAndStopsAfter26FramesOnTheMap) {
    struct Case {
        const char* name;
        int localized_on_map_first;  // frames well localised on the map before the weak one
        bool rebooted;
    };
    // The weak frame itself is localised on the map and counts: 24 good ones and the weak one make
    // 25 (still allowed), 25 and the weak one 26.
    for (const Case& c : {Case{"weak frame early", 3, true}, Case{"weak frame after 25 good ones", 25, false},
                          Case{"weak frame after 24 good ones", 24, true}}) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        bench.config.enable_imu_fusion = false;  // the inertial state starts initialised
        // The step reads this counter by reference, so the loop below decides which frame is weak.
        // With 24 good frames, numbers 0 to 23 get 200 inliers and number 24 gets 30.
        int frame = 0;
        bench.algo.step = [&](const w::Frames&, ResultLoc& r, Config&) {
            r.map_initialized = 1;
            // 30 inliers: localised on the map, not well localised.
            r.nb_inliers = frame < c.localized_on_map_first ? 200 : 30;
            return false;
        };
        auto run = bench.make_run();
        for (; frame <= c.localized_on_map_first; ++frame) {
            // The position is non-zero from the second frame on, so finding zero after the weak
            // frame shows that the reboot restored the start pose.
            bench.result.pose.t = Eigen::Vector3d(0, 0, frame);
            run->on_frames(frames_at(1.0 + 0.05 * frame));
        }
        if (c.rebooted) {
            EXPECT_EQ(bench.result.pose.t, Eigen::Vector3d::Zero());
            // The frames have times from 1.0 upwards, so -1.0 can't be left over from one of them.
            EXPECT_EQ(bench.result.pose.time, -1.0);
            EXPECT_FALSE(bench.result.map_initialized);
            EXPECT_TRUE(run->inertial.imu_initialized);
            // The weak frame is missing from the outputs because it rebooted: 24 good frames give
            // 24 outputs. When the map is kept, the weak frame is published as well, and 25 good
            // ones give 26.
            EXPECT_EQ(bench.outputs.size(), static_cast<std::size_t>(c.localized_on_map_first));
        } else {
            EXPECT_TRUE(bench.result.map_initialized);
            EXPECT_EQ(bench.outputs.size(), static_cast<std::size_t>(c.localized_on_map_first + 1));
        }
    }
    // Never with a single camera.
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    // The first frame is already weak and the count stands at 1, far below the limit, so the
    // single camera is what holds the reboot back.
    bench.config.num_camera = 1;
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        r.map_initialized = 1;
        r.nb_inliers = 30;
        return false;
    };
    auto run = bench.make_run();
    run->on_frames(frames_at(1.0));
    EXPECT_TRUE(bench.result.map_initialized);
}

TEST(FrameHandler, OutputBranches) {
    struct Case {
        const char* name;
        int inliers;
        // A non-zero mode marks a re-anchored frame. In the second row mode 3 leads to the lost
        // branch in spite of 200 inliers.
        int reloc_mode;
        // When off, a lost frame hands a null pose to the output callback, while the pose callback
        // still receives its FromStereoLost pose.
        bool never_lost;
        bool enable_6dof;
        const char* status;
        bool pose_null;
        // Origins of the poses sent to the pose callback, in order. That callback is separate from
        // the output callback, which runs once in every row, even where this list is empty.
        std::vector<w::OnPoseFrom> published;
    };
    const std::vector<Case> cases = {
        {"localised", 200, 0, true, true, "Localized", false, {w::FromStereo}},
        {"localised but re-anchored takes the lost branch", 200, 3, true, true, "Lost", false, {w::FromStereoLost}},
        {"lost, never_lost off: no pose", 0, 0, false, true, "Lost", true, {w::FromStereoLost}},
        {"lost without 6-DoF: no publication", 0, 0, true, false, "Lost", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        bench.config.enable_imu_fusion = false;
        bench.config.never_lost = c.never_lost;
        bench.config.enable_6dof = c.enable_6dof;
        bench.algo.step = [&](const w::Frames&, ResultLoc& r, Config&) {
            r.nb_inliers = static_cast<std::uint64_t>(c.inliers);
            r.reloc_mode = c.reloc_mode;
            return false;
        };
        // Without 6-DoF the inlier count goes straight into the result, so the row does not depend
        // on the scripted step being run.
        if (!c.enable_6dof) bench.result.nb_inliers = static_cast<std::uint64_t>(c.inliers);
        auto run = bench.make_run();
        run->on_frames(frames_at(2.5));
        // Comparing whole vectors checks the count along with the content: one output per frame,
        // with the frame's own time.
        EXPECT_EQ(bench.outputs, std::vector<std::string>{c.status});
        EXPECT_EQ(bench.output_pose_null, std::vector<bool>{c.pose_null});
        EXPECT_EQ(bench.output_times, std::vector<double>{2.5});
        EXPECT_EQ(bench.pose_origins(), c.published);
    }
}

TEST(FrameHandler, WithoutOnOutputNothingIsPublishedButRebootsHappen) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    // Publishing poses hangs on this callback too: with it null, a localised frame sends nothing
    // to the pose callback either.
    bench.callbacks.on_output = nullptr;
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        return false;
    };
    auto run = bench.make_run();
    run->on_frames(frames_at(1.0));
    EXPECT_TRUE(bench.poses.empty());
    // The request comes after a normal frame, to show that the reboots are handled whether or not
    // there is anyone to output to.
    bench.config.enable_restart_map = true;
    run->on_frames(frames_at(1.05));
    EXPECT_EQ(bench.map_restarts, 1);
}

TEST(FrameHandler, SessionCallbacksOfEveryFrame) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    bench.config.cslam = true;
    std::vector<int> firsts_seen;
    int capture_seen = 0;
    std::size_t descriptors_seen = 0;
    int frames_seen = 0, results_seen = 0, jumps = 0;
    // The second argument holds the start of each range: (0, 0, 0, 4) and (0, 1, 4, 7) give 0 and
    // 4. The last one is the capture id of the frame set.
    bench.callbacks.on_features = [&](const w::Points2f& p2ds, const std::vector<int>& firsts, w::Descriptors d, int n) {
        firsts_seen = firsts;
        capture_seen = n;
        descriptors_seen = d.size();
        EXPECT_EQ(p2ds.size(), 7u);
    };
    bench.callbacks.on_frames = [&](const w::Frames&) { ++frames_seen; };
    bench.callbacks.on_result = [&](const ResultLoc&) { ++results_seen; };
    bench.callbacks.on_map_jump = [&] { ++jumps; };
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        r.p2ds.resize(7);
        r.descriptors.resize(7);
        r.ranges = {w::Range(0, 0, 0, 4), w::Range(0, 1, 4, 7)};
        // Three of these four ids, 1, 5 and 9, lie below the reference size of 10 and 12 does not,
        // which gives the localisation information (3, 4).
        r.i3ds = {1, 5, 9, 12};
        r.reference_size = 10;
        r.map_jumped = 1;
        return false;
    };
    auto run = bench.make_run();
    auto frames = frames_at(3.0);
    frames->capture_id = 77;
    run->on_frames(frames);
    EXPECT_EQ(firsts_seen, (std::vector<int>{0, 4}));
    EXPECT_EQ(capture_seen, 77);
    EXPECT_EQ(descriptors_seen, 7u);
    EXPECT_EQ(frames_seen, 1);
    EXPECT_EQ(results_seen, 1);
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(bench.loc_infos, (std::vector<std::pair<int, int>>{{3, 4}}));
    // The handler writes its time stamps into the caller's frame set, so they can be read here
    // after the call.
    EXPECT_GT(frames->timestamps[2], 0.0);
    // Without cslam there is no localisation information.
    LoopBench plain;
    plain.config.enable_imu_fusion = false;
    // The step captures nothing, so the copy does not tie this bench to the first one.
    plain.algo.step = bench.algo.step;
    plain.make_run()->on_frames(frames_at(3.0));
    EXPECT_TRUE(plain.loc_infos.empty());
}

TEST(FrameHandler, LostCallbackForTheFirstFrameThenOnlyOnceInitialised) {
    LoopBench bench;
    bench.config.enable_imu_fusion = true;
    auto run = bench.make_run();
    run->on_frames(frames_at(1.0));
    run->on_frames(frames_at(1.05));
    // No step is scripted, so both frames are lost. The first is reported regardless of state, and
    // the one at 1.05 is not, because the two states set below are still unset.
    EXPECT_EQ(bench.lost_times, std::vector<double>{1.0});
    run->inertial.imu_initialized = true;
    bench.result.map_initialized = 1;
    bench.config.enable_6dof = false;  // keep the states as set
    // Without this the initial reboot might clear the states just set, and the frame would no
    // longer test the callback.
    run->state.initial_reboot_allowed = false;
    run->on_frames(frames_at(1.1));
    EXPECT_EQ(bench.lost_times, (std::vector<double>{1.0, 1.1}));
}

TEST(FrameHandler, GroundPlaneIsAnnouncedOnceAfterEachReset) {
    // NaN counts as using the ground, since NaN != 0.0 is true. Of the three values 0.0 alone
    // turns it off.
    for (double use_ground : {1.0, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
        LoopBench bench;
        bench.config.enable_imu_fusion = false;
        bench.config.use_ground = use_ground;
        bench.config.ground_h = 1.2;
        bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
            set_localized(r, true);
            return false;
        };
        auto run = bench.make_run();
        // Set after make_run because building the inertial layer reboots it, and that reboot
        // clears this switch.
        bench.config.reset_ground = true;
        run->on_frames(frames_at(1.0));
        run->on_frames(frames_at(1.05));
        const bool used = use_ground != 0.0;
        EXPECT_EQ(bench.ground_calls, used ? 1 : 0) << use_ground;
        // The result points at the inertial layer's own plane and not at a copy, so the pointer is
        // good for as long as the run lives.
        EXPECT_EQ(bench.result.ground_plane, used ? &run->inertial.ground : nullptr);
        // With the ground unused the request is not consumed and stays pending.
        EXPECT_EQ(bench.config.reset_ground, !used);
        if (used) {
            EXPECT_EQ(run->inertial.ground.height, 1.2);
        }
    }
}

TEST(FrameHandler, StereoPlaneRestartAndRequests) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    int stereo_calls = 0;
    bench.callbacks.on_stereo_planes = [&](const w::PlaneMap& planes, bool) {
        ++stereo_calls;
        EXPECT_TRUE(planes.empty());
    };
    bench.algo.step = [](const w::Frames&, ResultLoc& r, Config&) {
        set_localized(r, true);
        return false;
    };
    auto run = bench.make_run();
    run->on_frames(frames_at(1.0));
    EXPECT_EQ(stereo_calls, 0);
    // A request of the session becomes the restart switch, which the output step consumes.
    bench.requests.stereo_plane_restart = true;
    // A plane is put in beforehand, so the empty map that the callback sees proves that the planes
    // are cleared before the call.
    run->inertial.planes.stereo_planes[4] = w::PlanarSurface();
    run->on_frames(frames_at(1.05));
    EXPECT_FALSE(bench.requests.stereo_plane_restart);
    // The request was turned into this switch and the switch consumed within one frame, so both
    // are false again, while stereo planes stay enabled.
    EXPECT_FALSE(bench.config.restart_plan_stereo);
    EXPECT_TRUE(bench.config.enable_plan_stereo);
    EXPECT_EQ(stereo_calls, 1);
    // The pose restart request acts on the frame that takes it.
    bench.requests.pose_restart = true;
    run->on_frames(frames_at(1.1));
    EXPECT_FALSE(bench.requests.pose_restart);
    EXPECT_FALSE(bench.config.enable_restart_pose);
    // The step localised this very frame, so false here means that the pose restart ran after the
    // front end.
    EXPECT_FALSE(bench.result.map_initialized);
    EXPECT_EQ(stereo_calls, 1);
}

// Splits at every comma and knows no quoting. A trailing empty field is dropped, and a file that
// can't be opened gives no rows, which the size checks of the caller then report.
std::vector<std::vector<std::string>> read_csv(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

TEST(FrameHandler, VslamAndProfilingCsv) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("wq_loop_csv_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The setting is a prefix put before the file name, hence the slash at the end.
    fq::log::set_csv_prefix_path(dir.string() + "/");
    fq::log::set_csv_level(9);  // VERBOSE: both files
    {
        // The bench and the run live in a scope of their own, so both are destroyed before the
        // files are read.
        LoopBench bench;
        bench.config.enable_imu_fusion = false;
        int frame = 0;
        bench.algo.step = [&](const w::Frames&, ResultLoc& r, Config&) {
            // The first frame is localised and the second is lost, but both get the same pose, so
            // the two rows differ in time and confidence.
            set_localized(r, frame++ == 0);
            r.pose.t = Eigen::Vector3d(1, 2, 3);
            r.pose.R = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY()).toRotationMatrix();
            return false;
        };
        auto run = bench.make_run();
        auto first = frames_at(2.0);
        // This interval is expected twice: as the dt of the first "F" row and as the first lap of
        // "Frame".
        first->timestamps[0] = 0.05;
        run->on_frames(first);
        run->on_frames(frames_at(2.05));
        EXPECT_EQ(bench.timings.snapshot().at("Frame").total, 0.05 - 1.0);  // -1: the second set's unset interval
    }
    // The level is not part of the bench, so it has to be set back for the tests that follow.
    fq::log::set_csv_level(0);
    const auto vslam = read_csv(dir / "vslam.csv");
    // The header and one row per frame. The check must stop the test when it fails, because the
    // rows are indexed below.
    ASSERT_EQ(vslam.size(), 3u);
    EXPECT_EQ(vslam[0], (std::vector<std::string>{"t_log_system", "t_data_driver", "t_data_device", "x", "y", "z",
                                                  "qx", "qy", "qz", "qw", "confidence"}));
    // A turn by 0.5 rad about y has the quaternion (0, sin 0.25, 0, cos 0.25), from half the
    // angle.
    const double q_y = std::sin(0.25), q_w = std::cos(0.25);
    for (std::size_t r = 1; r <= 2; ++r) {
        ASSERT_EQ(vslam[r].size(), 11u);
        EXPECT_GT(std::stod(vslam[r][0]), 1.7e9);  // seconds of the system clock
        // Compared exactly, so the file must carry enough digits for 2.05 to read back as the same
        // double.
        EXPECT_EQ(std::stod(vslam[r][1]), r == 1 ? 2.0 : 2.05);
        EXPECT_EQ(vslam[r][1], vslam[r][2]);
        EXPECT_EQ(std::vector<std::string>(vslam[r].begin() + 3, vslam[r].begin() + 6),
                  (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_NEAR(std::stod(vslam[r][7]), q_y, 1e-15);
        EXPECT_NEAR(std::stod(vslam[r][9]), q_w, 1e-15);
    }
    EXPECT_EQ(vslam[1][10], "100");  // 200 inliers − 20, clamped to 100
    // The lost frame has confidence -1, yet its row still carries the pose.
    EXPECT_EQ(vslam[2][10], "-1");
    const auto profiling = read_csv(dir / "profiling.csv");
    ASSERT_GE(profiling.size(), 4u);
    EXPECT_EQ(profiling[0], (std::vector<std::string>{"t", "timestamp", "key", "dt"}));
    std::vector<std::string> keys;
    for (std::size_t r = 1; r < profiling.size(); ++r) keys.push_back(profiling[r].at(2));
    // Each frame writes its three rows in this order. Row 1 is therefore the "F" row of the first
    // frame, whose dt was set to 0.05.
    EXPECT_EQ(keys, (std::vector<std::string>{"F", "VIO", "PF", "F", "VIO", "PF"}));
    EXPECT_EQ(profiling[1][3], "0.05");
    std::filesystem::remove_all(dir);
}

}  // namespace
