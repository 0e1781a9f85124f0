// The LED-to-IMU rotation estimate: a controller turned about each of its axes at 30°/s with its
// gyro in a frame turned by a known rotation gives that rotation back; the pairs that are skipped
// and why; the axis cap; the sample store's trimming; the tracker's log line.
#include "slam/controller/imu_calibration.h"

#include "slam/controller/controller_private.h"
#include "tests/support/led_images.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace imu_calibration_test {

using ctrl::ImuCalibData;
using ctrl::ImuCalibStep;

constexpr double kDeg = M_PI / 180;

// A controller turning at a constant rate (rad/s, controller frame) from R0 at time t0; its gyro
// reads imuFromLeds · rate.
struct Turn {
    Eigen::Matrix3d R0 = Eigen::Matrix3d::Identity();
    Eigen::Vector3d rate = Eigen::Vector3d::Zero();
    double t0 = 0;

    fq::Transform_<double> pose(double t) const {
        const double a = rate.norm() * (t - t0);
        const Eigen::Matrix3d R =
            a > 0 ? Eigen::Matrix3d(R0 * Eigen::AngleAxisd(a, rate.normalized())) : R0;
        return fq::Transform_<double>(R, Eigen::Vector3d(0.1, 0.2, 0.5));
    }
};

// Samples every `step` seconds over [t0, t1], with white gyro noise of `sigma` rad/s per axis.
void addSamples(ImuCalibData& D, const Eigen::Vector3d& gyro, double t0, double t1, double step,
                const Eigen::Vector3d& bias = Eigen::Vector3d::Zero(), double sigma = 0) {
    static std::mt19937 engine(3);
    std::normal_distribution<double> normal(0.0, sigma > 0 ? sigma : 1.0);
    const long n = std::lround((t1 - t0) / step);
    for (long k = 0; k <= n; ++k) {
        ImuData s;
        s.time = t0 + double(k) * step;
        s.gyro = gyro + bias;
        if (sigma > 0) s.gyro += Eigen::Vector3d(normal(engine), normal(engine), normal(engine));
        D.addSample(s);
    }
}

TEST(ImuCalibration, RecoversTheImuRotationFromTurnsAboutEachAxis) {
    const Eigen::Matrix3d imuFromLeds =
        Eigen::AngleAxisd(25 * kDeg, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::Vector3d bias(0.004, -0.003, 0.002);  // rad/s, known to the step as the filter's offset
    ImuCalibData D;
    Eigen::Matrix3d estimate = Eigen::Matrix3d::Identity();
    int accepted = 0;
    double t = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        Turn turn;
        turn.R0 = Eigen::AngleAxisd(0.3 * axis, Eigen::Vector3d::UnitY()).toRotationMatrix();
        turn.rate = 30 * kDeg * Eigen::Vector3d::Unit(axis);
        turn.t0 = t;
        addSamples(D, imuFromLeds * turn.rate, t - 0.01, t + 1.01, 0.001, bias, 0.01);
        // Localisations between samples, so that both partial steps count.
        for (double tl = t + 0.0004; tl < t + 1.0; tl += 0.02) {
            const ImuCalibStep result = ctrl::updateImuCalibration(D, bias, turn.pose(tl), tl, &estimate);
            if (result == ImuCalibStep::Accepted) ++accepted;
        }
        t += 1.5;  // the first pair of the next turn is more than 0.2 s apart: skipped
    }
    EXPECT_EQ(D.axisCounts[0] + D.axisCounts[1] + D.axisCounts[2], accepted);
    for (int axis = 0; axis < 3; ++axis) EXPECT_GE(D.axisCounts[axis], 45) << axis;
    const double error = Eigen::Quaterniond(estimate).angularDistance(Eigen::Quaterniond(imuFromLeds));
    EXPECT_LT(error / kDeg, 0.5);
    std::printf("LED-to-IMU rotation error %.2e deg over %d pairs\n", error / kDeg, accepted);
}

