// The coordinator's inertial map initialisation state machine and its new map around the current
// pose, on builder maps with a scripted tracker, a scripted inertial initialiser and IMU buffers
// of the synthetic trajectory.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/localisation/info_loc.h"
#include "slam/mapping/r3d.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace wq::test;
using Access = VezuzovizazeTestAccess;

// The tracker puts the frame at its builder pose with `inliers` matched points and records the
// pose it was handed; the initialiser answers as told.
struct Scripted {
    enum class Init { succeed, fail, runtime_error, logic_error, missing };
    Init init = Init::succeed;
    std::size_t inliers = 100;
    std::vector<w::PoseT> tracked_from;
    w::PoseT builder_pose;
    int initialisations = 0;
    mapping_test::FakeManagers managers;

    MappingServices make() {
        MappingServices s = mapping_test::CountingServices().make();
        managers = {};
        managers.install(s);
        s.match_and_compute_pose = [this](LocalMap&, Result& r, const LocalizationConfig&) {
            tracked_from.push_back(r.pose);
            r.pose = builder_pose;
            r.matched_p3ds.resize(inliers);
            return InfoLoc{};
        };
        if (init != Init::missing)
            s.optimise_inertial = [this](Solution&, const Config& c, const boost::circular_buffer<ImuData>&) {
                ++initialisations;
                EXPECT_TRUE(c.enable_motion_init);
                if (init == Init::runtime_error) throw std::runtime_error("singular problem");
                if (init == Init::logic_error) throw std::logic_error("programming error");
                return init == Init::succeed;
            };
        return s;
    }
};

Config init_config() {
    Config c = mapping_test::coordinator_config();
    c.enable_motion_init = true;
    c.imu_initialization = 100.0;  // gyroscope bound 35 rad/s
    c.imu_initialization_duration = 0.5;
    return c;
}

Solution builder_map(int keyframes) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = 400;
    o.step = 0.1;
    return build_map(o);
}

// A device at rest: gravity only, from t0 to t1 at 200 Hz.
boost::circular_buffer<ImuData> still_imu(double t0, double t1) {
    boost::circular_buffer<ImuData> out(ResultLoc::kImuHistory);
    for (int i = 0; t0 + i * 0.005 <= t1 + 1e-9; ++i) {
        ImuData d;
        d.time = t0 + i * 0.005;
        d.accel = Eigen::Vector3d(0, -1, 0);
        out.push_back(d);
    }
    return out;
}

// A builder frame at keyframe position k (time 0.1·k) with the IMU buffer from before the first
// keyframe to its time.
ResultLoc frame_at(const Solution& map, double k) {
    std::vector<int> ids(map.p3ds.size());
    for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = int(j);
    ResultLoc r = builder_frame(map.cameras, {map.p3ds.begin(), map.p3ds.end()}, ids, builder_pose(0, 0.1)).result;
    r.pose = builder_pose(int(std::lround(k)), 0.1);
    r.pose.time = 0.1 * k;
    r.imu_buffer = still_imu(-0.1, r.pose.time);
    r.map_initialized = 1;
    r.nb_inliers = 100;
    return r;
}

struct MotionInit : ::testing::Test {
    Scripted script;
    std::unique_ptr<Vezuzovizaze> v;
    Solution source = builder_map(50);

    void start(int keyframes, Scripted::Init init = Scripted::Init::succeed, Config config = init_config()) {
        script.init = init;
        script.tracked_from.clear();
        v = std::make_unique<Vezuzovizaze>(config, script.make());
        Solution built = builder_map(keyframes);
        v->apply_on_solution([&](Solution& map) { map = built; });
        v->get_pose_graph().update(v->get_solution());
    }
    // The frame at keyframe position k, where the tracker will put it.
    ResultLoc frame(double k) {
        ResultLoc r = frame_at(source, k);
        script.builder_pose = r.pose;
        r.map_id = v->get_solution().map_version.uuid;
        return r;
    }
    bool was_reset() const { return v->get_solution().poses.empty(); }
};

