/*
 * Runs whole host sessions on a simulated device and checks their life cycle, the maps they start
 * on, the choice of filter and the transfer of the public configuration into the internal one. A
 * typical test fills a configuration, starts and stops the session, and then reads the internal
 * state through the access class. Reading after the stop matters, because changes made during a
 * run may reach the internal configuration as late as that. Most sessions use filter kind 1, and
 * the session fixture records which kinds its filter factory was asked for. Tests that write files
 * use a temporary folder named after the process.
 */
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "slam/features/points_matcher.h"
#include "slam/features/ufacd.h"
#include "slam/filters/async_fusion_filter.h"
#include "slam/filters/gyro_filter.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Access = fq::HostSlamTestAccess;

// Counts the entries of this process's task directory on Linux, one per thread, leaving out "."
// and "..". The result is 0 if the directory cannot be opened.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The threads of ended sessions may take a moment to leave the task list after their join.
int settled_thread_count(int expected) {
    // Polls for at most 200 times 5 ms, about a second, and then returns whatever the count is;
    // the judgement is left to the caller.
    for (int i = 0; i < 200 && thread_count() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return thread_count();
}

struct Session {
    Session() { device.set_fisheyes(wq::test::session_calibration()); }
    wq::test::TestSlamDevice device;
    // Declared before the session, whose factory writes to it.
    std::vector<int> asked;  // filter kinds the factory was asked for
    // The factory stands between the session and the real filters. It notes the kind, answers kind
    // 0 with a recording filter and passes other kinds on to the real factory.
    fq::HostSlam slam{device, [this](int kind, fq::SlamDevice& d, const Config& c) {
                          asked.push_back(kind);
                          // The conversion to the base pointer is spelled out because both returns
                          // of the lambda must have the same type.
                          if (kind == 0) return std::unique_ptr<w::Filter>(std::make_unique<wq::test::RecordingFilter>());
                          return fq::make_fusion_filter(kind, d, c);
                      }};
};

// Kind 1 goes to the real factory, so these sessions run with a real filter and not with the
// recording one.
fq::SlamConfiguration base() {
    fq::SlamConfiguration c;
    c.filterType = 1;
    return c;
}

TEST(HostSlam, StartStopCyclesLeaveNoThread) {
    // A thread started and joined first: a sanitizer's helper thread, started with the process's
    // first thread, is then already counted.
    std::thread([] {}).join();
    const int before = thread_count();
    {
        // The inner scope destroys the session before the threads are counted again, so threads
        // that end with the destructor are covered too.
        Session s;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(s.slam.start(base()));
            EXPECT_TRUE(s.slam.isRunning());
            EXPECT_TRUE(s.slam.stop());
            EXPECT_FALSE(s.slam.isRunning());
        }
    }
    // At most as many: a thread of an earlier test of this process may still have been leaving
    // when the count was taken, and be gone now; a thread these sessions left behind is one more.
    EXPECT_LE(settled_thread_count(before), before);
}

TEST(HostSlam, StartOnARunningSessionStartsAfresh) {
    Session s;
    ASSERT_TRUE(s.slam.start(base()));
    fq::SlamConfiguration second = base();
    // A value that tells the two configurations apart: finding 42 after the stop proves that the
    // second start was not ignored.
    second.imuInitCount = 42;
    ASSERT_TRUE(s.slam.start(second));
    EXPECT_TRUE(s.slam.isRunning());
    s.slam.stop();
    EXPECT_EQ(Access::config(s.slam).nb_imu_to_init_vo, 42);
    EXPECT_TRUE(s.slam.stop());  // a second stop finds nothing to stop
    EXPECT_FALSE(Access::has_thread(s.slam));
    EXPECT_FALSE(Access::has_loader(s.slam));
    // The stop releases the filter but keeps the internal configuration, which is still readable
    // above.
    EXPECT_EQ(Access::filter(s.slam), nullptr);
}

