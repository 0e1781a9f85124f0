// The simple IMU smoother: its buffer rules and what the embedded filter sees, the fallbacks of the
// queries, the empty forms of the extrapolations, the gyroscope rest test, and on the synthetic
// 30 s sequence its poses against the truth and its dead reckoning against an RK4 integration.
#include "slam/filters/smoothers/simple_imu_smoother.h"

#include "tests/smoothers/rk4_reference.h"
#include "tests/smoothers/smoother_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace simple_imu_smoother_test {
namespace {

using namespace wq::test::smoothers;
using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;

struct Probe : SimpleImuSmoother {
    using SimpleImuSmoother::SimpleImuSmoother;
    using SimpleImuSmoother::imu_integration;
    using SimpleImuSmoother::imu_rotation_integration;
    using SimpleImuSmoother::linear_extrap;
};

TEST(SimpleImuSmoother, BufferRulesAndTheEmbeddedFilterSeesOnlyAcceptedSamples) {
    Probe f;
    const Vector3d a(0, -1, 0);
    struct Case {
        std::string name;
        double t;
        Vector3d gyro;
        std::size_t stored, observed;  // ring entries; the observer's samples, one per time
        bool message;
    };
    const Case cases[] = {
        {"first", 1.0, Vector3d(0.1, 0, 0), 1, 1, false},
        {"same time, new rate", 1.0, Vector3d(0.2, 0, 0), 2, 1, false},
        {"later, repeated rate", 1.1, Vector3d(0.2, 0, 0), 2, 1, false},
        {"older", 0.9, Vector3d(0.3, 0, 0), 2, 1, true},
        {"later, new rate", 1.2, Vector3d(0.3, 0, 0), 3, 2, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        f.add_imu_data(imuSample(c.t, c.gyro, a));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.imuBuffer().size(), c.stored) << c.name;
        EXPECT_EQ(err.find("wrong imu data timestamp ordering: ") == 0, c.message) << c.name << ": " << err;
        if (c.message) {
            EXPECT_NE(err.find(" data is ignored."), std::string::npos);
        }
        EXPECT_EQ(f.poseFilter().imus.size(), c.observed) << c.name;
        EXPECT_EQ(f.poseFilter().imus.rbegin()->first, f.imuBuffer().back().first) << c.name;
    }
    // The readings are kept as received: in g, not turned.
    EXPECT_EQ(f.imuBuffer().back().second.tail<3>(), a);
    EXPECT_EQ(f.poseFilter().imus.rbegin()->second.gyro, Vector3d(0.3, 0, 0));

    f.add_slam_data(pose(1.0));
    f.add_slam_data(pose(0.5));
    EXPECT_EQ(f.poseBuffer().size(), 1u);
    EXPECT_EQ(f.poseFilter().exteros.size(), 1u);
}

TEST(SimpleImuSmoother, FallbacksWithTooLittleData) {
    Probe f;
    const ImuSampleList none;
    EXPECT_EQ(f.pose_at(2.0).time, -1);
    EXPECT_EQ(f.pose_at(2.0, none, true).first.time, 2.0);
    EXPECT_EQ(f.pose_at_with_imu_integ(2.0, none).first.time, 2.0);
    EXPECT_EQ(f.last_pose().first.time, -1);
    EXPECT_FALSE(f.is_gyro_static(1e9, 0.1));

    // The empty forms of both extrapolations: the default pose stamped t.
    testing::internal::CaptureStdout();
    const w::PoseT e1 = f.linear_extrap(3.0, 0.2);
    const w::PoseT e2 = f.linear_extrap(f.poseBuffer(), f.smoothedPoseBuffer(), 3.0, 0.05);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e1.time, 3.0);
    EXPECT_TRUE(e1.R.isIdentity());
    EXPECT_EQ(e2.time, 3.0);

    // Two poses: the newest one stamped t, zero velocity; more than 0.5 s after it the same.
    const Matrix3d R = Eigen::AngleAxisd(0.4, Vector3d::UnitY()).toRotationMatrix();
    f.add_slam_data(pose(1.0, R, Vector3d(1, 2, 3)));
    f.add_slam_data(pose(1.05, R, Vector3d(1, 2, 4)));
    for (double t : {1.02, 1.5001, 9.0}) {
        const auto [p, v] = f.pose_at(t, none, false);
        EXPECT_EQ(p.time, t);
        EXPECT_EQ(p.t, Vector3d(1, 2, 4));
        EXPECT_TRUE(v.isZero());
    }
    // One raw pose only from the newest one: linear_extrap(t, window) returns it unchanged.
    testing::internal::CaptureStdout();
    const w::PoseT newest = f.linear_extrap(1.2, 0.01);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(newest.time, 1.05);
    EXPECT_TRUE(out.empty());
}

