// The gyro filter on an injected clock, against Eigen's angle-axis rotations: integration and
// extrapolation, the confidence time-out, the accepted and refused poses and samples, the ring's
// capacity, the prediction query; and on the EuRoC excerpt's whole IMU against a reference
// integration written here with Eigen quaternions.
#include "slam/filters/gyro_filter.h"

#include "tests/support/euroc_csv.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using wq::test::angleBetween;

using w::GyroFilter;
using OutputState = w::Filter::OutputState;

// R0·Exp(ω·dt) through Eigen's angle-axis.
Eigen::Matrix3d turned(const Eigen::Matrix3d& R0, const Eigen::Vector3d& omega, double dt) {
    const double angle = omega.norm() * dt;
    if (omega.norm() == 0) return R0;
    return R0 * Eigen::AngleAxisd(angle, omega.normalized()).toRotationMatrix();
}

ImuData gyroSample(double t, const Eigen::Vector3d& omega) {
    ImuData s;
    s.time = t;
    s.gyro = omega;
    return s;
}

w::PoseT pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, double time) {
    return w::PoseT(fq::Transform_<double>(R, t), time);
}

// Every state of the gyro filter carries its origin and no velocity, acceleration or offset.
void expectGyroState(const OutputState& s) {
    EXPECT_EQ(s.poseFrom, w::FromGyroFilter);
    EXPECT_EQ(static_cast<int>(s.poseFrom), 19);
    for (const Eigen::Vector3d& v : {s.speed, s.linAcc, s.gyro, s.angAcc, s.accOffset, s.gyroOffset}) {
        EXPECT_EQ(v, Eigen::Vector3d::Zero());
    }
}

class GyroFilterClock : public testing::Test {
protected:
    double now = 10.0;
    GyroFilter filter{[this] { return now; }};
    std::mt19937 rng{7};
    const Eigen::Matrix3d R0 = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
    const Eigen::Vector3d T0{1, -2, 0.5};

    Eigen::Vector3d randomRate() {
        std::normal_distribution<double> n(0, 1);
        Eigen::Vector3d axis(n(rng), n(rng), n(rng));
        return 1.3 * axis.normalized();
    }
};

TEST_F(GyroFilterClock, IntegratesAndExtrapolatesAConstantRate) {
    const Eigen::Vector3d omega = randomRate();
    filter.update_extero(pose(R0, T0, 10.0), 1.0, false);
    for (int i = 1; i <= 20; ++i) filter.update_imu(gyroSample(10.0 + 0.005 * i, omega));
    now = 10.1;
    struct Case {
        const char* what;
        double t;
    };
    for (const Case& c : {Case{"at the newest sample", 10.1}, Case{"extrapolated ahead", 10.137},
                          Case{"rotated back before the newest sample", 10.08}}) {
        const OutputState s = filter.getStateAt(c.t);
        EXPECT_LT(angleBetween(s.pose.R, turned(R0, omega, c.t - 10.0)), 1e-12) << c.what;
        EXPECT_EQ(s.pose.t, T0) << c.what;
        EXPECT_EQ(s.pose.time, c.t) << c.what;
        EXPECT_EQ(s.confidence, 1.0);
        expectGyroState(s);
    }
    // The prediction query: clock + 0.1 s with the newest rate; the gains change nothing.
    const OutputState predicted = filter.getStateWithPred(0.1, 5, -5, 3);
    EXPECT_DOUBLE_EQ(predicted.pose.time, 10.2);
    EXPECT_LT(angleBetween(predicted.pose.R, turned(R0, omega, 0.2)), 1e-12);
    const OutputState plain = filter.getStateWithPred(0.1, 0, 0, 0);
    EXPECT_EQ(plain.pose.R, predicted.pose.R);
    expectGyroState(predicted);

    // Rates that change: each sample's rate is held over the interval that ends at it, and the
    // newest rate extrapolates.
    const Eigen::Vector3d omega2 = randomRate();
    filter.update_imu(gyroSample(10.11, omega2));
    filter.update_imu(gyroSample(10.125, omega));
    const Eigen::Matrix3d expected = turned(turned(turned(R0, omega, 0.1), omega2, 0.01), omega, 0.015 + 0.01);
    EXPECT_LT(angleBetween(filter.getStateAt(10.135).pose.R, expected), 1e-12);
}