// Noise-free gyro, localisations between samples (so that both partial steps of every pair are
// large): one pair about x and one about y fix the rotation, which must then come out exact.
TEST(ImuCalibration, ExactTurnsGiveTheExactRotation) {
    const Eigen::Matrix3d imuFromLeds =
        Eigen::AngleAxisd(25 * kDeg, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    ImuCalibData D;
    Eigen::Matrix3d estimate = Eigen::Matrix3d::Identity();
    double t = 1.0;
    for (int axis = 0; axis < 2; ++axis) {
        Turn turn;
        turn.rate = 30 * kDeg * Eigen::Vector3d::Unit(axis);
        turn.t0 = t;
        addSamples(D, imuFromLeds * turn.rate, t - 0.01, t + 0.05, 0.001);
        // The first turn's first localisation, then one a second after the last: no pair.
        ASSERT_EQ(ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(t + 0.0002), t + 0.0002),
                  axis == 0 ? ImuCalibStep::First : ImuCalibStep::TooFarApart);
        ASSERT_EQ(ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(t + 0.0398), t + 0.0398, &estimate),
                  ImuCalibStep::Accepted);
        t += 1.0;
    }
    const double error = Eigen::Quaterniond(estimate).angularDistance(Eigen::Quaterniond(imuFromLeds));
    EXPECT_LT(error, 1e-9);
    // The integrated turns equal the optical ones, partial steps included, so the true rotation
    // satisfies both pairs' equations exactly (a turn short by a partial step leaves 1e-4 of them).
    const Eigen::Quaterniond truth(imuFromLeds);
    const Eigen::Vector4d q(truth.w(), truth.x(), truth.y(), truth.z());
    EXPECT_LT(q.dot(D.rotationSystem * q), 1e-12 * D.rotationSystem.trace());
}

TEST(ImuCalibration, PairsThatAreSkipped) {
    struct Case {
        const char* name;
        Eigen::Vector3d rate;  // rad/s, controller frame
        double dt;             // seconds between the two localisations
        double samplesUntil;   // the store's newest sample, seconds after the first localisation
        ImuCalibStep expected;
    };
    const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
    const Case cases[] = {
        {"0.25 s apart", 30 * kDeg * x, 0.25, 0.3, ImuCalibStep::TooFarApart},
        {"0.19 s apart", 30 * kDeg * x, 0.19, 0.3, ImuCalibStep::Accepted},
        // w::geodesic_distance is √2 times the angle: its 20° limit is a turn of 14.14°.
        {"geodesic 21 degrees", 210 / std::sqrt(2.0) * kDeg * x, 0.1, 0.3, ImuCalibStep::TooMuchTurn},
        {"geodesic 19 degrees", 190 / std::sqrt(2.0) * kDeg * x, 0.1, 0.3, ImuCalibStep::Accepted},
        {"2.9 degrees a second", 2.9 * kDeg * x, 0.1, 0.3, ImuCalibStep::TooSlow},
        {"3.1 degrees a second", 3.1 * kDeg * x, 0.1, 0.3, ImuCalibStep::Accepted},
        {"diagonal axis", 30 * kDeg * Eigen::Vector3d(1, 1, 1).normalized(), 0.02, 0.3, ImuCalibStep::NoFreeAxis},
        {"0.76 on one axis", 30 * kDeg * Eigen::Vector3d(0.76, std::sqrt(1 - 0.76 * 0.76), 0), 0.02, 0.3,
         ImuCalibStep::Accepted},
        {"0.74 on one axis", 30 * kDeg * Eigen::Vector3d(0.74, std::sqrt(1 - 0.74 * 0.74), 0), 0.02, 0.3,
         ImuCalibStep::NoFreeAxis},
        {"newer than every sample", 30 * kDeg * x, 0.02, 0.015, ImuCalibStep::NoSamples},
        {"no full step inside", 30 * kDeg * x, 0.0008, 0.3, ImuCalibStep::NoFullStep},
    };
    for (const Case& c : cases) {
        ImuCalibData D;
        Turn turn;
        turn.rate = c.rate;
        turn.t0 = 1.0;
        addSamples(D, c.rate, 0.9, 1.0 + c.samplesUntil, 0.001);
        EXPECT_EQ(ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(1.0002), 1.0002),
                  ImuCalibStep::First)
            << c.name;
        EXPECT_EQ(ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(1.0002 + c.dt), 1.0002 + c.dt),
                  c.expected)
            << c.name;
        // Accepted or not, the second localisation starts the next pair.
        EXPECT_EQ(D.lastTime, 1.0002 + c.dt) << c.name;
    }
}

