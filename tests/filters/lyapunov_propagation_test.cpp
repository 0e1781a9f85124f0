// The Lyapunov pose filter's IMU step: nothing before the first pose, refused and short steps,
// the rotation-only step, the suspended step when lost, the lost-mode damping against its closed
// form, the anchor spring after the long lost delay, non-finite samples, and the hand-over of a
// replay's position jump to the output position.
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using fq::pfil::LyapunovPoseFilter;
using wq::test::expectSameState;
using wq::test::imuSample;
using wq::test::restSample;
using wq::test::SlamConsoleCapture;

// Initialised at rest at time 0; learning and the file off so that only the step is seen.
LyapunovPoseFilter initialised() {
    LyapunovPoseFilter f;
    f.dynamicCalibration = false;
    f.update(wq::test::poseAt(0), restSample(0));
    return f;
}

TEST(LyapunovPropagation, NothingBeforeTheFirstPose) {
    LyapunovPoseFilter f;
    const LyapunovPoseFilter::State before = f.state;
    f.updateImu(imuSample(1, Eigen::Vector3d(0.3, -1, 0), Eigen::Vector3d(0.5, 0, 0)), false);
    expectSameState(f.state, before);
    EXPECT_EQ(f.jumpReferenceTime, -1);
}

TEST(LyapunovPropagation, RefusedAndShortSteps) {
    struct Case {
        double t;
        int level;
        const char* text;
        bool integrates;
    };
    const Case cases[] = {
        {0.0, fq::log::DEBUG, "null time step", false},
        {-0.01, fq::log::DEBUG, "negative time step: -0.01", false},
        {0.0004, fq::log::DEV, "**too short time step", true},
    };
    for (const Case& c : cases) {
        LyapunovPoseFilter f = initialised();
        const LyapunovPoseFilter::State before = f.state;
        SlamConsoleCapture capture(c.level);
        f.updateImu(imuSample(c.t, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0, 0, 0.2)), false);
        EXPECT_NE(capture.text().find(c.text), std::string::npos) << c.text;
        if (c.integrates) {
            EXPECT_EQ(f.state.t, c.t);
            EXPECT_NE(f.state.rotation, before.rotation);
        } else {
            expectSameState(f.state, before);
        }
    }
}

TEST(LyapunovPropagation, MissingFlagsAreReportedAndTheStepRuns) {
    LyapunovPoseFilter f = initialised();
    fq::pfil::Imu s = restSample(0.005);
    s.hasGyro = false;
    SlamConsoleCapture capture(fq::log::ERROR);
    f.updateImu(s, false);
    EXPECT_NE(capture.text().find("LyapunovPoseFilter need accelerometer and gyrometer data."), std::string::npos);
    EXPECT_EQ(f.state.t, 0.005);
}

TEST(LyapunovPropagation, NonFiniteSamplesAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fq::pfil::Imu bad[] = {restSample(nan), restSample(0.005), restSample(0.005)};
    bad[1].acc.x() = nan;
    bad[2].gyro.z() = std::numeric_limits<double>::infinity();
    for (const fq::pfil::Imu& s : bad) {
        LyapunovPoseFilter f = initialised();
        const LyapunovPoseFilter::State before = f.state;
        f.updateImu(s, false);
        expectSameState(f.state, before);
        f.update(wq::test::poseAt(0.005), s);
        expectSameState(f.state, before);
    }
}