// Every start gives the session a source of its own with the configured seed, so a restarted
// session draws what a new one would, and what the last run drew does not carry over.
TEST(HostSlam, EachStartTakesAFreshSeedSourceOfTheConfiguredSeed) {
    Session s;
    fq::SlamConfiguration c = base();
    c.randomSeed = 7;
    ASSERT_TRUE(s.slam.start(c));
    // Holding the shared pointer keeps the first source alive over the restart. The second one
    // therefore cannot get the same address, and comparing the pointers is meaningful.
    const std::shared_ptr<w::SeedSource> first = Access::config(s.slam).seeds;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seed(), 7u);
    // Moves the first source on by one draw. If the restart reused it or its state, the draw
    // compared below would be the second of the stream.
    const std::uint32_t drawn = first->next(w::SeedStream::bias_walk);
    s.slam.stop();
    ASSERT_TRUE(s.slam.start(c));
    const std::shared_ptr<w::SeedSource> second = Access::config(s.slam).seeds;
    s.slam.stop();
    EXPECT_NE(second, first);
    // A new source with the same seed begins its stream again, so its first draw equals the first
    // draw of the first run.
    EXPECT_EQ(second->next(w::SeedStream::bias_walk), drawn);
    EXPECT_EQ(fq::SlamConfiguration().randomSeed, w::SeedSource::kDefaultSeed);
}

TEST(HostSlam, IdleOperations) {
    Session s;
    // With no run there is nothing to pause or resume, and both calls say so.
    EXPECT_FALSE(s.slam.pause());
    EXPECT_FALSE(s.slam.resume());
    EXPECT_TRUE(s.slam.loaderIsEmpty());
    // Cleared first, so that the check after restart() shows who set it.
    Access::config(s.slam).enable_restart_pose = false;
    // The result is false because nothing runs, but the request still reaches the configuration.
    EXPECT_FALSE(s.slam.restart());
    EXPECT_TRUE(Access::config(s.slam).enable_restart_pose);
    // The message goes to standard output and not to the log, and is compared to the letter, its
    // leading blank included.
    testing::internal::CaptureStdout();
    s.slam.localization(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " config.enable_localization = 0\n");
    EXPECT_FALSE(Access::config(s.slam).enable_localization);
    // Without a SLAM thread the setters write straight through, so their effect can be read at
    // once. Compare the next test, which reads after the stop.
    s.slam.setImuConstraint(0.4, 2.0);
    EXPECT_EQ(Access::config(s.slam).use_update_translation_only_imu_confidence, 0.4);
    EXPECT_EQ(Access::config(s.slam).imu_constraint_value, 2.0);
    EXPECT_TRUE(Access::config(s.slam).use_update_translation_only);
    s.slam.switchHostDetector();
    EXPECT_TRUE(Access::config(s.slam).enable_host_detector);
    // Undoes the call before it: the two functions set the same flag to opposite values.
    s.slam.switchEdgeDetector();
    EXPECT_FALSE(Access::config(s.slam).enable_host_detector);
}

// Setters while the SLAM thread runs reach config through the per-frame handler or at stop.
TEST(HostSlam, SettersWhileRunningReachTheConfigurationByTheStop) {
    Session s;
    ASSERT_TRUE(s.slam.start(base()));
    s.slam.setImuConstraint(0.3, 1.5);
    s.slam.switchHostDetector();
    // True this time, as a run is there to take the request.
    EXPECT_TRUE(s.slam.restart());
    // No frame need have been processed by now. The stop has to bring over the settings still
    // waiting, otherwise the checks below would depend on timing.
    s.slam.stop();
    EXPECT_EQ(Access::config(s.slam).use_update_translation_only_imu_confidence, 0.3);
    EXPECT_TRUE(Access::config(s.slam).enable_host_detector);
    EXPECT_TRUE(Access::config(s.slam).enable_restart_pose);
}

// A live loader whose device has no data at once: the loop ends at its first input, and start
// still returns.
TEST(HostSlam, StartReturnsWhenTheLoopEndsAtOnce) {
    Session s;
    // Set before the start, so the first look at the device already finds the end of the data.
    s.device.at_end = true;
    // True means that the session was launched, not that its loop is still going.
    EXPECT_TRUE(s.slam.start(base()));
    s.slam.stop();
    EXPECT_FALSE(s.slam.isRunning());
}

