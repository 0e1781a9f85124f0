// The observation-list wrapper: seeding from the newest pose and the query at the seed, stepping up
// to the first sample past the query, the capped prediction, the confidence lookup, the cache
// invalidated by late samples and poses, the pruning rule, and the velocity of a moving rig.
#include "slam/filters/legacy/lyapunov_pose_filter_with_obs_list.h"

#include "slam/impl/log/logger.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace obs_list_test {

using Vec3 = Eigen::Vector3d;
using Filter = LyapunovPoseFilterWithObsList;

const Vec3 kRestG(0, -1, 0);  // accelerometer at rest, in g

w::PoseT poseAt(double t, const Vec3& p = Vec3::Zero()) {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), p), t);
}

Filter makeFilter() { return Filter(LyapunovPoseFilter(1, 10, 1, 1, 10)); }

std::vector<double> cachedTimes(const Filter& f) {
    std::vector<double> out;
    for (const auto& [t, s] : f.states) out.push_back(t);
    return out;
}

// IMU every 5 ms over [from, to], times on a 1 ms grid.
void feedImu(Filter& f, int fromMs, int toMs) {
    for (int ms = fromMs; ms <= toMs; ms += 5) f.update_imu(kRestG, Vec3::Zero(), ms * 1e-3);
}

TEST(LyapunovPoseFilterWithObsList, SeedQueryAtTheSeedAndStepping) {
    Filter f = makeFilter();
    EXPECT_EQ(f.get_pose_vel(1.0).first.time, -1);  // nothing yet
    feedImu(f, 900, 1100);
    EXPECT_EQ(f.get_pose_vel(1.0).first.time, -1);  // samples, no pose
    EXPECT_DOUBLE_EQ(f.imus.begin()->second.acc.y(), -9.80665);
    f.update_extero(poseAt(1.0, Vec3(1, 2, 3)), 50);
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        const auto [pose, v] = f.get_pose_vel(1.0);
        EXPECT_EQ(pose.time, -1);
        EXPECT_EQ(pose.t, Vec3::Zero());
        EXPECT_EQ(v, Vec3::Zero());
        EXPECT_NE(capture.text().find("too small history for filter to get filtered pose at 1, first timestamp in "
                                      "history is: 1"),
                  std::string::npos);
    }
    ASSERT_EQ(f.states.size(), 1u);
    EXPECT_EQ(f.states.begin()->second.output_position, Vec3(1, 2, 3));
    EXPECT_EQ(f.states.begin()->second.acc.y(), -9.80665);  // the sample before the pose

    const auto [pose, v] = f.get_pose_vel(1.01);
    const std::vector<double> expected = {1.0, 1.005, 1.01, 1.015};
    ASSERT_EQ(cachedTimes(f).size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(cachedTimes(f)[i], expected[i]);
    EXPECT_DOUBLE_EQ(pose.time, 1.01);  // predicted back from the newest state
    EXPECT_LT((pose.t - Vec3(1, 2, 3)).norm(), 1e-9);
}

TEST(LyapunovPoseFilterWithObsList, PredictionCapAndConfidence) {
    Filter f = makeFilter();
    feedImu(f, 0, 500);
    f.update_extero(poseAt(0.0), 30);
    f.update_extero(poseAt(0.25, Vec3(0.05, 0, 0)), 40);
    f.update_extero(poseAt(0.5, Vec3(0.1, 0, 0)), 60);
    f.get_pose_vel(0.6);  // seeds at 0.5
    feedImu(f, 505, 700);
    const auto [pose, v] = f.get_pose_vel(0.7 + 2);
    const double newest = f.states.rbegin()->first;
    EXPECT_DOUBLE_EQ(newest, 0.7);
    EXPECT_DOUBLE_EQ(pose.time, newest + 0.8);
    const LyapunovPoseFilter::State& N = f.states.rbegin()->second;
    EXPECT_LT((pose.t - (N.output_position + 0.8 * v)).norm(), 1e-12);

    // latest: the newest state as it is.
    const Filter::OutputState latest = f.get_output_state(5.0, true);
    EXPECT_DOUBLE_EQ(latest.pose.time, newest);
    EXPECT_EQ(latest.pose.t, N.output_position);

    // The confidence of the first pose at or after the query, 0 past the newest pose; a query
    // before the oldest cached state (0.5) is Zero whatever the poses there.
    f.update_extero(poseAt(0.65), 70);
    struct Case {
        double t, confidence, time;
    } cases[] = {{0.3, 0, -1}, {0.55, 70, 0.55}, {0.65, 70, 0.65}, {0.66, 0, 0.66}, {1.0, 0, 1.0}};
    for (const Case& c : cases) {
        const Filter::OutputState out = f.get_output_state(c.t);
        EXPECT_EQ(out.confidence, c.confidence) << c.t;
        EXPECT_NEAR(out.pose.time, c.time, 1e-12) << c.t;
    }
}

