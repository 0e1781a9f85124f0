// The sensor handlers: IMU (forwarding, initialisation buffer, state reports, publication),
// odometry, lidar with its planar poses, ToF (queue, mesh input), colour, infrared and clouds.
#include "slam/loop/loop_run.h"
#include "slam/loop/pose_xy.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using loop_test::FakeFilter;
using loop_test::imu_at;
using loop_test::LoopBench;
using loop_test::set_localized;
using loop_test::tof_at;
using wq::test::SlamConsoleCapture;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// With the last no-turn time at 10.0, the sample 0.05 s later has its gyro set to zero and the one
// 0.15 s later keeps it. The session gets the measured gyro both times.
TEST(ImuHandler, NoTurnZeroingReachesTheInertialStateButNotTheSession) {
    LoopBench bench;
    std::vector<ImuData> seen;
    bench.callbacks.on_imu = [&](const ImuData& s) { seen.push_back(s); };
    auto run = bench.make_run();
    // Set by hand here; in a run the odometry handler sets it from a sample with a yaw rate of
    // zero.
    run->inertial.no_turn_time = 10.0;
    const Eigen::Vector3d gyro(0.1, 0.2, 0.3);
    for (double t : {10.05, 10.15}) run->on_imu(imu_at(t, gyro));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].gyro, gyro);
    EXPECT_EQ(run->inertial.last_imu.time, 10.15);
    EXPECT_EQ(bench.result.imu_buffer.front().gyro, Eigen::Vector3d::Zero());
    EXPECT_EQ(bench.result.imu_buffer.back().gyro, gyro);
}

// After 1.0 the recent samples are tried in the order given: 1.02 is newer and goes in, 1.01 is
// older than 1.02 and is refused, 1.03 goes in. The buffer's times therefore only rise.
TEST(ImuHandler, InitialisationBufferKeepsNewerSamplesUntilTheMapIsInitialised) {
    LoopBench bench;
    bench.loader->recent_imus = {imu_at(1.02), imu_at(1.01), imu_at(1.03)};
    auto run = bench.make_run();
    run->on_imu(imu_at(1.0));
    std::vector<double> times;
    for (const ImuData& s : bench.result.imu_buffer) times.push_back(s.time);
    EXPECT_EQ(times, (std::vector<double>{1.0, 1.02, 1.03}));
    run->on_imu(imu_at(1.01));  // older than the newest: only the queued 1.02/1.03 are tested, and refused
    EXPECT_EQ(bench.result.imu_buffer.size(), 3u);
    bench.result.map_initialized = 1;
    // Once the map is initialised the next sample empties the buffer and is not kept in it either.
    run->on_imu(imu_at(1.04));
    EXPECT_TRUE(bench.result.imu_buffer.empty());
    // Without IMU fusion the buffer and the recent samples are left alone.
    LoopBench off;
    off.config.enable_imu_fusion = false;
    off.make_run()->on_imu(imu_at(1.0));
    EXPECT_TRUE(off.result.imu_buffer.empty());
    // The loader is not even asked for its recent samples.
    EXPECT_EQ(off.loader->recent_calls, 0);
}

TEST(ImuHandler, InitialisationStatesReportedOnEverySampleLoggedOnChange) {
    LoopBench bench;
    bench.config.enable_imu_fusion = false;  // the inertial state starts initialised
    bench.config.app_robot = true;           // and the map too: nothing to log at first
    std::vector<std::pair<bool, bool>> states;
    bench.callbacks.on_init_state = [&](const bool& imu, const bool& map) { states.emplace_back(imu, map); };
    auto run = bench.make_run();
    // The capture starts after the construction, so only lines written by the four samples are
    // counted.
    SlamConsoleCapture log(fq::log::DEV);
    run->on_imu(imu_at(1.0));
    run->on_imu(imu_at(1.01));
    // Changes the map's state alone. The sample at 1.02 logs the change, and the one at 1.03 sees
    // the same pair again and logs nothing.
    bench.result.map_initialized = 0;
    run->on_imu(imu_at(1.02));
    run->on_imu(imu_at(1.03));
    const std::string text = log.text();
    EXPECT_EQ(count(text, "VISU init : "), 1);
    EXPECT_EQ(count(text, "VISU init : false, IMU init: true"), 1);
    // Each pair is (IMU, map), and there is one per sample whether or not anything changed.
    EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}, {true, false}, {true, false}}));
}