TEST(LyapunovPropagation, HoldPositionTurnsButDoesNotTranslate) {
    LyapunovPoseFilter f = initialised();
    f.state.velocity = {0.2, 0, 0};
    f.state.outputVelocity = {0.2, 0, 0};
    f.state.position = f.state.outputPosition = {1, 2, 3};
    const Eigen::Vector3d rate(0, 0.4, 0);
    f.updateImu(imuSample(0.01, Eigen::Vector3d(0.5, -1, 0), rate), true);
    const auto& s = f.state;
    EXPECT_TRUE(s.integrationSuspended);
    EXPECT_TRUE(s.rotation.isApprox(Eigen::AngleAxisd(0.004, Eigen::Vector3d::UnitY()).toRotationMatrix(), 1e-12));
    EXPECT_EQ(s.velocity, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.outputVelocity, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.linearAcceleration, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.acceleration, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.position, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(s.outputPosition, Eigen::Vector3d(1, 2, 3));
}

TEST(LyapunovPropagation, PositionNotUpdatedWhenLostSuspendsOnlyPastTheLostDelay) {
    for (const double age : {0.2, 0.05}) {
        LyapunovPoseFilter f = initialised();
        f.positionUpdatedWhenLost = false;
        f.state.lastExteroTime = 1 - age;
        f.state.t = 0.995;
        f.state.initTime = -10;
        f.state.velocity = {0.1, 0, 0};
        SlamConsoleCapture capture(fq::log::DEV);
        f.updateImu(restSample(1), false);
        const std::string text = capture.text();
        const bool lost = age > 0.1;
        EXPECT_EQ(text.find("Too much time since last visual pose update, cannot integrate; need to integrate on 0.2"
                            " seconds") != std::string::npos,
                  lost)
            << text;
        EXPECT_EQ(f.state.integrationSuspended, lost);
        EXPECT_EQ(f.state.velocity.x(), lost ? 0.0 : 0.1);
    }
}

// Lost for 1 s with the device otherwise at rest: the damping acceleration is applied within
// the margin around the measured (zero) acceleration.
TEST(LyapunovPropagation, LostModeDampsTheVelocityWithinTheMargin) {
    const double dt = 0.005;
    for (const double v0 : {1.0, 0.001}) {
        LyapunovPoseFilter f = initialised();
        f.state.t = 10;
        f.state.initTime = 0;
        f.state.lastExteroTime = 9 + dt;
        f.state.velocity = {v0, 0, 0};
        f.updateImu(restSample(10 + dt), false);
        const double decay = std::exp(-dt / (0.33 * 1.5));
        const double aD = v0 / dt * (decay - 1);
        if (v0 == 1.0) {
            EXPECT_NEAR(aD, -2.01, 0.01);
            EXPECT_NEAR(f.state.linearAcceleration.x(), -0.1, 1e-9);
            EXPECT_NEAR(f.state.velocity.x(), 1 - 0.1 * dt, 1e-9);
        } else {
            EXPECT_NEAR(f.state.velocity.x(), v0 * decay, 1e-12);
        }
        EXPECT_NEAR(f.state.linearAcceleration.y(), 0, 1e-9);
        EXPECT_FALSE(f.state.integrationSuspended);
        EXPECT_EQ(f.state.anchorPosition, f.state.position);
    }
}

TEST(LyapunovPropagation, LongLostFixesTheAnchorAndSpringsBack) {
    LyapunovPoseFilter f = initialised();
    // 10.995 s after the last pose the device had drifted 0.5 m from where the anchor stayed.
    f.state.t = 10.995;
    f.state.lastExteroTime = 0;
    f.state.initTime = 0;
    f.state.position = {0.5, 0, 0};
    f.state.anchorPosition = {0, 0, 0};
    double t = 10.995;
    for (int i = 0; i < 1000; ++i) {
        t += 0.005;
        f.updateImu(restSample(t), false);
        ASSERT_TRUE(f.state.integrationSuspended);
        ASSERT_EQ(f.state.anchorPosition, Eigen::Vector3d::Zero());
        if (i == 0) {
            EXPECT_NEAR(f.state.linearAcceleration.x(), -0.5, 1e-9);
        }
    }
    // Critically damped at 1 rad/s: 0.5·(1 + t)·e^(−t) after 5 s is 0.0202.
    EXPECT_NEAR(f.state.position.x(), 0.5 * 6 * std::exp(-5.0), 2e-3);
}

TEST(LyapunovPropagation, FirstJumpAndEmptyRing) {
    LyapunovPoseFilter f = initialised();
    f.state.initTime = -10;
    f.updateImu(restSample(0.005), false);
    EXPECT_EQ(f.state.outputJump, Eigen::Vector3d::Zero());
    EXPECT_EQ(f.jumpStepsLeft, 0);  // the ring's single 0: n = 0
    EXPECT_EQ(f.jumpStep, Eigen::Vector3d::Zero());
    ASSERT_EQ(f.stepsBetweenJumps.size(), 2u);

    LyapunovPoseFilter g = initialised();
    g.state.initTime = -10;
    g.stepsBetweenJumps.clear();
    g.updateImu(restSample(0.005), false);
    EXPECT_EQ(g.jumpStepsLeft, 20);
}

// A replay that meets the reference step with a position moved by 0.2 m, 10 steps between
// corrections on record: the output keeps its course and catches up by 0.02 m per step.
TEST(LyapunovPropagation, ReplayJumpIsHandedOverInEqualSteps) {
    LyapunovPoseFilter f = initialised();
    f.state.initTime = -10;
    f.state.lastExteroTime = 0;
    f.updateImu(restSample(0.005), false);  // takes the reference
    f.stepsBetweenJumps.clear();
    f.stepsBetweenJumps.push_back(10);
    f.stepsBetweenJumps.push_back(9);
    const LyapunovPoseFilter::State saved = f.state;
    f.updateImu(restSample(0.01), false);  // a later step: the newest entry becomes 10
    EXPECT_EQ(f.stepsBetweenJumps.back(), 10);
    EXPECT_EQ(f.jumpReferenceTime, 0.01);

    // The replay, from a state that a correction moved (a correction hands out its position).
    f.state = saved;
    f.state.position.x() += 0.2;
    f.state.outputPosition.x() += 0.2;
    const double course = f.state.outputPosition.x() - 0.2;
    f.updateImu(restSample(0.01), false);
    EXPECT_NEAR(f.state.outputJump.x(), 0.2, 1e-12);
    EXPECT_EQ(f.jumpStepsLeft, 10);
    EXPECT_NEAR(f.jumpStep.x(), 0.02, 1e-12);
    double gap = f.state.position.x() - f.state.outputPosition.x();
    EXPECT_NEAR(gap, 0.2, 1e-12);
    EXPECT_NEAR(f.state.outputPosition.x(), course, 1e-12);  // on its old course
    for (int i = 1; i <= 11; ++i) {
        f.state.lastExteroTime = 0.01 + i * 0.005 - 0.05;  // not lost
        f.updateImu(restSample(0.01 + i * 0.005), false);
        const double newGap = f.state.position.x() - f.state.outputPosition.x();
        EXPECT_NEAR(gap - newGap, i <= 10 ? 0.02 : 0.0, 1e-9) << i;
        gap = newGap;
    }
    EXPECT_NEAR(gap, 0, 1e-9);
}

TEST(LyapunovPropagation, TemperatureOfTheSample) {
    LyapunovPoseFilter f = initialised();
    f.updateImu(restSample(0.005, 360), false);
    EXPECT_NEAR(f.state.temperature, -41.15, 1e-9);
    f.updateImu(restSample(0.01, 358.15), false);
    EXPECT_EQ(f.state.temperature, 85);
}

}  // namespace
