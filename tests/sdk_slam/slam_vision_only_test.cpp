// The vision-only back-end's pose ring: the count and gap rules, the static filter's time
// constants, interpolation and prediction, the pose-at search, and its idempotent start and stop.
#include "sdk/slam/slam_vision_only.h"

#include "tests/sdk_slam/loader_fixture.h"

#include <wq/rotation.h>

#include <gtest/gtest.h>

#include <cmath>

namespace wq::test {
namespace {

// A pose at t (s) moving along x at `speed` m/s from x = 0 at t = 10 s, turning about z at
// `turn` rad/s.
Pose movingPose(double t, double speed, double turn = 0.0) {
    // Time 10 s is the origin of both motions, so the pose there is the identity. At t = 12 with
    // turn 0.5 the angle is 0.5 * 2 = 1 rad.
    const double a = turn * (t - 10.0);
    // The matrix is row-major. The edge timestamp is the host time in microseconds, truncated by
    // the cast, so it can lie up to 1 µs below the exact value.
    Pose p({speed * (t - 10.0), 0, 0}, {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}, t,
           static_cast<std::int64_t>(t * 1e6), 0.9);
    return p;
}

class VisionOnly : public VirtualDeviceFixture {
protected:
    std::unique_ptr<SlamVisionOnly> backend;
    void SetUp() override {
        VirtualDeviceFixture::SetUp();
        backend = std::make_unique<SlamVisionOnly>(driver, false);
    }
    // The backend goes before the base class is torn down, because it was built on the fixture's
    // driver.
    void TearDown() override {
        backend.reset();
        VirtualDeviceFixture::TearDown();
    }
    // Poses every 10 ms up to t_end, the clock at `now`.
    void feed(int count, double tEnd, double speed, double turn, double now) {
        // Counting i down delivers the oldest pose first and the newest at exactly tEnd: feed(4,
        // 10.04, ...) gives 10.01, 10.02, 10.03 and 10.04.
        for (int i = count - 1; i >= 0; --i) backend->onPose(movingPose(tEnd - 0.01 * i, speed, turn));
        // Rounding matters here, since a product such as 10.04 * 1e6 may fall just below the whole
        // number and a plain cast would lose a microsecond.
        clock.setNow(static_cast<std::int64_t>(std::llround(now * 1e6)));
    }
};

TEST_F(VisionOnly, AnswersFromFivePosesOnAndNotAcrossAGap) {
    backend->setFilterParameters(false, 0.0, 0.0);
    Pose pose;
    feed(4, 10.04, 1.0, 0.0, 10.04);
    EXPECT_FALSE(backend->getPose(pose, 0.0));
    EXPECT_FALSE(backend->getPoseAt(pose, 10.04));
    // The fifth pose is the one that turns both queries from refused to answered.
    backend->onPose(movingPose(10.05, 1.0));
    EXPECT_TRUE(backend->getPose(pose, 0.0));
    EXPECT_TRUE(backend->getPoseAt(pose, 10.05));
    // Second-newest at 10.04: a query time later than 10.54 is too far.
    clock.setNow(10640000);
    EXPECT_FALSE(backend->getPose(pose, 0.0));
    // 10.64 - 10.04 = 0.6 s, so the logged gap counts from the second-newest pose; from the newest
    // it would be 0.59 s.
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Too much gap in VO poses:  0.6 s"));
    // The query time is 10.64 - 0.2 = 10.44, only 0.4 s after the second-newest pose.
    EXPECT_TRUE(backend->getPose(pose, -0.2));  // a query in the past is still answered
}

TEST_F(VisionOnly, WithoutFilterTheNewestPoseAsStored) {
    // The thresholds are deliberately not zero: with the filter off they must have no effect.
    backend->setFilterParameters(false, 0.5, 0.5);
    feed(10, 12.0, 2.0, 0.5, 12.0);
    for (const double prediction : {0.0, 0.1, -0.3}) {
        Pose pose;
        ASSERT_TRUE(backend->getPose(pose, prediction));
        const Pose newest = movingPose(12.0, 2.0, 0.5);
        // Exact equality holds because the last pose fed has t = 12.0 - 0.01 * 0, the same input
        // as here. An interpolated result could differ in the last bits.
        EXPECT_EQ(pose.translation, newest.translation);
        EXPECT_EQ(pose.rotation, newest.rotation);
        EXPECT_EQ(pose.hostTimestamp, 12.0);
    }
}

TEST_F(VisionOnly, ZeroThresholdsInterpolateAndPredictTheRawPoses) {
    backend->setFilterParameters(true, 0.0, 0.0);
    // The poses run from 10.81 to 11.0 and the clock stands 3 ms after the newest. The first two
    // cases therefore extrapolate, while 10.998 lies between the poses at 10.99 and 11.0.
    feed(20, 11.0, 1.5, 0.4, 11.003);
    const struct {
        double prediction;
        double t;
    } cases[] = {{0.0, 11.003}, {0.02, 11.023}, {-0.005, 10.998}};
    for (const auto& c : cases) {
        Pose pose;
        ASSERT_TRUE(backend->getPose(pose, c.prediction));
        // Speed and turn rate are constant, so linear interpolation and extrapolation reproduce
        // the motion exactly and the tolerance only covers rounding.
        const Pose truth = movingPose(c.t, 1.5, 0.4);
        EXPECT_NEAR(pose.hostTimestamp, c.t, 1e-9);
        EXPECT_NEAR(pose.translation[0], truth.translation[0], 1e-9) << c.t;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(pose.rotation[k], truth.rotation[k], 1e-9) << c.t;
        EXPECT_NEAR(static_cast<double>(pose.edgeTimestampUs), c.t * 1e6, 1.0);
        EXPECT_NEAR(pose.confidence, 0.9, 1e-12);
        // The quaternion has to be kept in step with the interpolated rotation, not copied from a
        // stored pose.
        const auto q = rotationToQuaternion(pose.rotation);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(pose.quaternion[k], q[k], 1e-12);
    }
}

TEST(VisionOnlyStaticFilter, TimeConstantsAtTheLimitsOfTheThreshold) {
    const double T = 0.5, dt = 0.01;
    const struct {
        double speed;  // of the newer pose, from the 0.75 weight of its displacement
        double tau;
    } cases[] = {{0.1 * T, 1.0}, {2.0 * T, 0.01}, {T, 0.01}};
    for (const auto& c : cases) {
        Pose previous = movingPose(10.0, 0.0);
        Pose current = previous;
        current.hostTimestamp = 10.0 + dt;
        // Solves 0.75 * displacement / dt = speed for the displacement, the previous pose being at
        // rest. For speed 0.05 that is 0.05 * 0.01 / 0.75, about 0.00067 m.
        const double displacement = c.speed * dt / 0.75;
        current.translation[0] = displacement;
        const auto [p0, p1] = SlamVisionOnly::staticFilter({previous, current}, T, 0.0);
        EXPECT_NEAR(p1.linearVelocity[0], c.speed, 1e-12);
        // With tau 1.0 about 1 % of the step passes (1 - exp(-0.01)), with tau 0.01 about 63 % (1
        // - exp(-1)): slow motion is held back, fast motion followed.
        EXPECT_NEAR(p1.translation[0], displacement * (1.0 - std::exp(-dt / c.tau)), 1e-12) << c.speed;
        EXPECT_EQ(p0.translation[0], 0.0);
        EXPECT_EQ(p1.rotation, current.rotation);  // rotation threshold 0: no rotation smoothing
    }
}

TEST(VisionOnlyStaticFilter, PairsWithoutElapsedTimeAreSkippedAndGiveNoNaN) {
    std::deque<Pose> poses;
    for (int i = 0; i < 6; ++i) poses.push_back(movingPose(10.0 + 0.01 * i, 1.0, 0.3));
    // The repeated pose makes dt zero for the last pair, where a velocity computed as displacement
    // over dt would be 0 / 0.
    poses.push_back(poses.back());  // same time twice
    const auto [p0, p1] = SlamVisionOnly::staticFilter(poses, 0.5, 0.5);
    for (double v : p1.translation) EXPECT_TRUE(std::isfinite(v));
    for (double v : p1.rotation) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(p1.hostTimestamp, p0.hostTimestamp);
}

TEST_F(VisionOnly, PoseAtIsStrictlyWithinFiftyMilliseconds) {
    // Poses at 10.0, 10.1, ... 10.5.
    for (int i = 0; i <= 5; ++i) backend->onPose(movingPose(10.0 + 0.1 * i, 1.0));
    Pose pose;
    EXPECT_FALSE(backend->getPoseAt(pose, 10.25));  // 0.05 s from 10.2 and 10.3
    ASSERT_TRUE(backend->getPoseAt(pose, 10.26));
    // The stored pose nearest to the query comes back with its own time, not one interpolated to
    // 10.26.
    EXPECT_DOUBLE_EQ(pose.hostTimestamp, 10.3);
    EXPECT_FALSE(backend->getPoseAt(pose, 10.55));
}

TEST_F(VisionOnly, TheRingKeepsTheLastHundredPoses) {
    // Indices 50 to 149 survive, that is 15.0 s to 24.9 s. The 0.1 s spacing exceeds the 0.05 s
    // search window, so the pose at 15.0 cannot answer for the dropped one at 14.9.
    for (int i = 0; i < 150; ++i) backend->onPose(movingPose(10.0 + 0.1 * i, 1.0));
    Pose pose;
    EXPECT_FALSE(backend->getPoseAt(pose, 10.0 + 0.1 * 49));
    EXPECT_TRUE(backend->getPoseAt(pose, 10.0 + 0.1 * 50));
}

TEST_F(VisionOnly, AFailedStartLeavesItStoppedAndStopWhileStoppedIsTrue) {
    EXPECT_TRUE(backend->stop());
    // No fisheye calibration: the session cannot start.
    ASSERT_TRUE(device->setFisheyeCalibration({}, 0.0));
    EXPECT_FALSE(backend->start());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Failed to start Mixed Mode SLAM"));
    // A failed start must leave no pose callback registered.
    EXPECT_FALSE(backend->callbackMaps().poseCallbackMap.hasRegistered());
    EXPECT_FALSE(backend->start());  // tried again, not taken as started
    EXPECT_TRUE(backend->stop());
}

TEST_F(VisionOnly, ConfigurationWithoutInertialDataOrFusionFilter) {
    SlamVisionOnly withLoop(driver, true);
    EXPECT_FALSE(withLoop.configuration().inertialSlam);
    EXPECT_FALSE(withLoop.configuration().useFusionFilter);
    EXPECT_TRUE(withLoop.configuration().loopClosure);
    EXPECT_FALSE(backend->configuration().loopClosure);
}

}  // namespace
}  // namespace wq::test
