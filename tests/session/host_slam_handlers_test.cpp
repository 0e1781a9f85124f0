/*
 * Drives the callbacks of a host session by hand and checks what reaches the application. No test
 * here starts the session: each one registers application callbacks, builds an engine result,
 * feature list, plane map or filter state, and passes it in through the access struct or the
 * callback set. The checks then follow directly, because delivery takes place within the call.
 * Some settings are read from the engine configuration at the call, while the ToF plane switches
 * take effect only after a further result has been output, so the order of calls matters in those
 * tests.
 */
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/features/detectors/apriltag/tag.h"
#include "slam/planes/planar_surface.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using Access = fq::HostSlamTestAccess;

// The device is declared before the session because the session is constructed from it; members
// are destroyed in reverse order, so the device also outlives the session.
struct Handlers : testing::Test {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};
    Config& config() { return Access::config(slam); }
    w::SlamCallBack& set() { return Access::callbacks(slam); }

    // A result with n local-map inliers and m extra inliers at time t.
    static ResultLoc result(std::uint64_t n, std::uint32_t m, double t = 3.5) {
        // The vectors have distinct components, so a handler that swaps two axes, or linear with
        // angular velocity, gives a wrong value. Everything not set here keeps its default.
        ResultLoc r;
        r.nb_inliers = n;
        r.more_result.nb_inliers = m;
        r.pose.time = t;
        r.pose.t = Eigen::Vector3d(1, 2, 3);
        r.velocity = Eigen::Vector3d(0.1, 0.2, 0.3);
        r.angular_velocity = Eigen::Vector3d(-1, -2, -3);
        return r;
    }
    // Passes the result by pointer, as the engine output carries it; the pointer is valid only for
    // this call, so a handler has to copy what it delivers.
    void output(const ResultLoc& r) {
        w::ProxyOutput out;
        out.status = "Localized";
        out.result = &r;
        Access::output(slam, out);
    }
};

// Where a SLAM pose goes: the FromStereo entry always, onPose only without a fusion filter.
TEST_F(Handlers, SlamPoseRouting) {
    config().min_inlier_to_be_localized = 10;
    for (bool fused : {false, true}) {
        for (bool stereo_entry : {false, true}) {
            // A new session for each of the four combinations, since a callback registered in one
            // round would otherwise still be there in the next.
            fq::HostSlam session(device);
            Access::config(session).min_inlier_to_be_localized = 10;
            Access::configuration(session).useFusionFilter = fused;
            int on_pose = 0, from_stereo = 0;
            std::shared_ptr<fq::Pose> seen;
            session.onPose([&](std::shared_ptr<fq::Pose> p) {
                ++on_pose;
                seen = p;
            });
            // Registered in addition to the plain onPose callback, not instead of it: without
            // fusion both counters reach 1 from a single result.
            if (stereo_entry)
                session.onPose([&](std::shared_ptr<fq::Pose> p) {
                    ++from_stereo;
                    seen = p;
                }, fq::Pose::FromStereo);
            const ResultLoc r = result(50, 7);
            w::ProxyOutput out;
            out.result = &r;
            Access::output(session, out);
            EXPECT_EQ(on_pose, fused ? 0 : 1) << fused << stereo_entry;
            EXPECT_EQ(from_stereo, stereo_entry ? 1 : 0) << fused << stereo_entry;
            // With fusion on and no FromStereo entry, neither callback runs and there is no pose
            // to check.
            if (!seen) continue;
            EXPECT_EQ(seen->source, fq::Pose::FromStereo);
            EXPECT_EQ(seen->timestamp, 3.5);
            EXPECT_EQ(seen->translation[1], 2.0);
            EXPECT_EQ(seen->inlier_count, 50);
            EXPECT_EQ(seen->extra_inlier_count, 7);
            EXPECT_EQ(seen->confidence, 37);  // 50 + 7 − 20
            EXPECT_EQ(seen->tracking_state, 1);
            EXPECT_TRUE(seen->localized);
            EXPECT_EQ(seen->linear_velocity[2], 0.3);
            EXPECT_EQ(seen->angular_velocity[0], -1.0);
            EXPECT_EQ(seen->linear_acceleration[0], 0.0);
        }
    }
}