TEST(SimpleImuSmoother, DeadReckoningEndsAtTOrEightyMillisecondsAfterTheLastSample) {
    Probe f(2000, 400, 0.05, Vector3d(0, 0, -9.81));
    const w::PoseT start = pose(1.0);
    const Velocity v0(1, 0, 0);
    // Empty ring: the inputs.
    auto [p, v] = f.imu_integration(start, v0, 2.0, ImuSampleList(), false);
    EXPECT_EQ(p.time, 1.0);
    EXPECT_EQ(v, v0);

    // At rest (specific force +1 g along z), turning about z at 1 rad/s, samples 1.0 to 1.1 s.
    for (int k = 0; k <= 20; ++k) f.add_imu_data(imuSample(1.0 + 0.005 * k, Vector3d(0, 0, 1 + 1e-9 * k), Vector3d(0, 0, 1)));
    std::tie(p, v) = f.imu_integration(start, v0, 3.0, ImuSampleList(), false);
    // The last step is stretched from 1.095 s to 1.18 s: rotation and translation both extrapolated.
    EXPECT_NEAR(p.time, 1.18, 1e-12);
    EXPECT_NEAR(p.t.x(), 0.18, 1e-9);
    EXPECT_NEAR(Eigen::AngleAxisd(p.R).angle(), 0.18, 1e-6);

    std::tie(p, v) = f.imu_integration(start, v0, 1.0525, ImuSampleList(), false);
    EXPECT_NEAR(p.time, 1.0525, 1e-12);
    EXPECT_NEAR(p.t.x(), 0.0525, 1e-9);
    EXPECT_NEAR(Eigen::AngleAxisd(p.R).angle(), 0.0525, 1e-6);

    // Extra samples later than the ring's carry it on.
    ImuSampleList extra;
    for (int k = 1; k <= 20; ++k) extra.push_back(imuSample(1.1 + 0.005 * k, Vector3d(0, 0, 1), Vector3d(0, 0, 1)));
    std::tie(p, v) = f.imu_integration(start, v0, 1.2, extra, true);
    EXPECT_NEAR(p.time, 1.2, 1e-12);
    EXPECT_NEAR(Eigen::AngleAxisd(p.R).angle(), 0.2, 1e-6);
    const auto [R, o] = f.imu_rotation_integration(start, 1.2, extra, false);
    EXPECT_NEAR(o, 1.2, 1e-12);
    EXPECT_NEAR(Eigen::AngleAxisd(R).angle(), 0.2, 1e-6);
    // Run through: to the last sample whatever t.
    const auto [R2, o2] = f.imu_rotation_integration(start, 1.05, extra, true);
    EXPECT_NEAR(o2, 1.2, 1e-12);
    EXPECT_NEAR(Eigen::AngleAxisd(R2).angle(), 0.2, 1e-6);
}

// Accelerating along x at 2 m/s² from 1 m/s: the stretched last step blends the velocity as it
// blends the rotation, so the velocity at the end is the one at the end's time.
TEST(SimpleImuSmoother, DeadReckoningEndsWithTheVelocityOfItsEndTime) {
    Probe f(2000, 400, 0.05, Vector3d(0, 0, -9.81));
    const double a = 2.0;  // m/s²
    for (int k = 0; k <= 20; ++k)
        f.add_imu_data(imuSample(1.0 + 0.005 * k, Vector3d(0, 0, 1e-9 * (k + 1)), Vector3d(a / 9.81, 0, 1)));
    const w::PoseT start = pose(1.0);
    const Velocity v0(1, 0, 0);
    struct Case {
        double t, end;  // query, and where the integration ends (t, or 80 ms after the last sample)
    };
    for (const Case& c : {Case{1.0525, 1.0525}, Case{1.0625, 1.0625}, Case{3.0, 1.18}}) {
        const auto [p, v] = f.imu_integration(start, v0, c.t, ImuSampleList(), false);
        EXPECT_NEAR(p.time, c.end, 1e-12) << c.t;
        EXPECT_NEAR(v.x(), v0.x() + a * (c.end - 1.0), 1e-9) << c.t;
        EXPECT_NEAR(v.y(), 0, 1e-9) << c.t;
        EXPECT_NEAR(v.z(), 0, 1e-9) << c.t;
        // Inside the samples the position is the constant-acceleration one to within the last
        // step's linear stretch (half a step of a·dt²).
        if (c.t == c.end) {
            EXPECT_NEAR(p.t.x(), (c.t - 1.0) + 0.5 * a * (c.t - 1.0) * (c.t - 1.0), 1e-5) << c.t;
        }
    }
}