TEST_F(GyroFilterClock, StatesWithoutSamplesToIntegrateAreTheLastPose) {
    const Eigen::Vector3d omega = randomRate();
    struct Case {
        const char* what;
        std::vector<double> sampleTimes;
    };
    const Case cases[] = {
        {"empty ring", {}},
        {"no sample newer than the pose", {9.9, 9.95, 10.0}},
    };
    for (const Case& c : cases) {
        GyroFilter f([this] { return now; });
        for (double t : c.sampleTimes) f.update_imu(gyroSample(t, omega));
        f.update_extero(pose(R0, T0, 10.0), 0.8, false);
        for (double t : {10.0, 10.3, 9.5}) {
            const OutputState s = f.getStateAt(t);
            EXPECT_EQ(s.pose.R, R0) << c.what;
            EXPECT_EQ(s.pose.t, T0) << c.what;
            EXPECT_EQ(s.pose.time, t) << c.what;
            EXPECT_EQ(s.confidence, 0.8) << c.what;
            expectGyroState(s);
        }
    }
}

TEST_F(GyroFilterClock, ConfidenceAndAcceptedPoses) {
    filter.update_extero(pose(R0, T0, 10.0), 0.5, false);
    EXPECT_EQ(filter.getStateAt(10.0).confidence, 0.5) << "0.5 is accepted";
    // Refused: confidence 0 or below, whatever the rest.
    for (double refused : {0.0, -1.0}) {
        filter.update_extero(pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(9, 9, 9), 10.2), refused, false);
    }
    now = 10.5;  // exactly 0.5 s after the pose: kept
    OutputState s = filter.getStateAt(10.5);
    EXPECT_EQ(s.confidence, 0.5);
    EXPECT_EQ(s.pose.R, R0);
    EXPECT_EQ(s.pose.t, T0);
    now = 10.500001;  // just after: 0, and 0 it stays until the next accepted pose
    EXPECT_EQ(filter.getStateAt(10.5).confidence, 0.0);
    now = 10.1;
    EXPECT_EQ(filter.getStateAt(10.1).confidence, 0.0);
    filter.update_extero(pose(R0, T0, 10.1), 0.9, true);
    EXPECT_EQ(filter.getStateAt(10.1).confidence, 0.9);
    EXPECT_EQ(filter.getStateWithPred(0, 0, 0, 0).confidence, 0.9);
}

TEST_F(GyroFilterClock, BeforeAnyPoseTheFirstSampleTurnsFromMinusOneSecond) {
    const Eigen::Vector3d omega(0, 0, 0.2);
    filter.update_imu(gyroSample(1.0, omega));
    filter.update_imu(gyroSample(1.5, omega));
    const OutputState s = filter.getStateAt(2.0);
    EXPECT_LT(angleBetween(s.pose.R, turned(Eigen::Matrix3d::Identity(), omega, 3.0)), 1e-12);
    EXPECT_EQ(s.confidence, 0.0);
    EXPECT_EQ(s.pose.t, Eigen::Vector3d::Zero());
}

TEST_F(GyroFilterClock, OnlyTheLastHundredSamplesAreIntegrated) {
    const Eigen::Vector3d early(3, 0, 0), late(0, 0.7, 0);
    filter.update_extero(pose(R0, T0, 10.0), 1.0, false);
    for (int i = 1; i <= 150; ++i) filter.update_imu(gyroSample(10.0 + 0.01 * i, i <= 50 ? early : late));
    // The oldest sample held (the 51st) turns from the pose's time to its own.
    EXPECT_LT(angleBetween(filter.getStateAt(11.5).pose.R, turned(R0, late, 1.5)), 1e-12);
}

