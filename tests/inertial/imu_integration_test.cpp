/*
 * Checks the free functions that interpolate IMU samples, integrate them into a pose and advance a
 * pose by wheel odometry, against hand-worked values and a synthetic trajectory. The trajectory
 * supplies both sides of an integration test: its samples are the input, and its rotation,
 * position and velocity give the start state and the expected end. Each test builds its own data,
 * so none depends on another or on their order.
 */
#include "slam/inertial/imu_integration.h"

#include "slam/core/rotation_stats.h"
#include "tests/inertial/support.h"
#include "tests/support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace inertial_test;
using wq::test::ImuTrajectory;

// Samples between t0 and t1 at `rate` per second, kept in the trajectory's order. Callers pick a
// range wider than the integration interval when samples are needed on both sides of it.
std::vector<ImuData> trajectory_samples(const ImuTrajectory& traj, double t0, double t1, double rate) {
    std::vector<ImuData> out;
    for (const auto& s : traj.samples(t0, t1, rate)) out.push_back(sample(s.t, s.gyro, s.acc));
    return out;
}

// Ground truth stamped with its own time, which integrate_pose takes as the start of the
// integration.
w::PoseT true_pose(const ImuTrajectory& traj, double t) {
    return w::PoseT(fq::Transform_<double>(traj.rotation(t), traj.position(t)), t);
}