// Confidence is inliers plus extra inliers minus 20, held within 0 to 100, and the tracking state
// is 1 once it is above 0. So 11 + 5 gives -4 and is raised to 0, 21 + 0 gives 1, and 200 + 0
// gives 180 and is cut to 100.
TEST_F(Handlers, ConfidenceGivesTheTrackingState) {
    config().min_inlier_to_be_localized = 10;
    Access::configuration(slam).useFusionFilter = false;
    std::vector<std::pair<int, int>> seen;
    slam.onPose([&](std::shared_ptr<fq::Pose> p) { seen.emplace_back(p->confidence, p->tracking_state); });
    for (auto [n, m] : {std::pair<std::uint64_t, std::uint32_t>{10, 30}, {11, 5}, {21, 0}, {200, 0}}) output(result(n, m));
    // 10 inliers do not exceed the minimum: confidence 0 whatever the extra points.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {1, 1}, {100, 1}}));
}

// Ids and poses are parallel lists, so the second pose belongs to keyframe 9. The points list
// stays empty for this result.
TEST_F(Handlers, LocInfoCarriesTheLocalKeyframes) {
    std::shared_ptr<fq::LocInfo> info;
    slam.onLocInfo([&](std::shared_ptr<fq::LocInfo> i) { info = i; });
    ResultLoc r = result(50, 0);
    r.local_keyframes = {4, 9};
    w::PoseT p;
    p.t = Eigen::Vector3d(5, 6, 7);
    r.local_keyframe_poses = {w::PoseT(), p};
    output(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->keyframe_ids, (std::vector<std::uint64_t>{4, 9}));
    ASSERT_EQ(info->keyframe_poses.size(), 2u);
    EXPECT_EQ(info->keyframe_poses[1].translation[2], 7.0);
    EXPECT_TRUE(info->points.empty());
}

// The second argument of on_features lists where each camera's points start in the common list; a
// camera ends where the next one starts, and the last ends with the list. Without starts the
// points cannot be assigned, and the application gets a set with id -1, time -1 and no cameras.
TEST_F(Handlers, FeaturesPerCamera) {
    std::shared_ptr<fq::Detections> seen;
    slam.onFeatures([&](std::shared_ptr<fq::Detections> d) { seen = d; });
    w::Points2f points;
    w::Descriptors descriptors;
    for (int i = 0; i < 6; ++i) {
        points.emplace_back(float(i), float(10 * i));
        w::DescriptorFACD d;
        // Even components become i + 0.9 and odd ones i - 0.9, which tells truncation from
        // rounding: point 4 gives 4.9 and 3.1, point 0 gives -0.9. The last two components are
        // then overwritten with values that an integer cannot hold.
        for (std::size_t v = 0; v < 16; ++v) d.values[v] = float(i) + 0.9f * (v % 2 == 0 ? 1.0f : -1.0f);
        d.values[15] = std::nanf("");
        d.values[14] = 1e9f;
        descriptors.push_back(d);
    }
    set().on_features(points, {}, descriptors, 5);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, -1);
    EXPECT_TRUE(seen->detections.empty());
    EXPECT_EQ(seen->time, -1.0);

    set().on_features(points, {0, 4}, descriptors, 5);
    // With starts 0 and 4, six points split into 4 and 2, so the second camera's first point is
    // number 4, at (4, 40).
    ASSERT_EQ(seen->detections.size(), 2u);
    EXPECT_EQ(seen->id, 5);
    EXPECT_EQ(seen->detections[0].points.size(), 4u);
    EXPECT_EQ(seen->detections[1].points.size(), 2u);
    EXPECT_EQ(seen->detections[1].points[0][1], 40.0f);
    EXPECT_EQ(seen->detections[1].descriptors[0][0], 4);   // 4.9 truncated
    EXPECT_EQ(seen->detections[1].descriptors[0][1], 3);   // 3.1 truncated
    EXPECT_EQ(seen->detections[0].descriptors[0][1], 0);   // -0.9 truncated toward zero
    EXPECT_EQ(seen->detections[1].descriptors[0][15], 0);  // NaN
    // A value too large for the integer type is held at its upper limit instead of wrapping round.
    EXPECT_EQ(seen->detections[1].descriptors[0][14], 32767);

    set().on_features(points, {0, 2, 3}, descriptors, 6);
    // Starts 0, 2 and 3 over six points give the ranges 0 to 2, 2 to 3 and 3 to 6.
    ASSERT_EQ(seen->detections.size(), 3u);
    EXPECT_EQ(seen->detections[0].points.size(), 2u);
    EXPECT_EQ(seen->detections[1].points.size(), 1u);
    EXPECT_EQ(seen->detections[2].points.size(), 3u);
    // Starts beyond the points give empty cameras, never a read past the lists.
    set().on_features(points, {0, 9, 2}, descriptors, 7);
    // The start 9 is cut to the six points there are, so the first camera takes them all; the
    // second would run from there back to 2 and is therefore empty.
    EXPECT_EQ(seen->detections[0].points.size(), 6u);
    EXPECT_EQ(seen->detections[1].points.size(), 0u);
}