TEST(HostSlam, StartFailures) {
    {
        // A bare device, without the calibration that the session fixture sets: the start is
        // refused with false, not with an exception.
        wq::test::TestSlamDevice device;
        fq::HostSlam slam(device);
        EXPECT_FALSE(slam.start(base()));
        EXPECT_FALSE(Access::has_thread(slam));
    }
    {
        Session s;
        // A well-formed map without any keyframes. It can be read, but there is nothing to
        // localise on.
        Solution map;
        const std::string bytes = serialize_to_string(map);
        std::stringbuf buffer(bytes);
        EXPECT_FALSE(s.slam.start(base(), &buffer));
        EXPECT_FALSE(Access::has_thread(s.slam));
        // A map file is outside input: an unreadable one is refused with one line, nothing thrown.
        std::stringbuf garbage(std::string("not a map at all"));
        // Opened after the first refusal, so the captured text belongs to the unreadable map.
        wq::test::SlamConsoleCapture errors(fq::log::ERROR);
        // Starts as true so that the check below cannot pass by accident: if start() threw, the
        // value would stay true.
        bool started = true;
        EXPECT_NO_THROW(started = s.slam.start(base(), &garbage));
        EXPECT_FALSE(started);
        const std::string text = errors.text();
        // Only the fixed beginning is compared; what follows depends on the reader's own message.
        EXPECT_NE(text.find("HostSlam: cannot read the map to localise on: "), std::string::npos) << text;
        EXPECT_FALSE(Access::has_thread(s.slam));
        EXPECT_FALSE(s.slam.isRunning());
    }
    {
        Session s;
        fq::SlamConfiguration c = base();
        // Mistakes in the configuration itself are reported by an exception, unlike the device and
        // map failures above, which return false.
        c.tags["25h9"].push_back({1, 0.1});
        try {
            s.slam.start(c);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Only tag family supported: 36h11,41h12");
        }
        // A fresh configuration drops the bad tag family, which would otherwise raise the first
        // error again and hide the one about the filter.
        c = base();
        c.filterType = 7;
        try {
            s.slam.start(c);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot create fusion filter: Unknown choice ...");
        }
        // Both exceptions left the session without a thread.
        EXPECT_FALSE(Access::has_thread(s.slam));
    }
}

// A map with keyframes: the session localises on it from the start, and with the binary log on
// writes it beside the configuration image.
TEST(HostSlam, StartWithAMapLocalisesOnIt) {
    const auto folder = std::filesystem::temp_directory_path() / ("wq_session_map_" + std::to_string(::getpid()));
    // Removes what an earlier process with the same id may have left, so the file found below
    // comes from this run.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    wq::test::MapBuilderOptions options;
    options.keyframes = 4;
    options.points = 120;
    Solution map = wq::test::build_map(options);
    // A recognisable id, to be found again as the session's reference map.
    map.map_version.uuid = {0x1234, 0x5678};
    std::stringbuf buffer(serialize_to_string(map));

    Session s;
    fq::SlamConfiguration c = base();
    c.logBinary = true;
    c.pathPrefix = folder.string() + "/";
    ASSERT_TRUE(s.slam.start(c, &buffer));
    EXPECT_TRUE(s.slam.isRunning());
    EXPECT_FALSE(s.slam.cslamIsRunning());  // only a switch restarts the loop in CSLAM
    // Each 3D point of the map is counted as a reference point while the session runs.
    EXPECT_EQ(Access::reference_point_count(s.slam), static_cast<std::int32_t>(map.p3ds.size()));
    s.slam.stop();
    const Config& k = Access::config(s.slam);
    // The configuration flag is on although cslamIsRunning() was false during the run: the flag
    // and the running state are separate facts.
    EXPECT_TRUE(k.cslam);
    EXPECT_TRUE(k.enable_loop_detection);
    EXPECT_FALSE(k.enable_online_loop_closure);
    EXPECT_FALSE(k.use_accel);
    // The id of the reference map outlives the stop, unlike the point count checked next.
    EXPECT_EQ(Access::reference_map_id(s.slam), (std::array<std::uint64_t, 2>{0x1234, 0x5678}));
    EXPECT_EQ(Access::reference_point_count(s.slam), 0);  // stop clears it

    // The file name starts with the session's id, so sessions that share a prefix do not overwrite
    // each other's map.
    const auto written = folder / (std::to_string(s.slam.id()) + "_map.bin");
    ASSERT_TRUE(std::filesystem::exists(written));
    std::ifstream in(written, std::ios::binary);
    Solution back;
    // Reading the file back shows that it is a complete map, not merely that a file was created.
    parse_solution_from_buf(in.rdbuf(), back);
    EXPECT_EQ(back.poses.size(), map.poses.size());
    EXPECT_EQ(back.p3ds.size(), map.p3ds.size());
    std::filesystem::remove_all(folder);
}