TEST(ImuInterpolation, Table) {
    const ImuData a = sample(1.0, {1, 0, 0}, {0, -1, 0});
    const ImuData b = sample(2.0, {3, 0, 2}, {0, -3, 4});
    struct Case {
        const char* name;
        double t;
        Eigen::Vector3d interpolated_gyro;  // interpolate (extrapolates)
        Eigen::Vector3d clamped_gyro;       // imu_interpolation (copies outside)
        double clamped_time;
    };
    // The gyro changes by (2, 0, 2) per second from a to b. At 0.5 the line through both gives (1,
    // 0, 0) - 0.5 * (2, 0, 2) = (0, 0, -1), whereas the clamping variant returns a's vector and
    // a's time.
    const Case cases[] = {{"inside", 1.25, {1.5, 0, 0.5}, {1.5, 0, 0.5}, 1.25},
                          {"at a", 1.0, {1, 0, 0}, {1, 0, 0}, 1.0},
                          {"before a", 0.5, {0, 0, -1}, {1, 0, 0}, 1.0},
                          {"after b", 3.0, {5, 0, 4}, {3, 0, 2}, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImuData i = interpolate(a, b, c.t);
        EXPECT_EQ(i.time, c.t);
        EXPECT_LT((i.gyro - c.interpolated_gyro).norm(), 1e-12);
        EXPECT_LT((i.accel - linear_interpolation(a.accel, b.accel, a.time, b.time, c.t)).norm(), 1e-12);
        const ImuData k = imu_interpolation(a, b, c.t);
        EXPECT_EQ(k.time, c.clamped_time);
        EXPECT_LT((k.gyro - c.clamped_gyro).norm(), 1e-12);
    }
    // Two samples at one time: a's vectors at the requested time, never a division by zero.
    const ImuData same = interpolate(a, sample(1.0, {7, 7, 7}, {7, 7, 7}), 1.5);
    EXPECT_EQ(same.time, 1.5);
    EXPECT_EQ(same.gyro, a.gyro);
    EXPECT_EQ(same.accel, a.accel);
    EXPECT_EQ(imu_interpolation(a, sample(1.0, {7, 7, 7}, {7, 7, 7}), 1.0).gyro, a.gyro);
    // The last argument is a fraction of the way, not a time: a quarter of (2, 4, 6).
    EXPECT_EQ(translation_linear_interpolation({0, 0, 0}, {2, 4, 6}, 0.25), Eigen::Vector3d(0.5, 1, 1.5));
}

TEST(ImuInterpolation, AccelMeanVelocityAndHistoryAccess) {
    boost::circular_buffer<ImuData> buffer(4);
    // An empty buffer has no mean; zero comes back instead of 0/0.
    EXPECT_EQ(calculate_accel_avg(buffer), Eigen::Vector3d::Zero());
    buffer.push_back(sample(0, Eigen::Vector3d::Zero(), {1, 2, 3}));
    buffer.push_back(sample(1, Eigen::Vector3d::Zero(), {3, 2, 1}));
    EXPECT_EQ(calculate_accel_avg(buffer), Eigen::Vector3d(2, 2, 2));

    w::PoseT p0, p1, p2;
    p0.time = 0.0, p1.time = 0.1, p2.time = 0.3;
    p1.t = Eigen::Vector3d(0.1, 0, 0);
    p2.t = Eigen::Vector3d(0.5, 0, 0);
    // Mean of the two interval velocities: 0.1/0.1 = 1 and 0.4/0.2 = 2 give 1.5. The overall slope
    // 0.5/0.3 would give 1.67.
    EXPECT_LT((get_velocity(p0, p1, p2) - Eigen::Vector3d(1.5, 0, 0)).norm(), 1e-12);

    boost::circular_buffer<w::PoseT> history(3);
    history.push_back(p0);
    history.push_back(p1);
    EXPECT_EQ(rback(history, 0).time, 0.1);
    EXPECT_EQ(rback(history, 1).time, 0.0);
    // Index 0 is the newest entry. The bound is the number of entries held, 2, not the capacity of
    // 3.
    EXPECT_THROW(rback(history, 2), std::out_of_range);
}

TEST(IntegratePose, FollowsTheTrajectoryWithFirstOrderError) {
    const ImuTrajectory traj;
    const double t0 = 1.0, t1 = 2.0;
    // Zero means no coarser run yet, so the 100 Hz pass sets the reference and skips the ratio
    // check.
    double previous_error = 0.0;
    for (const double rate : {100.0, 200.0, 400.0, 800.0}) {
        SCOPED_TRACE(rate);
        // The 0.1 s margins put samples before the start and after the end time, which
        // integrate_pose needs to cover the whole interval.
        const std::vector<ImuData> s = trajectory_samples(traj, t0 - 0.1, t1 + 0.1, rate);
        const auto [pose, v] = integrate_pose(s, true_pose(traj, t0), traj.velocity(t0), t1, Eigen::Vector3d::Zero(),
                                              Eigen::Vector3d::Zero(), ImuTrajectory::gravity().norm(),
                                              Eigen::Matrix3d::Identity());
        EXPECT_EQ(pose.time, t1);
        const double error = (pose.t - traj.position(t1)).norm();
        if (rate == 200.0) {
            EXPECT_LT(error, 0.01);
            EXPECT_LT(w::dR(pose.R, traj.rotation(t1)), 0.1 * kDeg);
        }
        // Zero-order hold: each doubling of the rate about halves the error.
        if (previous_error > 0.0) {
            // The band brackets 2, the ratio of a first-order method; a second-order one would
            // give about 4 and fail here too.
            EXPECT_GT(previous_error / error, 1.7);
            EXPECT_LT(previous_error / error, 2.3);
        }
        previous_error = error;
    }
}

TEST(IntegratePose, BothContainersAndTheGravityRotationAgree) {
    const ImuTrajectory traj;
    const std::vector<ImuData> s = trajectory_samples(traj, 0.0, 1.0, 200.0);
    // Capacity for all samples, since a full ring would overwrite its oldest ones and the two
    // inputs would differ.
    boost::circular_buffer<ImuData> ring(s.size());
    for (const ImuData& x : s) ring.push_back(x);
    const w::PoseT start = true_pose(traj, 0.2);
    const Eigen::Vector3d ba(0.01, 0, 0), bg(0, 0.02, 0);
    const auto a = integrate_pose(s, start, traj.velocity(0.2), 0.4, ba, bg, 9.80665, Eigen::Matrix3d::Identity());
    const auto b = integrate_pose(ring, start, traj.velocity(0.2), 0.4, ba, bg, 9.80665, Eigen::Matrix3d::Identity());
    // Exact equality: both containers must go through the same arithmetic in the same order.
    EXPECT_EQ(a.first.R, b.first.R);
    EXPECT_EQ(a.first.t, b.first.t);
    EXPECT_EQ(a.second, b.second);
    // Turning gravity into the velocity's frame changes the free-fall term only.
    const Eigen::Matrix3d G = rotation_deg(90, {1, 0, 0});
    const auto c = integrate_pose(s, start, traj.velocity(0.2), 0.4, ba, bg, 9.80665, G);
    // Gravity points along +y, and G turns it to +z, so dg is (0, -9.80665, 9.80665). Over the 0.2
    // s interval that adds dg * 0.2 to the velocity and half of dg * 0.2² to the position.
    const Eigen::Vector3d dg = (G - Eigen::Matrix3d::Identity()) * Eigen::Vector3d(0, 9.80665, 0);
    EXPECT_LT((c.second - a.second - dg * 0.2).norm(), 1e-9);
    EXPECT_LT((c.first.t - a.first.t - 0.5 * dg * 0.04).norm(), 1e-9);
}

TEST(IntegratePose, MissingSamplesGiveTheIdentityAtTimeMinusOne) {
    const ImuTrajectory traj;
    const std::vector<ImuData> s = trajectory_samples(traj, 1.0, 1.1, 200.0);
    // The start must lie strictly inside the sampled range: its two ends, 1.0 and 1.1, fail like
    // the times outside it.
    for (const double start : {0.5, 1.0, 1.1, 2.0}) {  // no sample before, or none after
        SCOPED_TRACE(start);
        ConsoleLog log(fq::log::ERROR);
        // A non-zero start velocity shows that the failure returns zero rather than handing the
        // input back.
        const auto [pose, v] = integrate_pose(s, true_pose(traj, start), Eigen::Vector3d::Ones(), start + 0.05,
                                              Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 9.8,
                                              Eigen::Matrix3d::Identity());
        EXPECT_NE(log.text().find("-Missing IMU, cannot integrate pose"), std::string::npos);
        EXPECT_EQ(pose.time, -1.0);
        EXPECT_EQ(pose.R, Eigen::Matrix3d::Identity());
        EXPECT_EQ(pose.t, Eigen::Vector3d::Zero());
        EXPECT_EQ(v, Eigen::Vector3d::Zero());
    }
    // Running out before the end time returns the state reached, timed at the end time.
    const auto [pose, v] = integrate_pose(s, true_pose(traj, 1.05), traj.velocity(1.05), 1.5, Eigen::Vector3d::Zero(),
                                          Eigen::Vector3d::Zero(), 9.80665, Eigen::Matrix3d::Identity());
    EXPECT_EQ(pose.time, 1.5);
    // The position is the one at the last sample, near 1.1, although the pose is stamped 1.5; the
    // time alone does not tell a caller that the samples ran out.
    EXPECT_LT((pose.t - traj.position(1.1)).norm(), 1e-3);
}

TEST(RobotPoseUpdate, PlanarStepKeepsTheHeight) {
    w::PoseT pose;
    pose.R = rotation_deg(20, {0.2, 1, 0.1});
    pose.t = Eigen::Vector3d(1, 2, 3);
    pose.time = 5.0;
    OdoData odo;
    odo.velocity = {1.0, 0.5};  // forward (z), lateral (x)
    fq::Transform_<double> ext(rotation_deg(5, {0, 1, 0}), Eigen::Vector3d(0.1, 0.2, 0.3));
    const Eigen::Vector3d gyro(0.1, 0.5, -0.2);
    const w::PoseT before = pose;
    robot_pose_update(pose, gyro, odo, ext, 0.1);
    // Exact, because the height is carried over untouched. The tilted start pose and extrinsics
    // would otherwise move y as well.
    EXPECT_EQ(pose.t.y(), before.t.y());
    EXPECT_EQ(pose.time, 5.1);
    // The gyro rate is in the body frame, so its rotation multiplies on the right: an angle of 0.1
    // * |gyro|, about 0.055 rad.
    const Eigen::Matrix3d R = before.R * Eigen::AngleAxisd(0.1 * gyro.norm(), gyro.normalized()).toRotationMatrix();
    EXPECT_LT((pose.R - R).norm(), 1e-12);
    // The odometry frame sits at ext.t in the body. Turning about that point shifts the body
    // origin by before.R * ext.t - R * ext.t; the travelled distance is then added using the
    // rotation from before the step. The velocity pair (forward, lateral) becomes (x, z) = (0.5,
    // 1).
    const Eigen::Vector3d t = before.t + before.R * ext.t - R * ext.t + 0.1 * before.R * ext.R * Eigen::Vector3d(0.5, 0, 1);
    EXPECT_NEAR(pose.t.x(), t.x(), 1e-12);
    EXPECT_NEAR(pose.t.z(), t.z(), 1e-12);
}

}  // namespace