// Matches are found through two levels of index: an inlier range selects a camera's entries in
// matched_p3ds, i3ds and i2ds, and i2ds then points into p2ds. A result without camera ranges
// still delivers its id, taken from link_seq, and its time.
TEST_F(Handlers, PointMatchesPerCamera) {
    std::shared_ptr<fq::PointMatches> seen;
    slam.onPointMatches([&](std::shared_ptr<fq::PointMatches> m) { seen = m; });
    ResultLoc r = result(3, 0, 7.25);
    r.link_seq = 99;
    set().on_result(r);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->matches.empty());
    EXPECT_EQ(seen->id, 99u);
    EXPECT_EQ(seen->timestamp, 7.25);

    for (int i = 0; i < 5; ++i) r.p2ds.emplace_back(float(i), float(i) + 0.5f);
    r.ranges = {w::Range(0, 0, 0, 3), w::Range(0, 1, 3, 5)};
    r.matched_p3ds = {Eigen::Vector3f(1, 1, 1), Eigen::Vector3f(2, 2, 2), Eigen::Vector3f(3, 3, 3)};
    r.i3ds = {10, 20, 30};
    // Deliberately out of order, so that using the match's position in place of its i2ds value
    // would give the wrong image point.
    r.i2ds = {4, 1, 3};
    r.inlier_ranges = {w::Range(0, 0, 0, 1), w::Range(0, 1, 1, 3)};
    set().on_result(r);
    ASSERT_EQ(seen->matches.size(), 2u);
    ASSERT_EQ(seen->matches[0].size(), 1u);
    // Camera 0 owns entry 0 only: i2ds[0] is 4, which leads to the image point (4, 4.5), and
    // i3ds[0] is the id 10.
    EXPECT_EQ(seen->matches[0][0].p3d[0], 1.0);
    EXPECT_EQ(seen->matches[0][0].p2d[0], 4.0f);
    EXPECT_EQ(seen->matches[0][0].id, 10u);
    ASSERT_EQ(seen->matches[1].size(), 2u);
    // Camera 1 owns entries 1 and 2; the second has i2ds[2] = 3, hence the image point (3, 3.5)
    // and the id 30.
    EXPECT_EQ(seen->matches[1][1].p2d[1], 3.5f);
    EXPECT_EQ(seen->matches[1][1].id, 30u);

    // A camera without points and without an inlier range of its own still gets an entry, so the
    // index in matches remains the camera number.
    r.ranges.push_back(w::Range(0, 2, 5, 5));
    set().on_result(r);
    EXPECT_EQ(seen->matches.size(), 3u);
    EXPECT_TRUE(seen->matches[2].empty());
}