TEST_F(MotionInit, TooLittleImuChangesNothing) {
    start(1);
    const auto uuid = v->get_solution().map_version.uuid;
    ResultLoc four = frame(3);
    four.imu_buffer = still_imu(0.28, 0.3);  // 5 samples over 20 ms
    ResultLoc short_span = four;
    four.imu_buffer.pop_front();
    ResultLoc enough = frame(3);
    enough.imu_buffer = still_imu(0.27, 0.3);  // 7 samples over 30 ms, all after the keyframe
    for (ResultLoc* r : {&four, &short_span}) {
        const w::PoseT before = r->pose;
        EXPECT_FALSE(v->motion_init(*r));
        EXPECT_EQ(v->get_solution().poses.size(), 1u);
        EXPECT_EQ(v->get_solution().map_version.uuid, uuid);
        EXPECT_TRUE(script.tracked_from.empty());
        EXPECT_TRUE(r->pose.R == before.R);
    }
    // Past the first test, a buffer that starts after the keyframe cannot be integrated.
    EXPECT_FALSE(v->motion_init(enough));
    EXPECT_TRUE(was_reset());
}

// The motion check reads the samples of the last 20 ms only.
TEST_F(MotionInit, TooMuchMotionResetsTheMap) {
    struct Case {
        const char* name;
        double age;  // seconds before the frame
        Eigen::Vector3d gyro;
        double accel_step;
        bool reset;
    };
    const Case cases[] = {
        {"gyro just below the bound", 0.0, Eigen::Vector3d(0, 0, 34.999), 0.0, false},
        {"gyro at the bound", 0.0, Eigen::Vector3d(0, 35.0, 0), 0.0, true},
        {"gyro at the bound 20 ms before", 0.02, Eigen::Vector3d(35.0, 0, 0), 0.0, true},
        {"gyro above the bound 25 ms before", 0.025, Eigen::Vector3d(50.0, 0, 0), 0.0, false},
        {"accelerometer step of 0.2", 0.01, Eigen::Vector3d::Zero(), 0.2, true},
        {"accelerometer step of 0.19", 0.01, Eigen::Vector3d::Zero(), 0.19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(1);
        ResultLoc r = frame(3);
        for (ImuData& d : r.imu_buffer) {
            if (std::abs(d.time - (r.pose.time - c.age)) < 1e-9) d.gyro = c.gyro;
            if (d.time >= r.pose.time - c.age - 1e-9) d.accel.x() += c.accel_step;
        }
        EXPECT_FALSE(v->motion_init(r));
        EXPECT_EQ(was_reset(), c.reset);
        EXPECT_EQ(script.tracked_from.size(), c.reset ? 0u : 1u);
    }
}

TEST_F(MotionInit, FirstKeyframeHasTheIdentityRotation) {
    // Without a stereo overlap the first keyframe brings no point: no map-size reset for it.
    Config config = init_config();
    config.min_inlier_to_be_localized = 0;
    start(1, Scripted::Init::succeed, config);
    v->apply_on_solution([&](Solution& map) {
        const MultiCameras rig = map.cameras;
        map = Solution();
        map.cameras = rig;
    });
    ResultLoc r = frame(0);
    r.pose.R = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d t = r.pose.t;
    EXPECT_FALSE(v->motion_init(r));
    EXPECT_TRUE(r.pose.R.isApprox(Eigen::Matrix3d::Identity(), 0.0));
    EXPECT_TRUE(r.pose.t == t);
    ASSERT_EQ(v->get_solution().poses.size(), 1u);
    EXPECT_TRUE(v->get_solution().poses[0].R.isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_TRUE(v->get_solution().poses[0].t == t);
    EXPECT_TRUE(script.tracked_from.empty());
    EXPECT_FALSE(v->map_is_initialized());
}

// The initialisation is due once the frame is more than the duration after the first keyframe, or
// when the map holds 49 keyframes; a map of 50 starts over.
TEST_F(MotionInit, WhenTheInitialisationIsDue) {
    struct Case {
        const char* name;
        int keyframes;
        double frame;  // keyframe position of the frame
        double duration;
        int initialisations;
        std::size_t keyframes_after;
    };
    const Case cases[] = {
        {"0.4 s after the first keyframe", 1, 4, 0.5, 0, 2},
        {"0.5 s after", 1, 5, 0.5, 0, 2},
        {"0.6 s after", 1, 6, 0.5, 1, 2},
        {"48 keyframes", 48, 48, 100.0, 0, 49},
        {"49 keyframes", 49, 49, 100.0, 1, 50},
        // The configuration has no calibration: the fresh map has no rig and keeps no keyframe.
        {"50 keyframes start over", 50, 50, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = init_config();
        config.imu_initialization_duration = c.duration;
        config.min_inlier_to_be_localized = 0;  // a first keyframe without points stays
        start(c.keyframes, Scripted::Init::succeed, config);
        script.initialisations = 0;
        ResultLoc r = frame(c.frame);
        EXPECT_EQ(v->motion_init(r), c.initialisations == 1);
        EXPECT_EQ(script.initialisations, c.initialisations);
        EXPECT_EQ(v->get_solution().poses.size(), c.keyframes_after);
        EXPECT_EQ(v->map_is_initialized(), c.initialisations == 1);
    }
}

TEST_F(MotionInit, FailuresResetTheMap) {
    misc_test::LogLevels levels(fq::log::DEBUG, 0);
    using Init = Scripted::Init;
    struct Case {
        const char* name;
        Init init;
        std::size_t inliers;
        bool late_sample;     // the last buffered sample is stamped before the newest keyframe
        bool imu_after_keyframe;  // the buffer starts after the newest keyframe
        const char* logged;
    };
    const Case cases[] = {
        {"initialiser fails", Init::fail, 100, false, false, "Inertial initialization failed"},
        {"initialiser throws", Init::runtime_error, 100, false, false, "Inertial initialization failed: singular problem"},
        {"no initialiser", Init::missing, 100, false, false, "Inertial initialization failed: not available"},
        {"tracking fails", Init::succeed, 4, false, false, "localization of result[1] failed with 4 inliers"},
        {"lack of IMU data", Init::succeed, 100, true, false, "Cannot initialize mapping because of the lack of IMU data"},
        {"no rotation to integrate", Init::succeed, 100, false, true, "Cannot integrate rotation in initialization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(1, c.init);
        script.inliers = c.inliers;
        ResultLoc r = frame(6);
        if (c.late_sample) {
            ImuData late = r.imu_buffer.back();
            late.time = -0.01;
            r.imu_buffer.push_back(late);
        }
        if (c.imu_after_keyframe) r.imu_buffer = still_imu(0.05, 0.6);
        misc_test::StderrCapture err;
        EXPECT_FALSE(v->motion_init(r));
        const std::string text = err.text();
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_TRUE(was_reset());
        EXPECT_FALSE(v->map_is_initialized());
    }
    // Other exceptions reach the job runner.
    start(1, Init::logic_error);
    ResultLoc r = frame(6);
    EXPECT_THROW(v->motion_init(r), std::logic_error);
}

TEST_F(MotionInit, SuccessInitialisesTheMap) {
    start(1);
    EXPECT_FALSE(v->map_is_initialized()) << "points alone do not count with motion initialisation on";
    const int resets = script.managers.index_resets;
    ResultLoc r = frame(6);
    r.pose.time = 0.6;
    EXPECT_TRUE(v->motion_init(r));
    EXPECT_TRUE(v->map_is_initialized());
    EXPECT_EQ(script.managers.index_resets, resets + 2);
    const Solution& map = v->get_solution();
    ASSERT_EQ(map.poses.size(), 2u);
    EXPECT_TRUE(r.pose.t == map.poses.back().t);
    EXPECT_DOUBLE_EQ(r.pose.time, map.poses.back().time);
    EXPECT_EQ(v->get_pose_graph().graph.size(), 2u);

    // With motion initialisation off, a map with points counts as initialised.
    Config off = init_config();
    off.enable_motion_init = false;
    start(1, Scripted::Init::succeed, off);
    EXPECT_TRUE(v->map_is_initialized());
}

// The tracker starts from the newest keyframe's rotation integrated with the gyroscope up to the
// frame: the trajectory's analytic rotation within 1e-4 rad.
TEST_F(MotionInit, IntegratedRotationFollowsTheTrajectory) {
    const ImuTrajectory trajectory;
    const double t_k = 1.2, t_frame = 1.7;
    start(1);
    v->apply_on_solution([&](Solution& map) {
        map.poses[0].R = trajectory.rotation(t_k);
        map.poses[0].time = t_k;
    });
    ResultLoc r = frame(1);
    r.pose.time = t_frame;
    r.imu_buffer.clear();
    // 2 kHz from before the keyframe to the frame; t_k falls between two samples.
    for (const ImuSample& s : trajectory.samples(1.00013, t_frame, 2000.0)) {
        ImuData d;
        d.time = s.t;
        d.gyro = s.gyro;
        d.accel = s.acc;
        r.imu_buffer.push_back(d);
    }
    ASSERT_LT(r.imu_buffer.size(), ResultLoc::kImuHistory);
    const double t_end = r.imu_buffer.back().time;
    r.pose.time = t_end;
    v->motion_init(r);
    ASSERT_EQ(script.tracked_from.size(), 1u);
    const w::PoseT& start_pose = script.tracked_from[0];
    auto angle = [](const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
        return Eigen::AngleAxisd(a.transpose() * b).angle();
    };
    EXPECT_LT(angle(start_pose.R, trajectory.rotation(t_end)), 1e-4);
    EXPECT_GT(angle(trajectory.rotation(t_k), trajectory.rotation(t_end)), 0.05)
        << "the trajectory turns enough for the check to mean something";
    EXPECT_TRUE(start_pose.t == v->get_solution().poses[0].t) << "the keyframe's translation";
}

// A new map around the current pose: the near keyframes (the newest alone without inliers), only
// keyframe 0 fixed, a new identifier, cslam off, the companions rebuilt.
TEST(VezuzovizazeNewMap, FromTheCurrentPose) {
    Scripted script;
    Config config = init_config();
    config.cslam = true;
    for (bool inliers : {true, false}) {
        SCOPED_TRACE(inliers ? "with inliers" : "without inliers");
        Vezuzovizaze v(config, script.make());
        Solution built = builder_map(8);
        built.fix();
        v.apply_on_solution([&](Solution& map) { map = built; });
        v.get_pose_graph().update(v.get_solution());
        bool hook = false;
        v.apply_on_solution([&](Solution& map) { map.tof_optimized_callback = [&](const std::map<int, int>&) { hook = true; }; });
        const auto uuid = v.get_solution().map_version.uuid;
        ResultLoc r = frame_at(built, 5);
        if (inliers) {
            // Inliers on the points seen by keyframe 5 (of its first range).
            const w::Range range = built.ranges[5 * built.ncam()];
            for (std::size_t i2d = range.first; i2d < range.end; ++i2d)
                if (built.i2d_to_i3d[i2d] >= 0) {
                    r.i3ds.push_back(std::uint32_t(built.i2d_to_i3d[i2d]));
                    r.i2ds.push_back(0);
                }
        }
        const std::vector<unsigned> near = get_near_keyframes(r, built, PoseGraph(built), 3);
        const int resets = script.managers.index_resets;
        const LocalBase base = v.set_new_map_from_current_pose(r);
        const Solution& map = v.get_solution();
        const std::size_t expected = inliers ? near.size() : 1u;
        ASSERT_EQ(map.poses.size(), expected);
        EXPECT_GE(map.poses.size(), 1u);
        if (!inliers) {
            EXPECT_TRUE(map.poses[0].t == built.poses.back().t) << "the newest keyframe";
        } else {
            for (std::size_t k = 0; k < near.size(); ++k) EXPECT_TRUE(map.poses[k].t == built.poses[near[k]].t);
        }
        EXPECT_EQ(map.fixed_poses, std::set<std::int32_t>{0});
        EXPECT_NE(map.map_version.uuid, uuid);
        EXPECT_FALSE(v.get_config().cslam);
        std::vector<unsigned> all(map.poses.size());
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = unsigned(k);
        EXPECT_EQ(v.get_local_keyframes(), all);
        EXPECT_EQ(Access::near_keyframes(v), all);
        EXPECT_EQ(script.managers.index_resets, resets + 2);
        EXPECT_EQ(v.get_pose_graph().graph.size(), map.poses.size());
        EXPECT_FALSE(base.local_map.p3ds.empty());
        EXPECT_EQ(Access::local_base(v).local_map.p3ds.size(), base.local_map.p3ds.size());
        ASSERT_TRUE(map.tof_optimized_callback) << "the hooks stay with the live map";
        map.tof_optimized_callback({});
        EXPECT_TRUE(hook);
        EXPECT_TRUE(map.check_link());
    }
    // An empty map stays empty.
    Vezuzovizaze v(init_config(), script.make());
    ResultLoc r;
    const LocalBase base = v.set_new_map_from_current_pose(r);
    EXPECT_TRUE(v.get_solution().poses.empty());
    EXPECT_TRUE(base.local_map.p3ds.empty());
}

}  // namespace