// Moving along x at 1 m/s, level, poses every 20 ms, IMU every 5 ms (y-down world, at rest the
// specific force is −1 g along y). Times from 10 s: the observer reads times near 0 as just after
// an accelerometer saturation.
void feedLine(Probe& f, double from, double to) {
    int k = 0;
    for (double t = from; t <= to + 1e-9; t = from + 0.005 * ++k) {
        f.add_imu_data(imuSample(t, Vector3d(1e-6 * (k % 2), 0, 0), Vector3d(0, -1, 0)));
        if (k % 4 == 0) f.add_slam_data(pose(t, Matrix3d::Identity(), Vector3d(t, 0, 0)));
    }
}

TEST(SimpleImuSmoother, QueryPathsAtTheEdgesOfTheSmoothedPoses) {
    Probe f;
    feedLine(f, 10.0, 11.0);
    const w::PoseT& newest = f.smoothedPoseBuffer().back();
    // At the newest smoothed time: the extrapolation (with its lines), which ends at the mean time of
    // the raw poses around it, not at t; just before: interpolation.
    testing::internal::CaptureStdout();
    const w::PoseT at = f.pose_at(newest.time);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velocity at : "), std::string::npos) << out;
    EXPECT_NE(out.find("after imu integration: "), std::string::npos) << out;
    EXPECT_GT(at.time, newest.time);
    EXPECT_NEAR(at.t.x(), at.time, 1e-9);
    testing::internal::CaptureStdout();
    const w::PoseT before = f.pose_at(newest.time - 0.01);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_NEAR(before.t.x(), newest.time - 0.01, 1e-9);
    EXPECT_EQ(before.time, newest.time - 0.01);

    // The least-squares extrapolation from raw poses, its step capped at 0.1 s past the newest.
    testing::internal::CaptureStdout();
    const w::PoseT ahead = f.linear_extrap(11.05, 0.1);
    const w::PoseT far = f.linear_extrap(12.0, 0.1);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(ahead.t.x(), 11.05, 1e-9);
    EXPECT_NEAR(far.t.x(), 11.1, 1e-9);
    EXPECT_EQ(far.time, 12.0);

    // The observer's first query seeds it at the newest pose (and finds no history before it); once
    // more data came, its estimate at the newest time follows the line. Reset clears only it.
    f.last_pose();
    feedLine(f, 11.02, 11.2);
    const auto [last, v] = f.last_pose();
    EXPECT_NEAR(last.time, 11.2, 1e-9);
    EXPECT_NEAR(last.t.x(), 11.2, 0.05);
    const std::size_t imu = f.imuBuffer().size(), poses = f.smoothedPoseBuffer().size();
    f.reset();
    EXPECT_TRUE(f.poseFilter().imus.empty());
    EXPECT_TRUE(f.poseFilter().exteros.empty());
    EXPECT_TRUE(f.poseFilter().states.empty());
    EXPECT_EQ(f.imuBuffer().size(), imu);
    EXPECT_EQ(f.smoothedPoseBuffer().size(), poses);
}

class SimpleImuSmootherData : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto mav0 = syntheticMav0();
        if (!std::filesystem::exists(mav0 / "imu0" / "data.csv")) return;
        motion = new Motion(readMotion(mav0, true));
    }
    static void TearDownTestSuite() {
        delete motion;
        motion = nullptr;
    }
    void SetUp() override { ASSERT_NE(motion, nullptr) << "synthetic sequence missing: " << syntheticMav0(); }
    static Motion* motion;
};
Motion* SimpleImuSmootherData::motion = nullptr;

TEST_F(SimpleImuSmootherData, DeadReckoningFromTheTruthFollowsTheTruthAndRk4) {
    const std::vector<wq::test::Sample>& s = motion->samples;
    double worstTruth = 0, worstRk4 = 0;
    for (std::size_t i0 = 400; i0 + 21 < s.size(); i0 += 500) {
        Probe f(2000, 400, 0.05, kGravityZUp);
        for (std::size_t i = i0; i <= i0 + 20; ++i) f.add_imu_data(imuOf(s[i]));
        const Vector3d v0 = (s[i0 + 1].p - s[i0 - 1].p) / (s[i0 + 1].t - s[i0 - 1].t);
        const auto [p, v] = f.imu_integration(truthOf(s[i0]), Velocity(v0), s[i0 + 20].t, ImuSampleList(), false);
        EXPECT_NEAR(p.time, s[i0 + 20].t, 1e-12);
        std::vector<ImuData> samples;
        for (std::size_t i = i0; i <= i0 + 20; ++i) samples.push_back(imuOf(s[i]));
        const Rk4State ref = rk4({Quaterniond(s[i0].R), s[i0].p, v0}, samples, 0, 20, kGravityZUp);
        worstTruth = std::max(worstTruth, (p.t - s[i0 + 20].p).norm());
        worstRk4 = std::max(worstRk4, (p.t - ref.p).norm());
    }
    std::printf("dead reckoning over 0.1 s: worst %.3f mm from the truth, %.3f mm from RK4\n", 1e3 * worstTruth,
                1e3 * worstRk4);
    EXPECT_LT(worstTruth, 0.002);
    EXPECT_LT(worstRk4, 0.001);
}