// One call per observed tag, with the family name taken from the key of the tag map. Tag b is
// never marked observed and must not be delivered.
TEST_F(Handlers, TagsCarryTheirFamily) {
    std::vector<fq::AprilTag> seen;
    slam.onAprilTag([&](const fq::AprilTag& t) { seen.push_back(t); });
    ResultLoc r = result(30, 0);
    Tag a(3, 0.16), b(4, 0.2), c(5, 0.1);
    a.observed = true;
    a.square.pose.t = Eigen::Vector3d(1, 0, 0);
    a.square.pose.R = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    c.observed = true;
    r.objects.tags["41h12"] = {a, b};
    r.objects.tags["36h11"] = {c};
    output(r);
    // The order is that of the family names, not of insertion: 36h11 comes first although it was
    // added last.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "36h11");
    EXPECT_EQ(seen[0].id, 5);
    EXPECT_EQ(seen[1].text, "41h12");
    EXPECT_EQ(seen[1].name(), "3-41h12");
    EXPECT_EQ(seen[1].value, 0.16);
    EXPECT_EQ(seen[1].pose.translation[0], 1.0);
    // The sign tells the layout: element (0, 1) of a turn by 0.5 about z is -sin(0.5), about
    // -0.479, while a column-major copy would have the positive value here.
    EXPECT_NEAR(seen[1].pose.rotation[1], -std::sin(0.5), 1e-12);  // row-major (0, 1)
}

// Both plane callbacks receive a complete list per call. The stereo handler follows the
// configuration at once, whereas the ToF handler uses switches published by the last output.
TEST_F(Handlers, PlanesReverseTheDistanceSignAndSkipEmptyMaps) {
    std::vector<std::shared_ptr<const std::vector<fq::Plane>>> stereo, tof;
    slam.onStereoPlanes([&](auto p) { stereo.push_back(p); });
    slam.onTofPlanes([&](auto p) { tof.push_back(p); });
    w::PlaneMap planes;
    w::PlanarSurface s;
    // The point lies on the plane: 1 * -1.25 + 1.25 = 0. The application's distance has the
    // opposite sign and is therefore expected as -1.25.
    s.plan.reset(Eigen::Vector4d(0, 1, 0, 1.25), Eigen::Vector3d(0, -1.25, 2));
    s.border = {Eigen::Vector3d(1, -1.25, 0), Eigen::Vector3d(0, -1.25, 1)};
    planes[12] = s;
    planes[3] = s;
    // What a start with the default start-up configuration transfers (the engine's own default
    // has instant planes on).
    config().surface_enable_planes = false;
    config().surface_enable_instant_planes = false;
    config().enable_plan_stereo = false;
    set().on_stereo_planes(planes, false);
    EXPECT_TRUE(stereo.empty());  // detector off
    config().enable_plan_stereo = true;
    set().on_stereo_planes({}, false);
    EXPECT_TRUE(stereo.empty());  // an empty map calls nothing
    set().on_stereo_planes(planes, false);
    ASSERT_EQ(stereo.size(), 1u);
    ASSERT_EQ(stereo[0]->size(), 2u);
    // Plane 12 was inserted first, yet 3 comes first: the order is that of the numeric keys, as
    // the id strings would sort "12" before "3".
    EXPECT_EQ((*stereo[0])[0].id, "3");
    EXPECT_EQ((*stereo[0])[1].id, "12");
    EXPECT_EQ((*stereo[0])[0].distance, -1.25);
    EXPECT_EQ((*stereo[0])[0].origin[2], 2.0);
    EXPECT_EQ((*stereo[0])[0].points.size(), 2u);
    // The ToF plane thread sees the switches as the last processed frame set left them.
    config().enable_plan_tof = true;
    config().surface_enable_instant_planes = true;  // planes come from the surface pipeline then
    // The result has no inliers; it is output only so that the session publishes the switches just
    // changed.
    output(result(0, 0));
    set().on_tof_planes(planes, true);
    EXPECT_TRUE(tof.empty());
    config().surface_enable_instant_planes = false;
    set().on_tof_planes(planes, true);
    EXPECT_TRUE(tof.empty());  // not yet published
    output(result(0, 0));
    set().on_tof_planes(planes, true);
    EXPECT_EQ(tof.size(), 1u);
    // Switching the detector off needs an output as well before it takes effect; the count then
    // stays at 1.
    config().enable_plan_tof = false;
    output(result(0, 0));
    set().on_tof_planes(planes, true);
    EXPECT_EQ(tof.size(), 1u);
}