// With samples 30 ms apart the cap is int(10 / 0.03) + 1 = 334 pairs per axis.
TEST(ImuCalibration, EachAxisAcceptsAtMostItsCap) {
    ImuCalibData D;
    Turn turn;
    turn.rate = 30 * kDeg * Eigen::Vector3d::UnitZ();
    turn.t0 = 1.0;
    addSamples(D, turn.rate, 0.95, 1.0 + 340 * 0.1, 0.03);
    ASSERT_EQ(ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(1.01), 1.01), ImuCalibStep::First);
    int accepted = 0;
    ImuCalibStep last = ImuCalibStep::First;
    for (int i = 1; i <= 336; ++i) {
        const double t = 1.01 + 0.1 * i;
        last = ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), turn.pose(t), t);
        if (last == ImuCalibStep::Accepted) ++accepted;
    }
    EXPECT_EQ(accepted, 334);
    EXPECT_EQ(D.axisCounts[2], 334);
    EXPECT_EQ(last, ImuCalibStep::NoFreeAxis);
}

TEST(ImuCalibration, StoreKeepsOneSampleBeforeThePreviousLocalisationAndIsBounded) {
    ImuCalibData D;
    EXPECT_EQ(D.samples.size(), ImuCalibData::kPlaceholders);
    EXPECT_EQ(D.samples.front().time, -1);
    addSamples(D, Eigen::Vector3d::Zero(), 1.0, 1.5, 0.001);
    ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), fq::Transform_<double>(), 1.2);
    EXPECT_EQ(D.samples.size(), ImuCalibData::kPlaceholders + 501);  // the first step only records
    ctrl::updateImuCalibration(D, Eigen::Vector3d::Zero(), fq::Transform_<double>(), 1.3);
    // Placeholders and samples before 1.2 are gone except the newest of them.
    ASSERT_FALSE(D.samples.empty());
    EXPECT_LT(D.samples[0].time, 1.2);
    EXPECT_GE(D.samples[1].time, 1.2);
    EXPECT_NEAR(D.samples[0].time, 1.199, 1e-9);

    addSamples(D, Eigen::Vector3d::Zero(), 2.0, 2.0 + 0.001 * 30000, 0.001);
    EXPECT_EQ(D.samples.size(), ImuCalibData::kMaxSamples);
    EXPECT_NEAR(D.samples.back().time, 32.0, 1e-9);
}

// The tracker's step reads the gyro offset from the controller's filter and logs the estimate
// after every accepted pair, for that controller only.
TEST(ImuCalibration, TrackerLogsTheRotationAfterEachAcceptedPair) {
    ctrl::Controller::Private tracker(1, wq::test::pdm_stereo_calibration(), false, 1);
    const Eigen::Vector3d rate = 30 * kDeg * Eigen::Vector3d::UnitY();
    for (long k = 0; k <= 100; ++k) {
        ImuData s;
        s.time = 1.0 + 0.001 * double(k);
        s.gyro = rate;
        tracker.imuCalibData[1].addSample(s);
    }
    Turn turn;
    turn.rate = rate;
    turn.t0 = 1.0;
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    tracker.updateImuCalibration(turn.pose(1.0105), 1.0105, 1);
    tracker.updateImuCalibration(turn.pose(1.0305), 1.0305, 1);
    tracker.updateImuCalibration(turn.pose(1.0305), 1.0305, 2);  // no such controller index
    const std::string text = capture.text();
    EXPECT_NE(text.find("Controller LEDs to IMU rotation: (0 1 0)\n"), std::string::npos) << text;
    EXPECT_EQ(tracker.imuCalibData[1].axisCounts[1], 1);
    EXPECT_EQ(tracker.imuCalibData[0].lastTime, -1);
}

}  // namespace imu_calibration_test