// An accelerometer bias fixed in the body, shown at rest as a reading 0.4 % over 1 g, must still
// come out once the device has tilted 90°, in a live session as in a replay. Each sample reaches
// the loop as a live loader hands it on: scaled by the last gain the loop gave the loader.
TEST(ImuHandler, RestAccelerometerExcessComesOutAfterATilt) {
    const Eigen::Vector3d up0(0, -1, 0), up1(1, 0, 0);  // gravity's direction in the body at rest, then tilted
    // At rest the reading is 1.004 along up0, which a bias and a scale of 1/1.004 explain equally
    // well. Only the tilt separates them: the reading becomes (1, −0.004, 0), and subtracting the
    // bias gives up1 exactly, while scaling leaves an error of about 0.004.
    const Eigen::Vector3d bias = 0.004 * up0;
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "replay");
        LoopBench bench;
        bench.config.live = live;
        auto run = bench.make_run();
        run->inertial.reset(100, 0.2, "", 1.0);
        // Plays the live loader's part: each sample is scaled by the latest gain the loop has set,
        // or by 1 while it has set none. A gain chosen by the loop thus acts on the samples that
        // follow.
        const auto feed = [&](double t, const Eigen::Vector3d& up) {
            const double gain = bench.loader->accel_gains.empty() ? 1.0 : bench.loader->accel_gains.back();
            run->on_imu(imu_at(t, Eigen::Vector3d::Zero(), gain * (up + bias)));
        };
        int i = 0;
        // Two seconds of rest at 5 ms steps, which the next check shows is enough for the
        // initialisation.
        for (; i < 400; ++i) feed(10.0 + 0.005 * i, up0);
        ASSERT_TRUE(run->inertial.imu_initialized);
        bench.result.map_initialized = 1;
        set_localized(bench.result, true);
        // Goes on from the same i, so the tilted samples follow at 12.000 to 12.020 without a gap
        // or a step back in time.
        for (const int end = i + 5; i < end; ++i) feed(10.0 + 0.005 * i, up1);
        // Joins the two halves of the correction: the sample as the inertial state keeps it, with
        // any gain in it, minus the bias stored in the result.
        const Eigen::Vector3d corrected = run->inertial.prev_imu.accel - Eigen::Vector3d(bench.result.accel_bias);
        // An excess left in, or removed in the wrong direction, would show as some 0.004, far over
        // this bound.
        EXPECT_LT((corrected - up1).norm(), 1e-9) << corrected.transpose();
    }
}

// The first sample is swallowed before the session sees it, with true as the answer and one error
// line. The second takes the normal path: forwarded, false returned, no further line.
TEST(ImuHandler, DisabledSensorDropsTheFirstSampleOnly) {
    LoopBench bench;
    bench.config.enable_imu_sensor = false;
    int forwarded = 0;
    bench.callbacks.on_imu = [&](const ImuData&) { ++forwarded; };
    auto run = bench.make_run();
    SlamConsoleCapture log(fq::log::ERROR);
    EXPECT_TRUE(run->on_imu(imu_at(1.0)));
    EXPECT_EQ(forwarded, 0);
    EXPECT_FALSE(run->on_imu(imu_at(1.01)));
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(count(log.text(), "SLAM: IMU sensors is disabled, should not receive IMU data"), 1);
}