// Each vector has its own values, so a mix-up shows: speed becomes linear velocity, linAcc linear
// acceleration, gyro angular velocity and angAcc angular acceleration. One state reaches both the
// plain callback and the one registered for its source.
TEST_F(Handlers, FusionResultVectorsInOrder) {
    std::shared_ptr<fq::Pose> on_pose, from_gyro;
    slam.onPose([&](std::shared_ptr<fq::Pose> p) { on_pose = p; });
    slam.onPose([&](std::shared_ptr<fq::Pose> p) { from_gyro = p; }, fq::Pose::FromGyroFilter);
    w::Filter::OutputState s;
    s.pose.time = 4.0;
    s.speed = Eigen::Vector3d(1, 2, 3);
    s.linAcc = Eigen::Vector3d(4, 5, 6);
    s.gyro = Eigen::Vector3d(7, 8, 9);
    s.angAcc = Eigen::Vector3d(10, 11, 12);
    s.confidence = 42.7;
    s.poseFrom = w::FromGyroFilter;
    Access::filter_state(slam, s);
    ASSERT_TRUE(on_pose);
    ASSERT_TRUE(from_gyro);
    EXPECT_EQ(on_pose->source, fq::Pose::FromGyroFilter);
    // Truncated, not rounded: 42.7 becomes 42.
    EXPECT_EQ(on_pose->confidence, 42);
    EXPECT_EQ(on_pose->tracking_state, 1);
    EXPECT_EQ(on_pose->linear_velocity[0], 1.0);
    EXPECT_EQ(on_pose->linear_acceleration[1], 5.0);
    EXPECT_EQ(on_pose->angular_velocity[2], 9.0);
    EXPECT_EQ(on_pose->angular_acceleration[0], 10.0);
    // A negative confidence must turn the tracking state to 0; the pose is still delivered.
    s.confidence = -1;
    Access::filter_state(slam, s);
    EXPECT_EQ(on_pose->tracking_state, 0);
}

// The loop tests' coordinator with a loop-closure count of the test's choosing.
struct CountingCoordinator : loop_test::FakeMapping {
    std::uint64_t loop_closures_adopted() const override { return adopted; }
    std::uint64_t adopted = 0;
};

// The session's count follows its coordinator's from frame to frame, and goes on from where it
// was when the front end brings another coordinator (which counts from 0).
TEST_F(Handlers, LoopClosuresAreSummedOverTheCoordinators) {
    CountingCoordinator first, second;
    auto front_end = std::make_unique<loop_test::ScriptedAlgo>();
    // Kept because the session takes over ownership in the next step; the raw pointer stays valid
    // until the session's front end is reset at the end.
    loop_test::ScriptedAlgo* fe = front_end.get();
    Access::algo(slam) = std::move(front_end);
    fe->mapping = &first;
    const ResultLoc r = result(50, 0);
    output(r);
    EXPECT_EQ(slam.loopClosureCount(), 0u);
    first.adopted = 2;
    output(r);
    EXPECT_EQ(slam.loopClosureCount(), 2u);
    // The coordinator reports a running total, so an unchanged 2 must add nothing.
    output(r);
    EXPECT_EQ(slam.loopClosureCount(), 2u) << "each adoption counts once";
    fe->mapping = &second;
    // The new coordinator's 1 is below the previous 2, yet it counts in full: 2 + 1 = 3.
    second.adopted = 1;
    output(r);
    EXPECT_EQ(slam.loopClosureCount(), 3u);
    // Without a coordinator the sum is kept, not cleared.
    fe->mapping = nullptr;
    output(r);
    EXPECT_EQ(slam.loopClosureCount(), 3u);
    // The same count has to be available through the base interface.
    fq::SlamAlgo& base = slam;
    EXPECT_EQ(base.loopClosureCount(), 3u);
    Access::algo(slam).reset();
}

