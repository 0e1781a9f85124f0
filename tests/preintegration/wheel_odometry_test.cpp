// The wheel-odometry toolkit: the bicycle model against circle geometry written out here, the
// differential-drive integrator, the planar update and the two text forms.
#include "slam/preintegration/wheel_odometry.h"

#include "slam/core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

w::PoseT start_pose() {
    w::PoseT p;
    p.R = w::rot(0.1, 0.7, -0.05);
    p.t = Eigen::Vector3d(2, -1, 4);
    p.time = 10.0;
    return p;
}

Odometry reading(double time, double steer, double w0, double w1) {
    Odometry o;
    o.time = time;
    o.steer = steer;
    o.wheel[0] = w0;
    o.wheel[1] = w1;
    return o;
}

TEST(Odometry, SmallSteeringMovesStraightBackwardsForPositiveWheelSpeeds) {
    const w::PoseT pose = start_pose();
    for (const double steer : {0.0, 1e-4, -1e-4}) {
        SCOPED_TRACE(steer);
        const w::PoseT moved = reading(12.0, steer, 0.5, 1.5).evolve(pose);
        // −mean(wheel)·Δt = −2 m along the body's forward axis.
        EXPECT_LT((moved.t - (pose.t + pose.R * Eigen::Vector3d(0, 0, -2))).norm(), 1e-12);
        EXPECT_EQ(moved.R, pose.R);
        EXPECT_EQ(moved.time, 12.0);
    }
}

TEST(Odometry, SteeringFollowsTheTurningCircle) {
    const w::PoseT pose = start_pose();
    for (const double steer : {0.5, -0.3}) {
        SCOPED_TRACE(steer);
        const w::PoseT moved = reading(11.0, steer, -1, -1).evolve(pose);  // 1 m forward in 1 s
        // On a circle of radius ρ to the left, after an arc of 1 m: forward ρ·sin θ, left ρ·(1 − cos θ).
        const double rho = 2.837 / std::tan(steer), theta = 1.0 / rho;
        const Eigen::Vector3d body(-rho * (1 - std::cos(theta)), 0, rho * std::sin(theta));
        EXPECT_LT((moved.t - (pose.t + pose.R * body)).norm(), 1e-12);
        EXPECT_LT((moved.R - pose.R * w::roty(-theta)).norm(), 1e-12);
    }
    // Driving backwards by flag equals negated wheel speeds.
    const w::PoseT a = reading(11.0, 0.5, 1, 1).evolve(pose, false);
    const w::PoseT b = reading(11.0, 0.5, -1, -1).evolve(pose);
    EXPECT_EQ(a, b);
    EXPECT_EQ(reading(11.0, 0.5, 1, 1).evolve(pose, true), reading(11.0, 0.5, 1, 1).evolve(pose));
}

TEST(Odometer, DifferentialDriveSteps) {
    Odometer straight(0.5, 1, 2, 0.3);
    straight.update(0.8, 0.8, 2.0);
    EXPECT_NEAR(straight.heading, 0.3, 0);
    EXPECT_NEAR(straight.posX, 1 + std::cos(0.3) * 1.6, 1e-15);
    EXPECT_NEAR(straight.posY, 2 + std::sin(0.3) * 1.6, 1e-15);

    Odometer spin(0.5, 1, 2, 0.3);
    spin.update(-0.2, 0.2, 0.5);  // on the spot by 2·right·dt/track
    EXPECT_NEAR(spin.heading, 0.3 + 2 * 0.2 * 0.5 / 0.5, 1e-15);
    EXPECT_EQ(spin.posX, 1.0);
    EXPECT_EQ(spin.posY, 2.0);

    // The step moves along the heading from before it turns.
    Odometer arc(0.5, 0, 0, 0);
    arc.update(0.0, 1.0, 1.0);
    EXPECT_NEAR(arc.posX, 0.5, 1e-15);
    EXPECT_EQ(arc.posY, 0.0);
    EXPECT_NEAR(arc.heading, 2.0, 1e-15);

    // A track that would divide by zero or propagate NaN keeps the heading; the position moves.
    for (const double track : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Odometer o(track, 0, 0, 0.25);
        o.update(0.5, 1.5, 1.0);
        EXPECT_EQ(o.heading, 0.25);
        EXPECT_NEAR(o.posX, std::cos(0.25), 1e-15);
        o.update(1.0, 1.0, 1.0);
        EXPECT_TRUE(std::isfinite(o.posX) && std::isfinite(o.posY));
    }
}

TEST(PlanarOdoUpdate, MovesByThePlanarMotionAndPrintsBothPoses) {
    const w::PoseT pose = start_pose();
    const fq::Transform_<double> extrinsic(w::rot(0.2, -0.4, 0.1), Eigen::Vector3d(0.1, 0.3, -0.2));
    OdoData s;
    s.velocity = {2.0, 0.5};  // forward, left
    s.yaw_rate = 0.4;
    s.time = 10.5;
    ::testing::internal::CaptureStdout();
    const w::PoseT moved = planar_odo_update(pose, extrinsic, s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_LT((moved.R - pose.R * w::roty(-0.2)).norm(), 1e-12);
    EXPECT_LT((moved.t - (pose.t + pose.R * Eigen::Vector3d(-0.25, 0, 1.0))).norm(), 1e-12);
    EXPECT_EQ(moved.time, 10.5);
    std::ostringstream expected;
    expected << moved << "\n";
    ASSERT_GE(out.size(), expected.str().size());
    EXPECT_EQ(out.substr(out.size() - expected.str().size()), expected.str());
    EXPECT_EQ(out.rfind("Time= 10.5", 0), 0u);  // the extrinsic view of the same pose comes first

    // A sample at the pose's own time returns the pose.
    s.time = pose.time;
    ::testing::internal::CaptureStdout();
    const w::PoseT same = planar_odo_update(pose, extrinsic, s);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(same, pose);
}

TEST(WheelOdometryText, GoldenForms) {
    Odometry o = reading(1.25, -0.5, 3, 4.5);
    o.control[0] = 7;
    o.control[1] = -8;
    o.speed = 0.125;
    std::ostringstream a;
    a << o;
    EXPECT_EQ(a.str(), "[Time : 1.25 ][ Steer : -0.5 ][ Wheel : 3,4.5 ][ Control : 7,-8 ][ Speed : 0.125 ]");

    OdoData s;
    s.velocity = {0.35, -0.02};
    s.yaw_rate = 0.5;
    s.time = 12.75;
    s.further = 3;
    std::ostringstream b;
    b << s;
    EXPECT_EQ(b.str(), " 0.35 -0.02; 0.5; 12.75 ; 3");
}

}  // namespace