// Without app_robot the localisation decides alone, even when the map is not initialised. With it,
// both initialisation flags must be set and the localisation does not count, as the last two rows
// show.
TEST(ImuHandler, PublicationRules) {
    struct Case {
        const char* name;
        bool app_robot;
        bool localized;
        bool map_initialized;
        bool published;
    };
    const std::vector<Case> cases = {
        {"localised", false, true, false, true},
        {"lost", false, false, true, false},
        {"robot, both initialised", true, false, true, true},
        {"robot, map not initialised", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        bench.config.enable_imu_fusion = false;  // imu_initialized from the start
        bench.config.app_robot = c.app_robot;
        auto run = bench.make_run();
        set_localized(bench.result, c.localized);
        bench.result.map_initialized = c.map_initialized;
        run->on_imu(imu_at(3.5));
        // −1 is the time of a pose nobody has stamped yet.
        EXPECT_EQ(bench.result.pose.time, -1.0);  // fusion off: the handler stops before the pose
        // Switched on after the construction, so the inertial state is still initialised from the
        // start and the handler now goes on to the pose.
        bench.config.enable_imu_fusion = true;
        run->on_imu(imu_at(3.6));
        // The pose takes the sample's time in the refused cases as well; the rules govern the
        // callback and not the update.
        EXPECT_EQ(bench.result.pose.time, 3.6);
        // At most one publication, from the sample at 3.6: the one at 3.5 ended before that step.
        EXPECT_EQ(bench.pose_origins(), c.published ? std::vector<w::OnPoseFrom>{w::FromIMU}
                                                    : std::vector<w::OnPoseFrom>{});
    }
}

TEST(ImuHandler, LostPoseTimeFromTheFilterWhenNeverLost) {
    LoopBench bench;
    auto filter = std::make_unique<FakeFilter>();
    // Ownership goes to the bench on the next line, so the raw pointer is taken first; it stays
    // good while the bench keeps the filter.
    FakeFilter* fake = filter.get();
    bench.filter = std::move(filter);
    // Off during the construction, on afterwards: the inertial state starts initialised without a
    // sequence of rest samples.
    bench.config.enable_imu_fusion = false;
    auto run = bench.make_run();
    bench.config.enable_imu_fusion = true;
    bench.result.map_initialized = 1;
    run->on_imu(imu_at(2.0));
    // The filter is asked for the state at the sample's own time.
    EXPECT_EQ(fake->asked, std::vector<double>{2.0});
    bench.config.never_lost = false;
    run->on_imu(imu_at(2.01));
    // Still the one question from the first sample: with never_lost off the filter is left alone.
    EXPECT_EQ(fake->asked.size(), 1u);
}

// The yaw rate is compared with zero exactly, so 1e-9 already counts as turning and leaves the
// time at −1. The localised streak governs publication separately: 0 and 5 publish, 3 does not.
TEST(OdometryHandler, NoTurnTimeAndPublication) {
    struct Case {
        double yaw_rate;
        int streak;
        double no_turn_time;
        bool published;
    };
    for (const Case& c : {Case{0.0, 0, 4.0, true}, Case{1e-9, 0, -1.0, true}, Case{0.0, 3, 4.0, false},
                          Case{0.0, 5, 4.0, true}}) {
        LoopBench bench;
        bench.config.enable_odo_fusion = true;
        int forwarded = 0;
        bench.callbacks.on_odometry = [&](const OdoData&) { ++forwarded; };
        auto run = bench.make_run();
        // Written straight into the state in place of a series of localised frames.
        run->inertial.localized_streak = c.streak;
        bench.result.pose.time = 3.9;
        OdoData o;
        o.time = 4.0;
        o.yaw_rate = c.yaw_rate;
        run->on_odometry(o);
        EXPECT_EQ(forwarded, 1);
        EXPECT_EQ(run->inertial.no_turn_time, c.no_turn_time) << c.yaw_rate;
        EXPECT_EQ(bench.pose_origins().size(), c.published ? 1u : 0u) << c.streak;
    }
    // Without odometry fusion only the session sees the sample.
    LoopBench bench;
    auto run = bench.make_run();
    OdoData o;
    o.time = 4.0;
    run->on_odometry(o);
    // The no-turn time stays at −1 although the yaw rate was zero: without fusion the sample never
    // reaches the inertial state.
    EXPECT_EQ(run->inertial.no_turn_time, -1.0);
}

// The planar pose written out from the 3-D one: a body point (x, 0, z) has planar coordinates
// (z, −x) in both frames.
TEST(PlanarPoses, AgreeWithThe3dTransformOnTheGroundPlane) {
    // Includes turns beyond 90° both ways, where a swapped sign or a lost quadrant shows up.
    for (double yaw : {0.0, 0.4, -2.0, 3.0}) {
        fq::Transform_<double> T;
        T.R = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix();
        // The height −0.2 has no place in the planar pose; z = −3 and x = 1.5 become (−3, −1.5).
        T.t = Eigen::Vector3d(1.5, -0.2, -3.0);
        const fq::PoseXY P = fq::pr::to_pose_xy(T);
        EXPECT_EQ(P.further, 0.0);
        for (const Eigen::Vector3d& body : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(-2, 0, 5)}) {
            const Eigen::Vector3d world = T.R * body + T.t;
            const Eigen::Vector2d planar = P.R * Eigen::Vector2d(body.z(), -body.x()) + P.t;
            // Both ways to the same point may differ by rounding only.
            EXPECT_LT((planar - Eigen::Vector2d(world.z(), -world.x())).norm(), 1e-12) << yaw;
        }
        // Composition through a mount equals the planar pose of the composed 3-D transforms.
        const fq::PoseXY mount = fq::PoseXY::from_yaw(0.3, 0.5, -0.1);
        fq::Transform_<double> mount3d;
        // A turn by +0.3 in the planar (z, −x) frame is a turn by −0.3 about y.
        mount3d.R = Eigen::AngleAxisd(-0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
        mount3d.t = Eigen::Vector3d(0.1, 0, 0.5);  // planar (z, −x) = (0.5, −0.1)
        const fq::PoseXY composed = fq::local_to_common_frame(P, mount);
        // The mount acts first and the body's pose second, the same order as in the planar
        // composition.
        const fq::PoseXY expected = fq::pr::to_pose_xy(T * mount3d);
        EXPECT_LT((composed.R - expected.R).norm(), 1e-12);
        EXPECT_LT((composed.t - expected.t).norm(), 1e-12);
    }
}

TEST(LidarHandler, MatchesTheScanWithTheHistory) {
    LoopBench bench;
    bench.config.lidar_in_imu_frame_yaw = 0.25;
    bench.config.lidar_in_imu_frame_x = 0.3;
    bench.config.lidar_in_imu_frame_y = -0.1;
    std::vector<LidarData> forwarded;
    bench.callbacks.on_lidar = [&](const LidarData& l) { forwarded.push_back(l); };
    auto run = bench.make_run();
    // The height of 0.3 must drop out: only x, z and the yaw count for a scan.
    const auto posed = [](double t, double x, double z, double yaw) {
        w::PoseT p;
        p.time = t;
        p.t = Eigen::Vector3d(x, 0.3, z);
        p.R = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix();
        return p;
    };
    // The scan at 5.03 lies between the poses at 5.0 and 5.2. The one at 4.9 is older than needed
    // and should be gone from the history afterwards.
    run->state.pose_history = {posed(4.9, 0, 0, 0), posed(5.0, 1, 2, 0.5), posed(5.2, 2, 3, 1.0)};
    LidarData scan;
    // words[3] holds the time that is matched with the history. words[7], the values and the
    // floats only have to come through unchanged.
    scan.words[3] = 5.03;
    scan.words[7] = 42.0;
    scan.values[0] = {1.0, 2.0};
    scan.floats = {1.5f, 2.5f};
    // A scan that finds its poses must write nothing to standard error.
    testing::internal::CaptureStderr();
    run->on_lidar(scan);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(forwarded.size(), 1u);
    const LidarData& out = forwarded[0];
    // The mount in the body's planar frame, written out: rotation by 0.25, then (0.3, −0.1).
    const auto expected = [](double x, double z, double yaw) {
        // A turn by yaw about y is a turn by −yaw in (z, −x) coordinates. For x = 1, z = 2, yaw =
        // 0.5 the mount (0.3, −0.1) turns into (0.215, −0.232), which gives the position (2.215,
        // −1.232) and the heading −0.25.
        const double c = std::cos(yaw), s = std::sin(yaw);
        Eigen::Matrix2d R;
        R << c, s, -s, c;  // the body's planar rotation, (z, −x) coordinates
        const Eigen::Vector2d t(z, -x);
        const Eigen::Vector2d position = R * Eigen::Vector2d(0.3, -0.1) + t;
        // remainder brings the heading into −π to π, the form in which it is compared.
        return Eigen::Vector3d(position.x(), position.y(), std::remainder(-yaw + 0.25, 2 * M_PI));
    };
    // The first three words come from the pose before the scan and words 4 to 6 from the pose
    // after it, so a reader can interpolate between them.
    EXPECT_LT((Eigen::Vector3d(out.words[0], out.words[1], out.words[2]) - expected(1, 2, 0.5)).norm(), 1e-12);
    EXPECT_LT((Eigen::Vector3d(out.words[4], out.words[5], out.words[6]) - expected(2, 3, 1.0)).norm(), 1e-12);
    EXPECT_EQ(out.words[3], 5.03);
    EXPECT_EQ(out.words[7], 42.0);
    EXPECT_EQ(out.values[0], (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(out.floats[1], 2.5f);
    // The pose just before the scan is kept, as a later scan in the same interval still needs it.
    ASSERT_EQ(run->state.pose_history.size(), 2u);
    EXPECT_EQ(run->state.pose_history.front().time, 5.0);

    // Too far from the previous pose, before the history and after it: a line on standard error,
    // nothing forwarded, the history unchanged.
    run->state.pose_history = {posed(4.8, 0, 0, 0), posed(5.2, 1, 1, 0)};
    for (double t : {5.03, 4.0, 6.0}) {
        scan.words[3] = t;
        testing::internal::CaptureStderr();
        run->on_lidar(scan);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind from position 0 tests that the text starts with this line's beginning.
        EXPECT_EQ(err.rfind("WARNING LIDAR history-size 2 history-range: 4.8 -> 5.2 first-time: ", 0), 0u) << err;
        // The time reported is that of the first pose after the scan: 5.2 for 5.03, 4.8 for 4.0,
        // and −1 for 6.0, which has none after it.
        EXPECT_NE(err.find(t == 6.0 ? " found: -1\n" : (t == 4.0 ? " found: 4.8\n" : " found: 5.2\n")),
                  std::string::npos)
            << err;
    }
    // Still the one good scan from the first half.
    EXPECT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(run->state.pose_history.size(), 2u);
}

TEST(ToFHandler, QueueForThePlaneWorkerOnlyWhenLocalisedAndListened) {
    LoopBench bench;
    bench.config.enable_plan_tof = true;
    int forwarded = 0;
    bench.callbacks.on_tof = [&](const std::shared_ptr<w::Frame>&) { ++forwarded; };
    auto run = bench.make_run();
    run->on_tof(tof_at(1.0));  // lost: nothing queued, no worker
    EXPECT_TRUE(run->inertial.plane_queue.empty());
    EXPECT_FALSE(run->inertial.plane_worker_running());
    // The run sees a callback replaced after its construction, so listening can end in the middle
    // of a run.
    bench.callbacks.on_tof_planes = nullptr;
    set_localized(bench.result, true);
    run->on_tof(tof_at(1.1));  // nobody listens for ToF planes
    EXPECT_TRUE(run->inertial.plane_queue.empty());
    EXPECT_FALSE(run->inertial.plane_worker_running());
    // Forwarding does not depend on the plane worker: both refused frames reached the session.
    EXPECT_EQ(forwarded, 2);
    // A restart request is carried by the item queued with it, then becomes the switch.
    bench.callbacks.on_tof_planes = [](const w::PlaneMap&, bool) {};
    bench.config.enable_plan_tof = false;
    // With detection switched off, the request alone must get this frame queued and leave
    // detection on for those that follow.
    bench.requests.tof_plane_restart = true;
    run->on_tof(tof_at(1.2));
    EXPECT_TRUE(bench.config.enable_plan_tof);
    // The restart is spent with that one item; left set, it would restart the planes at each
    // frame.
    EXPECT_FALSE(bench.config.restart_plan_tof);
    EXPECT_TRUE(run->inertial.plane_worker_running());
    run->finish();
    EXPECT_FALSE(run->inertial.plane_worker_running());
}

// With a filter its confidence decides, strictly over 30, and its pose is pushed. Without one it
// takes more than 30 inliers, a fixed limit apart from the configured 20, and a low byte of
// loc_status that is not zero: 0x100 fails in spite of 200 inliers.
TEST(ToFHandler, MeshInputWithAndWithoutFilter) {
    struct Case {
        const char* name;
        bool with_filter;
        double confidence;
        std::uint16_t loc_status;
        std::uint64_t inliers;
        bool pushed;
    };
    const std::vector<Case> cases = {
        {"filter confidence 30 is not enough", true, 30.0, 1, 200, false},
        {"filter confidence 30.5", true, 30.5, 1, 200, true},
        {"no filter, 31 inliers", false, 0, 1, 31, true},
        {"no filter, 30 inliers", false, 0, 1, 30, false},
        {"no filter, status byte 0", false, 0, 0x100, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopBench bench;
        bench.config.min_inlier_to_be_localized = 20;
        bench.config.enable_imu_fusion = false;
        if (c.with_filter) {
            auto filter = std::make_unique<FakeFilter>();
            filter->confidence = c.confidence;
            // Differs from the result's pose set below, so the pushed pose tells which of the two
            // was used.
            filter->pose.t = Eigen::Vector3d(7, 7, 7);
            bench.filter = std::move(filter);
        }
        auto run = bench.make_run();
        bench.result.nb_inliers = c.inliers;
        bench.result.loc_status = c.loc_status;
        bench.result.pose.t = Eigen::Vector3d(1, 1, 1);
        run->on_tof(tof_at(2.0));
        // An assertion, because the element read below exists only when the count is right.
        ASSERT_EQ(bench.mapping.tof_pushed.size(), c.pushed ? 1u : 0u);
        if (c.pushed) {
            EXPECT_EQ(bench.mapping.tof_pushed[0].second.t,
                      c.with_filter ? Eigen::Vector3d(7, 7, 7) : Eigen::Vector3d(1, 1, 1));
        }
    }
    // The fisheyes feed the mesh instead: nothing pushed.
    LoopBench bench;
    bench.config.enable_imu_fusion = false;
    bench.config.surface_use_fisheyes = true;
    auto run = bench.make_run();
    set_localized(bench.result, true);
    run->on_tof(tof_at(2.0));
    EXPECT_TRUE(bench.mapping.tof_pushed.empty());
}

// With a filter the confidence must be over 30, as for the mesh. Without one the localised result
// is enough, as long as texturing is on.
TEST(ColourHandler, TexturingInputFollowsTheFilterConfidence) {
    struct Case {
        bool with_filter;
        double confidence;
        bool texturing;
        bool pushed;
    };
    for (const Case& c : {Case{true, 30.0, true, false}, Case{true, 30.5, true, true}, Case{false, 0, true, true},
                          Case{false, 0, false, false}}) {
        LoopBench bench;
        bench.config.enable_imu_fusion = false;
        bench.config.surface_enable_reconstruction = true;
        bench.config.surface_enable_texturing = c.texturing;
        bench.config.surface_use_fisheyes_texturing = false;
        std::vector<double> filter_times;
        if (c.with_filter) {
            auto filter = std::make_unique<FakeFilter>();
            filter->confidence = c.confidence;
            bench.filter = std::move(filter);
        }
        int forwarded = 0;
        bench.callbacks.on_rgb = [&](const std::shared_ptr<FqSlamRGB>&) { ++forwarded; };
        auto run = bench.make_run();
        set_localized(bench.result, true);
        auto image = std::make_shared<FqSlamRGB>();
        // In microseconds: 2,500,000 is the 2.5 s at which the filter is asked below.
        image->host_time_us = 2'500'000;
        run->on_rgb(image);
        // The session gets the image in each case, whether or not the mapping takes it.
        EXPECT_EQ(forwarded, 1);
        ASSERT_EQ(bench.mapping.rgb_pushed.size(), c.pushed ? 1u : 0u) << c.confidence;
        // The filter is asked in the refused case too, since its answer is what refuses the image.
        if (c.with_filter) {
            EXPECT_EQ(static_cast<FakeFilter*>(bench.filter.get())->asked, std::vector<double>{2.5});
        }
    }
}

TEST(OtherHandlers, InfraredAndCloudReachTheirCallbacks) {
    LoopBench bench;
    int ir = 0, cloud = 0;
    auto run = bench.make_run();
    // The callback is still null at this point, so the handler has to test it before the call.
    run->on_ir(tof_at(1.0));  // no target: nothing happens
    bench.callbacks.on_ir = [&](const std::shared_ptr<w::Frame>&) { ++ir; };
    bench.callbacks.on_cloud = [&](const std::shared_ptr<w::Frame>&) { ++cloud; };
    run->on_ir(tof_at(1.0));
    run->on_cloud(tof_at(1.0));
    run->on_cloud(tof_at(1.1));
    // One and not two: the infrared frame sent before the callback was set is not delivered later.
    EXPECT_EQ(ir, 1);
    EXPECT_EQ(cloud, 2);
    bench.stop = true;
    // With the stop flag set the handler answers true for an ordinary cloud.
    EXPECT_TRUE(run->on_cloud(tof_at(1.2)));
}

}  // namespace