// The value of the localised-on-reference holder: the ratio n / m (0 unless n exceeds the
// minimum), or with the confidence form m − 20 within [0, 100]; the shared-map holder gets the
// ratio only for the reference map.
TEST_F(Handlers, ReferenceLocalisation) {
    config().min_inlier_to_be_localized = 20;
    Access::reference_map_id(slam) = {7, 8};
    std::vector<float> reference, shared;
    Access::reference_holder(slam) = [&](float v) { reference.push_back(v); };
    Access::shared_map_localisation_holder(slam) = [&](float v) { shared.push_back(v); };
    struct Case {
        int n, m;
        bool confidence_form;
        std::array<std::uint64_t, 2> map;
        float expected;
        std::vector<float> shared;
    };
    // In order: 30 / 60 is 0.5; 20 does not exceed the minimum of 20; 60 - 20 is 40 while the
    // shared holder still gets 0.5; 150 - 20 is cut to 100, and the other map id keeps the shared
    // holder silent; 10 - 20 is raised to 0, and a map id differing only in its first half does
    // not match either; 0 of 0 gives 0 without a division.
    const Case cases[] = {
        {30, 60, false, {7, 8}, 0.5f, {0.5f}},
        {20, 60, false, {7, 8}, 0.0f, {0.0f}},
        {30, 60, true, {7, 8}, 40.0f, {0.5f}},
        {30, 150, true, {7, 9}, 100.0f, {}},
        {25, 10, true, {0, 8}, 0.0f, {}},
        {0, 0, false, {7, 8}, 0.0f, {0.0f}},
    };
    for (const Case& c : cases) {
        reference.clear();
        shared.clear();
        // This switch selects the form of the reference value; it leaves the value for the
        // shared-map holder a ratio.
        config().cslam_reset_map = c.confidence_form;
        set().on_loc_info(1.0, c.n, c.m, c.map);
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_FLOAT_EQ(reference[0], c.expected) << c.n << "/" << c.m;
        EXPECT_EQ(shared, c.shared) << c.n << "/" << c.m;
    }
}

}  // namespace

namespace {

// Relies on the header being there. For a file that is missing or empty the unsigned result wraps
// to a huge number, so a comparison with a small row count fails.
std::size_t rows_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n - 1;  // less the header
}

}  // namespace

// The handlers write the session logs: one IMU and one frames row per sample and set, one SLAM
// information row per result, SLAM pose rows from the third result, one filter row per state.
TEST_F(Handlers, HandlersFeedTheSessionLogs) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("wq_handler_logs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The trailing slash matters, as the argument is a prefix for the file names; the session id
    // and .txt follow each stem.
    Access::create_log_file(slam, folder.string() + "/");
    const auto file = [&](const std::string& stem) { return folder / (stem + std::to_string(slam.id()) + ".txt"); };
    for (int k = 0; k < 4; ++k) {
        ImuData imu;
        imu.time = 1.0 + 0.01 * k;
        set().on_imu(imu);
        w::Frames frames;
        frames.frames.resize(1);
        frames.frames[0].time = 1.0 + 0.05 * k;
        set().on_frames(frames);
        output(result(50, 7, 1.0 + 0.05 * k));
        w::Filter::OutputState state;
        state.pose.time = 1.0 + 0.05 * k;
        Access::filter_state(slam, state);
    }
    // The session is still alive here, so the rows must already be readable in the files without a
    // stop or a destructor closing them.
    EXPECT_EQ(rows_of(file("fqslam_log_imu_")), 4u);
    EXPECT_EQ(rows_of(file("fqslam_log_frames_")), 4u);
    EXPECT_EQ(rows_of(file("fqslam_log_slam_")), 4u);
    // Of the four results only the third and fourth write a pose row, hence 2.
    EXPECT_EQ(rows_of(file("fqslam_log_slam_pose_")), 2u);
    EXPECT_EQ(rows_of(file("fqslam_log_filter_pose_")), 4u);
    std::filesystem::remove_all(folder);
}