TEST_F(SimpleImuSmootherData, PosesInsideTheSpanAndFiftyMillisecondsAhead) {
    const std::vector<wq::test::Sample>& s = motion->samples;
    Probe f(2000, 400, 0.05, kGravityZUp);
    Probe exact(2000, 400, 0.05, kGravityZUp);  // fed the true poses: the smoothing's own error
    NoisyPoses noisy(1);
    double sumExact = 0, sumIn = 0, sumAhead = 0, sumInteg = 0, worstAhead = 0, worstInteg = 0;
    int nIn = 0, nAhead = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i + 10 < s.size(); ++i) {
        f.add_imu_data(imuOf(s[i]));
        exact.add_imu_data(imuOf(s[i]));
        if (next >= motion->slam.size() || motion->slam[next] != i) continue;
        ++next;
        f.add_slam_data(noisy(s[i]));
        exact.add_slam_data(truthOf(s[i]));
        if (s[i].t - s[0].t < 2.0) continue;
        // Inside the smoothed span: 150 ms back. (The newest smoothed pose lies 50 ms before the
        // newest pose, or 100 ms when its window's oldest pose fell on the edge.)
        const w::PoseT in = f.pose_at(s[i - 30].t);
        sumExact += (exact.pose_at(s[i - 30].t).t - s[i - 30].p).squaredNorm();
        sumIn += (in.t - s[i - 30].p).squaredNorm();
        ++nIn;
        if (next % 4 != 0) continue;  // the observer replays its inputs on each query
        ImuSampleList extra;
        for (std::size_t k = i + 1; k <= i + 10; ++k) extra.push_back(imuOf(s[k]));
        const double t = s[i + 10].t;
        testing::internal::CaptureStdout();
        const double e = (f.pose_at(t, extra, true).first.t - s[i + 10].p).norm();
        const double ei = (f.pose_at_with_imu_integ(t, extra).first.t - s[i + 10].p).norm();
        testing::internal::GetCapturedStdout();
        sumAhead += e * e;
        sumInteg += ei * ei;
        worstAhead = std::max(worstAhead, e);
        worstInteg = std::max(worstInteg, ei);
        ++nAhead;
    }
    ASSERT_GT(nAhead, 50);
    const double rmsExact = std::sqrt(sumExact / nIn), rmsIn = std::sqrt(sumIn / nIn), rmsAhead = std::sqrt(sumAhead / nAhead),
                 rmsInteg = std::sqrt(sumInteg / nAhead);
    std::printf("synthetic 30 s: pose_at(t) %.2f mm RMS (%.2f mm from true poses); 50 ms ahead: observer %.2f mm RMS (worst %.2f), mean of "
                "poses %.2f mm RMS (worst %.2f)\n",
                1e3 * rmsIn, 1e3 * rmsExact, 1e3 * rmsAhead, 1e3 * worstAhead, 1e3 * rmsInteg, 1e3 * worstInteg);
    EXPECT_LT(rmsIn, 0.005);
    EXPECT_LT(rmsAhead, 0.02);
    EXPECT_LT(rmsInteg, 0.02);
}

TEST_F(SimpleImuSmootherData, GyroscopeAtRestThenMoving) {
    const std::vector<wq::test::Sample>& s = motion->samples;
    Probe f(2000, 400, 0.05, kGravityZUp);
    std::size_t i = 0;
    for (; s[i].t - s[0].t < 1.5; ++i) f.add_imu_data(imuOf(s[i]));
    EXPECT_TRUE(f.is_gyro_static(0.02, 0.1));
    for (; s[i].t - s[0].t < 4.0; ++i) f.add_imu_data(imuOf(s[i]));
    EXPECT_FALSE(f.is_gyro_static(0.02, 0.1));
}

}  // namespace
}  // namespace simple_imu_smoother_test