TEST(LyapunovPoseFilterWithObsList, LateInputsInvalidateTheCache) {
    Filter f = makeFilter();
    feedImu(f, 0, 400);
    f.update_extero(poseAt(0.1), 30);
    f.get_pose_vel(0.2);  // seeds at 0.1
    f.get_pose_vel(0.4);
    ASSERT_GT(f.states.size(), 40u);
    f.update_extero(poseAt(0.2, Vec3(0.01, 0, 0)), 30);  // late pose at 0.2
    EXPECT_DOUBLE_EQ(f.states.rbegin()->first, 0.2);
    f.update_imu(kRestG, Vec3::Zero(), 0.1525);  // late sample between cached states
    EXPECT_DOUBLE_EQ(f.states.rbegin()->first, 0.15);
    f.update_extero(poseAt(0.05), 30);  // before every cached state: the cache stays
    EXPECT_DOUBLE_EQ(f.states.begin()->first, 0.1);
    EXPECT_DOUBLE_EQ(f.states.rbegin()->first, 0.15);

    // The replay after the late pose reaches it and corrects toward it.
    const auto [pose, v] = f.get_pose_vel(0.4);
    EXPECT_GT(pose.t.x(), 0);
    EXPECT_NEAR(f.states.lower_bound(0.1999)->first, 0.2, 1e-12);
}

// Samples more than 1 s past the newest pose step the filter as lost (no calibration sample).
TEST(LyapunovPoseFilterWithObsList, LostFlagDuringTheReplay) {
    Filter f = makeFilter();
    feedImu(f, 0, 3000);
    f.update_extero(poseAt(0.0005), 30);
    f.get_pose_vel(0.001);  // seeds at the only pose
    for (int ms = 50; ms <= 1000; ms += 50) f.update_extero(poseAt(ms * 1e-3 + 0.0005), 30);
    f.get_pose_vel(3.0);
    for (const auto& [t, s] : f.states) {
        if (t <= 1.0005) continue;  // past the last pose, only samples
        EXPECT_EQ(s.is_lost, t > 1.0005 + 1.0) << t;
        if (s.is_lost) {
            EXPECT_EQ(s.calib_update_count, 0) << t;
        }
    }
    EXPECT_TRUE(f.states.rbegin()->second.is_lost);
}

TEST(LyapunovPoseFilterWithObsList, PruningKeepsFiveSecondsOnceOverFiveHundred) {
    for (int older : {500, 501}) {
        std::map<double, Filter::IMU> m;
        for (int i = 0; i < older; ++i) m[i * 1e-3] = Filter::IMU{Vec3::Zero(), Vec3::Zero()};
        for (int i = 0; i < 10; ++i) m[5.6 + 0.01 * i] = Filter::IMU{Vec3::Zero(), Vec3::Zero()};
        Filter::remove_old(m, 5);
        EXPECT_EQ(m.size(), older == 500 ? 510u : 10u) << older;
    }
}

// A rig moving along x at 0.5 m/s (IMU at rest in the moving frame, poses at 20 Hz): the
// finite-difference velocity and the output follow it.
TEST(LyapunovPoseFilterWithObsList, MovingRigVelocity) {
    Filter f = makeFilter();
    const double speed = 0.5;
    f.update_imu(kRestG, Vec3::Zero(), 0);
    f.update_extero(poseAt(0.0005), 50);
    f.get_pose_vel(0.001);  // seeds at the first pose
    for (int ms = 5; ms <= 8000; ms += 5) {
        f.update_imu(kRestG, Vec3::Zero(), ms * 1e-3);
        if (ms % 50 == 0) {
            f.update_extero(poseAt(ms * 1e-3 + 0.0005, Vec3(speed * ms * 1e-3, 0, 0)), 50);
            f.get_pose_vel(ms * 1e-3);
        }
    }
    const auto [pose, v] = f.get_pose_vel(8.0);
    EXPECT_NEAR(v.x(), speed, 0.01) << v.transpose();
    EXPECT_NEAR(v.tail<2>().norm(), 0, 1e-6);
    EXPECT_NEAR(pose.t.x(), speed * 8.0, 0.01);
    // The cache reaches back 5 s from its newest state, no further.
    EXPECT_LE(f.states.rbegin()->first - f.states.begin()->first, 5.0);
    EXPECT_GT(f.states.rbegin()->first - f.states.begin()->first, 4.9);
}

}  // namespace obs_list_test