TEST_F(GyroFilterClock, NonFiniteInputIsDropped) {
    const Eigen::Vector3d omega = randomRate();
    filter.update_extero(pose(R0, T0, 10.0), 1.0, false);
    for (int i = 1; i <= 10; ++i) filter.update_imu(gyroSample(10.0 + 0.005 * i, omega));
    const OutputState before = filter.getStateAt(10.06);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Eigen::Matrix3d badR = R0;
    badR(1, 2) = nan;
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    filter.update_imu(gyroSample(10.052, Eigen::Vector3d(nan, 0, 0)));
    filter.update_imu(gyroSample(nan, omega));
    filter.update_imu(gyroSample(10.053, Eigen::Vector3d(0, inf, 0)));
    filter.update_extero(pose(badR, T0, 10.051), 1.0, false);
    filter.update_extero(pose(R0, Eigen::Vector3d(0, 0, nan), 10.051), 1.0, false);
    filter.update_extero(pose(R0, T0, nan), 1.0, false);
    filter.update_extero(pose(R0, T0, 10.051), nan, false);
    filter.update_extero(pose(R0, T0, 10.051), inf, false);
    const std::string log = capture.text();

    const OutputState after = filter.getStateAt(10.06);
    EXPECT_TRUE(after.pose.R.allFinite());
    EXPECT_EQ(after.pose.R, before.pose.R);
    EXPECT_EQ(after.pose.t, before.pose.t);
    EXPECT_EQ(after.confidence, 1.0);
    EXPECT_NE(log.find("GyroFilter drops an IMU sample with a non-finite time or gyroscope"), std::string::npos);
    EXPECT_NE(log.find("GyroFilter drops a pose with a non-finite"), std::string::npos);
}

TEST_F(GyroFilterClock, RestartWithoutCallbackStartsNoThread) {
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    filter.reset(true);
    EXPECT_NE(capture.text().find("GyroFilter setting empty callback"), std::string::npos);
    // No thread to join: a second reset and the destructor return at once.
    filter.reset(false);
}

// The EuRoC excerpt's IMU (145 s at 200 Hz) through the filter, with a pose every 0.25 s taken
// from a reference integration that holds each sample's rate over the interval ending at it.
TEST(GyroFilterRecording, FollowsAReferenceIntegrationOverTheWholeSequence) {
    const std::filesystem::path csv = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0" / "imu0" / "data.csv";
    ASSERT_TRUE(std::filesystem::exists(csv)) << "shared data missing: " << csv;
    const std::vector<wq::test::EurocCsvRow> rows = wq::test::read_euroc_csv(csv, 6);
    ASSERT_GT(rows.size(), 28000u);

    double now = 0;
    GyroFilter filter([&now] { return now; });
    const std::int64_t ns0 = rows.front().t_ns;
    Eigen::Quaterniond reference = Eigen::Quaterniond::Identity();
    double previous = -1;
    double worst = 0;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double t = static_cast<double>(rows[i].t_ns - ns0) * 1e-9 + 1;
        const Eigen::Vector3d omega(rows[i].values[0], rows[i].values[1], rows[i].values[2]);
        if (previous >= 0 && omega.norm() > 0) {
            reference = reference * Eigen::Quaterniond(Eigen::AngleAxisd(omega.norm() * (t - previous), omega.normalized()));
            reference.normalize();
        }
        previous = t;
        now = t;
        filter.update_imu(gyroSample(t, omega));
        const bool poseHere = i % 50 == 0;  // every 0.25 s
        if (poseHere) {
            filter.update_extero(pose(reference.toRotationMatrix(), Eigen::Vector3d(0.001 * i, 0, 0), t), 1.0, false);
        }
        // At a pose no sample is newer than it: the state is the pose, also 2 ms on.
        const Eigen::Quaterniond ahead =
            poseHere || omega.norm() == 0 ? reference
                                          : reference * Eigen::Quaterniond(Eigen::AngleAxisd(omega.norm() * 0.002, omega.normalized()));
        const double errorAt = angleBetween(filter.getStateAt(t).pose.R, reference.toRotationMatrix());
        const double errorAhead = angleBetween(filter.getStateAt(t + 0.002).pose.R, ahead.toRotationMatrix());
        worst = std::max({worst, errorAt, errorAhead});
        ++checked;
    }
    EXPECT_EQ(checked, rows.size());
    EXPECT_LT(worst, 1e-9);
}

}  // namespace
