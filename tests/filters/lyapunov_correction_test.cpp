// The Lyapunov pose filter's correction: the first pose initialises, refused and short steps, the
// gain schedule with its still and saturation gains, the output during the first 2 s, the offset
// bounds, when the temperature tables learn, non-finite poses; and the closed loop on a perfect
// static IMU against the textbook: the position step response of s³ + kP·s² + kV·s + kA (Eigen's
// matrix exponential), and the accelerometer and gyroscope offsets learnt from a biased IMU.
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using fq::pfil::LyapunovPoseFilter;
using wq::test::expectSameState;
using wq::test::gains;
using wq::test::imuSample;
using wq::test::poseAt;
using wq::test::restSample;
using wq::test::SlamConsoleCapture;

// The clock of most cases; a clock that starts at 0 behaves alike (ClockAtZero...).
constexpr double kT0 = 10;

const std::array<double, 5> kSchedule{10, 2, 20.142857142857146, 124.89795918367348, 220.40816326530614};

void expectGains(const LyapunovPoseFilter& f, const std::array<double, 5>& expected) {
    const auto g = gains(f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(g[i], expected[i], 1e-12 * std::max(1.0, expected[i])) << "gain " << i;
}

// No learning beyond the two offsets, no file.
LyapunovPoseFilter quietFilter() {
    LyapunovPoseFilter f;
    f.dynamicCalibration = false;
    f.gravityDriftLearning = false;
    f.extRLearning = false;
    return f;
}

TEST(LyapunovCorrection, FirstPoseInitialisesSecondCorrects) {
    LyapunovPoseFilter f = quietFilter();
    const Eigen::Matrix3d E = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix();
    f.update(wq::test::posePlain(4, E, Eigen::Vector3d(1, 2, 3), 9), restSample(4));
    EXPECT_TRUE(f.state.initialized);
    EXPECT_EQ(f.state.initTime, 4);
    EXPECT_EQ(f.state.t, 4);
    EXPECT_EQ(f.state.exteroPosition, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(f.state.exteroConfidence, 9);
    EXPECT_TRUE(f.state.rotation.isApprox(E, 1e-15));
    const LyapunovPoseFilter::State initial = f.state;

    f.update(wq::test::posePlain(4.005, E, Eigen::Vector3d(1, 2, 3.01), 8), restSample(4.005));
    EXPECT_EQ(f.state.t, 4.005);
    EXPECT_EQ(f.state.initTime, 4);
    EXPECT_EQ(f.state.lastExteroTime, 4.005);
    EXPECT_NE(f.state.position, initial.position);
    EXPECT_EQ(f.state.outputPosition, Eigen::Vector3d(1, 2, 3.01));  // within 2 s: the pose's
}

TEST(LyapunovCorrection, RefusedAndShortSteps) {
    struct Case {
        double t;
        int level;
        const char* text;
        bool corrects;
    };
    const Case cases[] = {
        {1.0, fq::log::DEBUG, "null time step", false},
        {0.99, fq::log::DEBUG, "negative time step: -0.01", false},
        {1.0004, fq::log::DEV, "*too short time step", true},
    };
    for (const Case& c : cases) {
        LyapunovPoseFilter f = quietFilter();
        f.update(poseAt(1), restSample(1));
        const LyapunovPoseFilter::State before = f.state;
        SlamConsoleCapture capture(c.level);
        f.update(poseAt(c.t, Eigen::Vector3d(0, 0, 0.01)), restSample(c.t));
        const std::string text = capture.text();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.text;
        EXPECT_EQ(text.find("**too"), std::string::npos);
        if (c.corrects) {
            EXPECT_EQ(f.state.t, c.t);
        } else {
            expectSameState(f.state, before);
        }
    }
}

TEST(LyapunovCorrection, ScheduleOverridesTheGainsSet) {
    LyapunovPoseFilter f = quietFilter();
    f.setDynamics(0.5, 3, 0.1, 0.2, 2);
    f.update(poseAt(kT0), restSample(kT0));
    expectGains(f, {7, 6, 46.5, 517.5, 675});  // the first pose only initialises
    for (int i = 1; i <= 3; ++i) {
        f.update(poseAt(kT0 + i * 0.005), restSample(kT0 + i * 0.005));
        expectGains(f, kSchedule);
    }
    // Without the schedule the set gains are used as they are.
    LyapunovPoseFilter g = quietFilter();
    g.gainSchedule = false;
    g.setAdvancedDynamics(1, 2, 3, 4, 5);
    g.update(poseAt(kT0), restSample(kT0));
    g.update(poseAt(kT0 + 0.005), restSample(kT0 + 0.005));
    expectGains(g, {1, 2, 3, 4, 5});
}

TEST(LyapunovCorrection, RestingDeviceReadsZeroAcceleration) {
    LyapunovPoseFilter f = quietFilter();
    f.update(poseAt(kT0), restSample(kT0));
    f.update(poseAt(kT0 + 0.005), restSample(kT0 + 0.005));
    EXPECT_LT(f.state.acceleration.norm(), 1e-12);
}

TEST(LyapunovCorrection, StillDeviceWithStaticGainsStopsExactly) {
    LyapunovPoseFilter f = quietFilter();
    f.staticGains = true;
    double t = kT0;
    f.update(poseAt(t), restSample(t));
    bool sawStillGains = false;
    for (int i = 0; i < 100; ++i) {
        t += 0.005;
        f.update(poseAt(t), restSample(t));
        if (f.state.staticDuration > 0.2) {
            sawStillGains = true;
            expectGains(f, {2, 10, 1, 0, 1});
            EXPECT_EQ(f.state.velocity, Eigen::Vector3d::Zero());
        } else {
            expectGains(f, kSchedule);
        }
    }
    EXPECT_TRUE(sawStillGains);
}

TEST(LyapunovCorrection, SaturationBoostsTheTranslationGainsAndHandsOutThePose) {
    LyapunovPoseFilter f = quietFilter();
    f.update(poseAt(kT0), restSample(kT0));
    double t = kT0;
    for (int i = 0; i < 600; ++i) {  // past the first 2 s
        t += 0.005;
        f.update(poseAt(t), restSample(t));
    }
    fq::pfil::Imu saturated = restSample(t + 0.005);
    saturated.accSaturated[1] = true;
    f.update(poseAt(t + 0.005), saturated);
    t += 0.005;
    const double saturationTime = t;
    // 0.3 s later, a pose away from the filter's position.
    while (t < saturationTime + 0.3 - 1e-9) {
        t += 0.005;
        f.update(poseAt(t, Eigen::Vector3d(0.1, 0, 0)), restSample(t));
    }
    expectGains(f, {10, 2, 60, 900, 10});
    EXPECT_EQ(f.state.outputPosition, Eigen::Vector3d(0.1, 0, 0));
    EXPECT_NE(f.state.position, Eigen::Vector3d(0.1, 0, 0));
    // 0.6 s after it the schedule is back and the output is the observer's.
    while (t < saturationTime + 0.6) {
        t += 0.005;
        f.update(poseAt(t, Eigen::Vector3d(0.1, 0, 0)), restSample(t));
    }
    expectGains(f, kSchedule);
    EXPECT_EQ(f.state.outputPosition, f.state.position);
}

// A clock that starts at 0 is no different from one that starts at 10: its first half second is
// neither right after a saturation (which would boost the translation gains) nor, with shock
// detection on, right after a shock (which would override the acceleration). The device
// accelerates along x and the poses follow it, every 4 ms for 0.4 s.
TEST(LyapunovCorrection, ClockAtZeroHasNoSaturationOrShockAtItsStart) {
    for (const bool shocks : {false, true}) {
        SCOPED_TRACE(shocks ? "shock detection on" : "shock detection off");
        LyapunovPoseFilter at0 = quietFilter(), at10 = quietFilter();
        at0.shockDetection = at10.shockDetection = shocks;
        const Eigen::Vector3d accelerating(0.1, -1, 0);  // g: 0.98 m/s² along x
        for (int k = 0; k <= 100; ++k) {
            const double dt = 0.004 * k;
            const Eigen::Vector3d p(0.5 * 0.980665 * dt * dt, 0, 0);
            at0.update(poseAt(dt, p), imuSample(dt, accelerating, Eigen::Vector3d::Zero()));
            at10.update(poseAt(kT0 + dt, p), imuSample(kT0 + dt, accelerating, Eigen::Vector3d::Zero()));
            ASSERT_EQ(gains(at0), gains(at10)) << "at " << dt << " s";
            ASSERT_LT((at0.state.linearAcceleration - at10.state.linearAcceleration).norm(), 1e-9) << "at " << dt << " s";
            ASSERT_LT((at0.state.position - at10.state.position).norm(), 1e-9) << "at " << dt << " s";
        }
    }
}

TEST(LyapunovCorrection, OutputIsThePoseDuringTheFirstTwoSeconds) {
    LyapunovPoseFilter f = quietFilter();
    double t = kT0;
    f.update(poseAt(t), restSample(t));
    for (int i = 1; i <= 500; ++i) {
        t = kT0 + i * 0.005;
        const Eigen::Vector3d p(0.01 * std::sin(i * 0.7), 0.002 * i, 0);
        f.update(poseAt(t, p), restSample(t));
        if (t < kT0 + 2 - 1e-9) {
            ASSERT_EQ(f.state.outputPosition, p) << t;
        } else {
            EXPECT_NE(f.state.outputPosition, p) << t;
        }
    }
}

TEST(LyapunovCorrection, OffsetsStayWithinTheirBoundsUnderLargeErrors) {
    LyapunovPoseFilter f = quietFilter();
    f.update(poseAt(kT0), restSample(kT0));
    double maxGyro = 0, maxAcc = 0;
    for (int i = 1; i <= 2000; ++i) {
        const double t = kT0 + i * 0.005;
        const double s = (i / 100) % 2 ? 1 : -1;  // poses jumping 20 m and 2 rad every 0.5 s
        const Eigen::Matrix3d E = Eigen::AngleAxisd(s, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
        f.update(wq::test::posePlain(t, E, Eigen::Vector3d(10 * s, -10 * s, 5 * s)),
                 imuSample(t, Eigen::Vector3d(3, -1, -4), Eigen::Vector3d(2, -3, 1)));
        maxGyro = std::max(maxGyro, f.state.gyroOffset.cwiseAbs().maxCoeff());
        maxAcc = std::max(maxAcc, f.state.accOffset.cwiseAbs().maxCoeff());
    }
    EXPECT_LE(maxGyro, 0.08726646259971647);
    EXPECT_LE(maxAcc, 1.0);
    EXPECT_EQ(maxAcc, 1.0);  // the errors were large enough to reach the bound
}

TEST(LyapunovCorrection, TablesLearnOneObservationPerCorrectionAfterTwentySeconds) {
    LyapunovPoseFilter f = quietFilter();
    const double kelvin = 273.15 + 30;  // the cell of 30 °C
    f.update(poseAt(kT0), imuSample(kT0, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d(0.001, 0, 0), kelvin));
    const LyapunovPoseFilter::Tables fresh = LyapunovPoseFilter::makeGyroOffsetTables();
    LyapunovPoseFilter::Tables gyroRef = LyapunovPoseFilter::makeGyroOffsetTables();
    LyapunovPoseFilter::Tables accRef = LyapunovPoseFilter::makeAccOffsetTables();
    for (int i = 1; i <= 4100; ++i) {
        const double t = kT0 + i * 0.005;
        f.update(poseAt(t), imuSample(t, Eigen::Vector3d(0.01, -1, 0), Eigen::Vector3d(0.001, 0, 0), kelvin));
        if (t > kT0 + 20) {
            for (int a = 0; a < 3; ++a) {
                gyroRef[a].update(30, f.state.gyroOffset[a], 0.017453292519943295, 1);
                accRef[a].update(30, f.state.accOffset[a], 0.5, 1);
            }
        }
        if (i == 3999) {  // 19.995 s: nothing learnt yet
            for (int a = 0; a < 3; ++a) EXPECT_EQ(f.gyroOffsetTables[a].getStddev(60), fresh[a].getStddev(60));
        }
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(f.gyroOffsetTables[a].getValue(60), gyroRef[a].getValue(60)) << a;
        EXPECT_EQ(f.gyroOffsetTables[a].getStddev(60), gyroRef[a].getStddev(60)) << a;
        EXPECT_EQ(f.accOffsetTables[a].getValue(60), accRef[a].getValue(60)) << a;
        EXPECT_EQ(f.accOffsetTables[a].getStddev(60), accRef[a].getStddev(60)) << a;
        EXPECT_EQ(f.gyroOffsetTables[a].getStddev(59), fresh[a].getStddev(59)) << a;  // other cells untouched
    }
    EXPECT_LT(f.gyroOffsetTables[0].getStddev(60), fresh[0].getStddev(60));
}

TEST(LyapunovCorrection, NonFinitePosesAreDroppedWithoutTrace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fq::pfil::Extero bad[] = {poseAt(0.01), poseAt(0.01), poseAt(0.01)};
    bad[0].pose.t.y() = nan;
    bad[1].pose.R(1, 2) = std::numeric_limits<double>::infinity();
    bad[2].confidence = nan;
    for (const fq::pfil::Extero& pose : bad) {
        LyapunovPoseFilter f;
        f.update(pose, restSample(kT0 + 0.01));  // not even the initialisation takes it
        EXPECT_FALSE(f.state.initialized);
        f.update(poseAt(kT0), restSample(kT0));
        for (int i = 1; i <= 10; ++i) f.update(poseAt(kT0 + i * 0.005), restSample(kT0 + i * 0.005));
        f.state.initTime = kT0 - 30;  // the tables would learn from this correction
        const LyapunovPoseFilter::State before = f.state;
        const LyapunovPoseFilter::Tables tables = f.gyroOffsetTables;
        fq::pfil::Extero late = pose;
        late.t = kT0 + 0.055;
        SlamConsoleCapture capture(fq::log::DEBUG);
        f.update(late, restSample(kT0 + 0.055));
        EXPECT_NE(capture.text().find("drops a pose"), std::string::npos);
        expectSameState(f.state, before);
        EXPECT_EQ(f.gyroOffsetTables[0].getStddev(50), tables[0].getStddev(50));
    }
}

// One axis of the continuous observer on a static device, x = (position, velocity, offset):
// ṗ = v + kP·ε, v̇ = −b + kV·ε, ḃ = −kA·ε with ε = y − p; its characteristic polynomial is
// s³ + kP·s² + kV·s + kA. The response to a step y of `height` from rest, through the matrix
// exponential of the system augmented with the constant input.
double continuousStepResponse(double kP, double kV, double kA, double height, double t) {
    Eigen::Matrix4d M = Eigen::Matrix4d::Zero();
    M.topLeftCorner<3, 3>() << -kP, 1, 0, -kV, 0, -1, kA, 0, 0;
    M.topRightCorner<3, 1>() << kP * height, kV * height, -kA * height;
    const Eigen::Matrix4d E = (M * t).exp();
    return E(0, 3);
}

// Largest gap, as a share of the step, between the filter's position and the continuous
// response over 3 s after a 5 cm step at 3 s, at `rate` corrections per second.
double stepResponseGap(double rate) {
    LyapunovPoseFilter f = quietFilter();
    const double dt = 1 / rate;
    f.update(poseAt(kT0), restSample(kT0));
    double worst = 0;
    const int stepAt = static_cast<int>(std::lround(3 * rate));
    for (int i = 1; i <= stepAt + static_cast<int>(std::lround(3 * rate)); ++i) {
        const double t = kT0 + i * dt;
        const double y = i >= stepAt ? 0.05 : 0;
        f.update(poseAt(t, Eigen::Vector3d(y, 0, 0)), restSample(t));
        if (i >= stepAt) {
            const double reference = continuousStepResponse(f.kP, f.kV, f.kA, 0.05, (i - stepAt + 1) * dt);
            worst = std::max(worst, std::abs(f.state.position.x() - reference) / 0.05);
        }
    }
    return worst;
}

TEST(LyapunovCorrection, PositionStepFollowsTheContinuousObserver) {
    // The reference itself: the step response settles at the step.
    EXPECT_NEAR(continuousStepResponse(kSchedule[2], kSchedule[3], kSchedule[4], 0.05, 20), 0.05, 1e-9);
    const double at200 = stepResponseGap(200), at1000 = stepResponseGap(1000);
    EXPECT_LT(at1000, 0.03);
    EXPECT_GE(at200 / at1000, 3) << at200 << " " << at1000;
}

TEST(LyapunovCorrection, AccelerometerOffsetIsLearnt) {
    LyapunovPoseFilter f = quietFilter();
    const Eigen::Vector3d bias(0.2, -0.1, 0.05);  // m/s²
    const Eigen::Vector3d reading = Eigen::Vector3d(0, -1, 0) + bias / wq::test::kStandardGravity;
    f.update(poseAt(kT0), imuSample(kT0, reading, Eigen::Vector3d::Zero()));
    for (int i = 1; i <= 2000; ++i) f.update(poseAt(kT0 + i * 0.005), imuSample(kT0 + i * 0.005, reading, Eigen::Vector3d::Zero()));
    EXPECT_LT((f.state.accOffset - bias).cwiseAbs().maxCoeff(), 1e-3) << f.state.accOffset.transpose();
}

TEST(LyapunovCorrection, GyroscopeOffsetIsLearntAtTheSlowOrientationRoot) {
    LyapunovPoseFilter f = quietFilter();
    const Eigen::Vector3d bias(2e-4, -1.5e-4, 1e-4);  // rad/s
    f.update(poseAt(kT0), imuSample(kT0, Eigen::Vector3d(0, -1, 0), bias));
    double t = kT0;
    for (int i = 1; i <= 6000; ++i) {
        t = kT0 + i * 0.005;
        f.update(poseAt(t), imuSample(t, Eigen::Vector3d(0, -1, 0), bias));
        if (i == 1000) {
            // After 5 s, about one time constant of the slow root of s² + 10s + 2 (0.204 /s): far
            // from learnt, so the 30-s check is not met by a faster, wrong law.
            EXPECT_GT((f.state.gyroOffset - bias).norm(), 0.2 * bias.norm());
        }
    }
    EXPECT_LT((f.state.gyroOffset - bias).cwiseAbs().maxCoeff(), 2e-5) << f.state.gyroOffset.transpose();
}

}  // namespace