TEST(HostSlam, FilterKinds) {
    // A replay runs in order and not live, with the filter only when it is asked for.
    for (const bool fused : {false, true}) {
        Session s;
        fq::SlamConfiguration c = base();
        c.replay = true;
        c.useFusionFilter = fused;
        ASSERT_TRUE(s.slam.start(c));
        // With the filter off the factory must not be called at all; a filter that was built and
        // then dropped would show up here.
        EXPECT_EQ(s.asked, fused ? std::vector<int>{1} : std::vector<int>{}) << fused;
        EXPECT_EQ(Access::filter(s.slam) != nullptr, fused);
        s.slam.stop();
        EXPECT_EQ(Access::configuration(s.slam).useFusionFilter, fused);
        EXPECT_FALSE(Access::config(s.slam).parallel_mapping);
        EXPECT_FALSE(Access::config(s.slam).asynchronous_online_loop_closure);
        EXPECT_FALSE(Access::config(s.slam).live);
    }
    {
        Session s;
        fq::SlamConfiguration c;
        // Kind 0 without the accelerometer is replaced by kind 1. The factory sees only the 1, and
        // the session's own copy of the configuration is changed to match.
        c.filterType = 0;
        c.useAccel = false;
        ASSERT_TRUE(s.slam.start(c));
        EXPECT_EQ(s.asked, std::vector<int>{1});
        EXPECT_EQ(Access::configuration(s.slam).filterType, 1);
        EXPECT_NE(dynamic_cast<w::GyroFilter*>(Access::filter(s.slam)), nullptr);
        s.slam.stop();
        EXPECT_FALSE(Access::config(s.slam).use_accel);
    }
    {
        // Kind 0 by default: the Lyapunov service, its thread running until the stop, on the
        // device's clock; what it publishes reaches the session's callbacks as fused poses.
        wq::test::TestSlamDevice device;
        device.set_fisheyes(wq::test::session_calibration());
        fq::HostSlam slam(device);
        // Atomic because the callback runs on another thread while the test polls the counter.
        std::atomic<int> fused{0};
        slam.onPose([&](std::shared_ptr<fq::Pose> p) {
            if (p && p->source == fq::Pose::FromLyapunov) ++fused;
        }, fq::Pose::FromLyapunov);
        // The default configuration picks kind 0, and this session was built without the recording
        // factory, so the real service is created.
        ASSERT_TRUE(slam.start(fq::SlamConfiguration()));
        auto* service = dynamic_cast<w::AsyncFusionFilter*>(Access::filter(slam));
        ASSERT_NE(service, nullptr);
        EXPECT_TRUE(Access::configuration(slam).useFusionFilter);
        // 101 samples, 5 ms apart: k = 0 gives 99.5 s and k = 100 gives 100.0 s.
        for (int k = 0; k <= 100; ++k) {  // at rest, the last 0.5 s before the device's present (100 s)
            const double t = 99.5 + 0.005 * k;
            ImuData sample;
            sample.time = t;
            sample.accel = Eigen::Vector3d(0, -1, 0);
            sample.flags[0] = sample.flags[1] = 1;
            // Every tenth sample, from k = 0 to k = 100, comes with an identity pose: 11 poses, 50
            // ms apart, each handed over before the IMU sample of the same time.
            if (k % 10 == 0) service->update_extero(w::PoseT(fq::Transform_<double>(), t), 50, false);
            service->update_imu(sample);
        }
        // Waits up to 1000 times 10 ms, about 10 s, and leaves as soon as one fused pose has
        // arrived.
        for (int wait = 0; wait < 1000 && fused == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(fused.load(), 0);
        // The counter is declared after the session and so destroyed before it. Stopping here ends
        // the service's thread while the counter still exists.
        slam.stop();
    }
    {
        Session s;
        fq::SlamConfiguration c = base();
        c.filterType = 2;
        ASSERT_TRUE(s.slam.start(c));
        EXPECT_NE(Access::filter(s.slam), nullptr);
        s.slam.stop();
    }
}

// Sets many public fields to values that can be recognised, runs one start and stop, and looks for
// them in the internal configuration. Several do not arrive as given: they are limited, replaced
// by a preset or spread over more than one field. The order inside the transfer matters as well,
// because the resolution preset overwrites some earlier rows.
TEST(HostSlam, ConfigurationTransfer) {
    Session s;
    fq::SlamConfiguration c = base();
    c.localizationVariant = true;
    c.pathPrefix = "/tmp/";
    c.winMatchSize = 20;
    c.tags["36h11"].push_back({4, 0.16});
    c.relativeTags["41h12"].push_back({5, 0.2, fq::Transform{}});
    c.mappingVariant = true;
    c.imuInitParameterA = 0.8;
    c.reconstruction = true;
    c.voxelSize = 0.05;
    c.pointCloudDecimationFactor = 4;
    c.fisheyesTexturing = false;
    c.filterBadMotion = true;
    c.translationSpeed = 2.0;
    c.loopClosure = true;
    c.addLostKF = true;
    c.cslamSetting = true;
    c.locWithRansac = true;
    // Above the accepted range on purpose; 0.95 is what must be found afterwards.
    c.inertialLoc = 1.5;
    c.inertialLocSecond = 4.0;
    c.detectStaticDevice = true;
    c.imuInitParameterC = 0.03;
    c.imuInitCount = 77;
    c.imuInitThreshold = 5.0;
    c.frontEndParameter = 0.7;
    c.old13x13 = false;
    c.descriptorMode = 1;
    c.delaySlamInit = 0.5;
    c.mapJumpDelay = 3.0;
    c.multiThreading = false;
    c.threadSettings[0] = 1;
    c.threadSettings[4] = 5;
    // Both angle limits are set to 0 but are treated differently: the lower one is taken over, the
    // upper one has to be above 0.
    c.minAngleKF = 0.0;
    c.maxAngleKF = 0.0;
    c.minDistKF = 0.1;
    c.maxDistKF = 2.0;
    // Too small on purpose, see the 15 expected below.
    c.maxKF = 5;
    c.searchFeaturesLoc = false;
    s.device.set_uuid("dev-7");
    // The resolution preset, applied with the calibration after the first rows of the transfer,
    // sets the localisation window and the ratio again.
    const double default_ratio = [] {
        Config d;
        auto_load_config(d, "");
        // The camera count is set before the resolution is applied, in line with the two cameras
        // and the 640 px width checked below.
        d.num_camera = 2;
        d.update_resolution(640, 480);
        return d.ratio;
    }();
    ASSERT_TRUE(s.slam.start(c));
    s.slam.stop();
    const Config& k = Access::config(s.slam);
    EXPECT_TRUE(k.localizer_switch);
    EXPECT_EQ(k.output_prefix, "/tmp/");
    // Without the binary log the index stays 0; with it the index is the session's id, as the last
    // test shows.
    EXPECT_EQ(k.output_index, 0);
    // The preset would give 12 at this resolution, so 20 shows that the request is applied after
    // it.
    EXPECT_EQ(k.loc_match_size, 20);
    EXPECT_TRUE(k.enable_tags);
    EXPECT_TRUE(k.tag_constraints);
    EXPECT_TRUE(k.light_mode);
    EXPECT_TRUE(k.track_mode);
    ASSERT_EQ(k.tags.at("36h11").size(), 1u);
    EXPECT_EQ(k.tags.at("36h11")[0].id, 4);
    EXPECT_EQ(k.pose_tags.at("41h12")[0].size, 0.2);
    EXPECT_EQ(k.num_camera, 2);
    EXPECT_EQ(k.width, 640);
    EXPECT_TRUE(k.surface_enable_reconstruction);
    EXPECT_EQ(k.surface_min_voxel_size, 0.05);
    EXPECT_EQ(k.surface_point_cloud_decimation_factor, 4);
    EXPECT_FALSE(k.surface_use_fisheyes_texturing);
    EXPECT_TRUE(k.filter_bad_motion);
    EXPECT_EQ(k.max_translation_speed, 2.0);
    // Loop closure itself is on; what is switched off further down is its asynchronous form.
    EXPECT_TRUE(k.enable_online_loop_closure);
    EXPECT_TRUE(k.add_lost_kf);
    EXPECT_TRUE(k.cslam_reset_map);
    EXPECT_TRUE(k.loc_with_ransac);
    EXPECT_TRUE(k.update_translation_imu);
    // The limit is applied to the session's own copy of the public configuration too, not just to
    // the internal value.
    EXPECT_EQ(Access::configuration(s.slam).inertialLoc, 0.95);
    EXPECT_EQ(k.use_update_translation_only_imu_confidence, 0.95);
    EXPECT_EQ(k.imu_constraint_value, 4.0);
    EXPECT_TRUE(k.use_update_translation_only);
    EXPECT_TRUE(k.detect_static_device);
    EXPECT_EQ(k.imu_init_parameter_c, 0.03);
    EXPECT_EQ(k.more_3d_points_size, 0);
    // Measured against the preset computed above: the transfer has to end exactly 0.025 over it,
    // whatever the preset's ratio is.
    EXPECT_DOUBLE_EQ(k.ratio, default_ratio + 0.025);
    EXPECT_EQ(k.nb_imu_to_init_vo, 77);
    EXPECT_EQ(k.imu_init_threshold, 5.0);
    EXPECT_TRUE(k.use_imu_init_threshold);
    EXPECT_TRUE(k.enable_motion_init);
    EXPECT_EQ(k.imu_initialization, 5.0);
    // One public value feeds two internal ones: the 0.8 must appear here and as the duration
    // below.
    EXPECT_EQ(k.imu_init_parameter_a, 0.8);
    EXPECT_EQ(k.imu_initialization_duration, 0.8);
    EXPECT_EQ(k.front_end_parameter, 0.7);
    // This setting is not part of the configuration object but a state shared by the whole
    // process.
    EXPECT_FALSE(w::isOld13x13());
    EXPECT_EQ(k.loc_detection.descriptor_mode, 1);
    EXPECT_EQ(k.init_detection.descriptor_mode, 1);
    EXPECT_FALSE(k.use_algo4);
    EXPECT_EQ(k.delay_slam_init, 0.5);
    EXPECT_EQ(k.jump_on_map_time, 3.0);
    EXPECT_FALSE(k.parallel_mapping);
    EXPECT_FALSE(k.asynchronous_online_loop_closure);
    EXPECT_EQ(k.slam_thread_hint, 1);
    // Entry 4 of the public thread settings lands in entry 2 of the detector hints.
    EXPECT_EQ(k.detector_thread_hints[2], 5);
    EXPECT_EQ(k.min_angle_between_keyframe, 0.0);
    // 0 is not above 0: the preset's value stays, 1.0 with the mapping variant.
    EXPECT_EQ(k.max_angle_between_keyframe, 1.0);
    EXPECT_EQ(k.min_distance_between_keyframe, 0.1);
    EXPECT_EQ(k.max_distance_between_keyframe, 2.0);
    // The requested 5 is raised to 15, while 16 and 40 pass unchanged in the next test.
    EXPECT_EQ(k.max_number_of_keyframe_before_auto_clear, 15);
    EXPECT_FALSE(k.search_features_loc);
    EXPECT_TRUE(k.search_features_map);
    EXPECT_EQ(k.device_uuid, "dev-7");
    // Puts the shared state back, since tests that run later in this process would otherwise see
    // the value set here.
    w::isOld13x13() = true;
}

TEST(HostSlam, InertialConstraintBoundsAndKeyframeLimit) {
    struct Case {
        double inertialLoc;
        // What the session's own copy must hold after the start, once the upper limit of 0.95 has
        // been applied.
        double kept;
        // Whether the translation-only constraint is switched on: yes for values above 0, no for
        // 0.
        bool constraint;
        int maxKF;
        int expectedMaxKF;  // -1: the default
    };
    // 0.97 is cut to 0.95, 0.95 itself and 0.5 are kept, and 0 leaves the constraint off. For the
    // keyframe limit, 40 and 16 are taken over, while 0 and -1 both keep the default.
    for (const Case& t : {Case{0.97, 0.95, true, 40, 40}, {0.95, 0.95, true, 0, -1}, {0.5, 0.5, true, -1, -1},
                          {0.0, 0.0, false, 16, 16}}) {
        Session s;
        fq::SlamConfiguration c = base();
        c.inertialLoc = t.inertialLoc;
        c.maxKF = t.maxKF;
        // Not a usable size, so the preset's window has to survive; the last check of the loop
        // compares it with a freshly loaded preset.
        c.winMatchSize = -1;
        ASSERT_TRUE(s.slam.start(c));
        s.slam.stop();
        const Config& k = Access::config(s.slam);
        // A default-constructed configuration supplies the expected limit, so the test follows a
        // change of the default.
        Config d;
        EXPECT_EQ(Access::configuration(s.slam).inertialLoc, t.kept);
        EXPECT_EQ(k.use_update_translation_only, t.constraint);
        EXPECT_EQ(k.max_number_of_keyframe_before_auto_clear,
                  t.expectedMaxKF < 0 ? d.max_number_of_keyframe_before_auto_clear : t.expectedMaxKF);
        Config preset;
        auto_load_config(preset, "");
        preset.update_resolution(640, 480);
        EXPECT_EQ(k.loc_match_size, preset.loc_match_size);
    }
}

// winMatchSize is the localisation matcher's half-window at 640 px, scaled like the preset's: two
// equal descriptors 16 scaled pixels apart match with a window of 30, not with the preset's 12 or
// with 8; a size below 1 is refused and keeps the preset.
TEST(HostSlam, TheMatchWindowReachesTheLocalisationMatcher) {
    struct Case {
        int size;
        int expected_size;
        std::size_t matches;
    };
    // -1 and 0 both fall back to 12. The points are 16 scaled pixels apart, so windows of 8 and 12
    // miss the pair and 30 covers it.
    for (const Case& t : {Case{-1, 12, 0}, {8, 8, 0}, {30, 30, 1}, {0, 12, 0}}) {
        SCOPED_TRACE(t.size);
        Session s;
        fq::SlamConfiguration c = base();
        c.winMatchSize = t.size;
        ASSERT_TRUE(s.slam.start(c));
        s.slam.stop();
        const Config& k = Access::config(s.slam);
        EXPECT_EQ(k.loc_match_size, t.expected_size);
        // The product is cut to a whole number, as in the expected value; rounding in one place
        // only could make them differ by a pixel.
        EXPECT_EQ(k.loc_matcher.window_x, static_cast<int>(t.expected_size * k.horizontal_factor));
        EXPECT_EQ(k.loc_matcher.window_y, static_cast<int>(t.expected_size * k.vertical_factor));

        // One descriptor serves both points, so their appearance is identical and the window alone
        // decides whether they match.
        std::array<float, 16> values{};
        values[0] = 1.0f;
        const w::Descriptors descriptors{w::DescriptorFACD(values)};
        // The distance is scaled by the same factor as the window, which keeps the comparison of
        // 16 with 8, 12 and 30 valid at the width in use.
        const float dx = static_cast<float>(16 * k.horizontal_factor);
        const w::Points2f one{Eigen::Vector2f(200, 200)}, two{Eigen::Vector2f(200 + dx, 200)};
        std::vector<bool> mask1{true}, mask2{true};
        const w::Range range(0, 0, 0, 1);
        w::CM out(0, {one.data(), two.data()});
        // Called with the matcher settings left by the session, not with ones made up here: this
        // is what shows that the requested size takes effect.
        w::match_cross_area(one, descriptors, mask1, range, two, descriptors, mask2, range, out, k.loc_matcher,
                            w::Ordered<1>{});
        EXPECT_EQ(out.size(), t.matches);
    }
}

TEST(HostSlam, BinaryLogWritesTheConfigurationImage) {
    const auto folder = std::filesystem::temp_directory_path() / ("wq_session_bin_" + std::to_string(::getpid()));
    // Clears leftovers first, so that the image found below was written by this run.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Session s;
    fq::SlamConfiguration c = base();
    c.logBinary = true;
    c.pathPrefix = folder.string() + "/";
    ASSERT_TRUE(s.slam.start(c));
    s.slam.stop();
    const auto path = folder / (std::to_string(s.slam.id()) + "_cfg.bin");
    ASSERT_TRUE(std::filesystem::exists(path));
    // The image has a fixed size, so a field added to it or removed from it shows up here.
    EXPECT_EQ(std::filesystem::file_size(path), 552u);
    // The same id that starts the file name is stored as the output index.
    EXPECT_EQ(Access::config(s.slam).output_index, s.slam.id());
    std::filesystem::remove_all(folder);
}

}  // namespace
