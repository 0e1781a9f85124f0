// The unicycle robot filter driven with explicit times on a synthetic ground robot: warm-up, the
// good/bad/jump verdicts, speed learning, prediction ahead of the newest pose, the position freeze,
// the bounded prediction chain, the resets, and the small records (statistics, status text).
#include "slam/filters/unicycle_robot.h"

#include "slam/core/rotation.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/unicycle_trajectory.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

using w::UniCycleRobot;
using OutputState = w::Filter::OutputState;
using wq::test::UnicycleTrajectory;

constexpr double kRate = 200.0;   // IMU, Hz
constexpr double kPosePeriod = 0.09;  // SLAM, s: below the 0.1 s that a speed sample needs
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Straight, left turn, straight, right turn, straight.
UnicycleTrajectory default_trajectory() {
    return UnicycleTrajectory(0.35, {{6.0, 0.0}, {3.0, 0.3}, {4.0, 0.0}, {4.0, -0.25}, {100.0, 0.0}});
}

// Feeds the filter IMU sample by sample and SLAM poses of the true trajectory, in time order.
struct Drive {
    UnicycleTrajectory traj;
    UniCycleRobot filter;
    long next = 0;  // index of the next IMU sample, at next/kRate

    explicit Drive(w::UniCycleRobotConfig config = {}, UnicycleTrajectory t = default_trajectory())
        : traj(std::move(t)), filter(config) {}

    double time_of(long k) const { return static_cast<double>(k) / kRate; }
    double last_imu_time() const { return time_of(next - 1); }

    void imu_until(double t) {
        while (time_of(next) <= t + 1e-9) {
            ImuData s;
            s.time = time_of(next);
            s.gyro = traj.gyro(s.time);
            s.accel = traj.specific_force(s.time);
            filter.update_imu(s);
            ++next;
        }
    }

    w::PoseT truth(double t) const { return w::PoseT(fq::Transform_<double>(traj.rotation(t), traj.position(t)), t); }

    // The pose at t, shifted and turned on its right by a rotation vector, sent once the IMU has
    // reached 20 ms past it.
    void pose(double t, double confidence, const Eigen::Vector3d& shift = Eigen::Vector3d::Zero(),
              const Eigen::Vector3d& turn = Eigen::Vector3d::Zero()) {
        imu_until(t + 0.02);
        w::PoseT p = truth(t);
        p.t += shift;
        p.R = p.R * w::rotation_exp(w::skew_matrixd(turn));
        filter.update_extero(p, confidence, false);
    }

    // Good poses every kPosePeriod from `from` to `to`; returns the time of the next pose.
    double good_poses(double from, double to, double confidence = 80) {
        double t = from;
        for (; t <= to; t += kPosePeriod) pose(t, confidence);
        return t;
    }

    w::UniCycleRobotStatus status() { return filter.diagnostics().lastStatus; }
};

void expect_default_answer(const OutputState& s) {
    EXPECT_EQ(s.pose.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(s.pose.t, Eigen::Vector3d::Zero());
    EXPECT_EQ(s.pose.time, -1.0);
    EXPECT_EQ(s.confidence, 0.0);
    EXPECT_EQ(s.poseFrom, w::FromUniCycleRobot);
}

TEST(UniCycleRobot, WarmsUpOnAHundredImuSamplesThenStoresTheFirstPoseBlank) {
    Drive d;
    d.imu_until(d.time_of(98));  // 99 samples
    d.filter.update_extero(d.truth(0.4), 90, false);
    expect_default_answer(d.filter.getStateAt(0.4));
    EXPECT_EQ(d.filter.diagnostics().storedPoses, 0u);
    d.imu_until(d.time_of(99));  // 100: full
    const w::PoseT first = d.truth(0.45);
    d.filter.update_extero(first, 90, false);
    const auto diag = d.filter.diagnostics();
    EXPECT_EQ(diag.storedPoses, 1u);
    EXPECT_EQ(diag.storedStates, 1u);

    const OutputState blank = d.filter.getStateAt(0.45);
    EXPECT_EQ(blank.pose, first);
    EXPECT_EQ(blank.poseFrom, w::FromUndef);
    EXPECT_EQ(blank.confidence, 0.0);
    EXPECT_EQ(blank.speed, Eigen::Vector3d::Zero());

    // Older than everything stored: the oldest pose at its own time, and one line on stderr.
    ::testing::internal::CaptureStderr();
    const OutputState old = d.filter.getStateAt(-0.55);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "LINE 588 | Requested pose too old (-0.55 < 0.45)\n");
    EXPECT_EQ(old.pose, first);
    EXPECT_EQ(old.speed, Eigen::Vector3d::Zero());
    EXPECT_EQ(old.confidence, 0.0);
    EXPECT_EQ(old.poseFrom, w::FromUniCycleRobot);
}

// One verdict per confidence and disagreement after 3 s of good driving.
TEST(UniCycleRobot, VerdictGridOfConfidenceAndDisagreement) {
    struct Disagreement {
        const char* name;
        Eigen::Vector3d shift, turn;
        bool jump;
    };
    const Disagreement disagreements[] = {
        {"none", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false},
        {"2 cm", Eigen::Vector3d(0.02, 0, 0), Eigen::Vector3d::Zero(), false},
        {"10 cm", Eigen::Vector3d(0, 0, 0.1), Eigen::Vector3d::Zero(), true},
        {"5 degrees", Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 5 * M_PI / 180, 0), true},
    };
    struct Confidence {
        double value;
        bool always_bad, never_bad;
        double stored;
    };
    const Confidence confidences[] = {
        {10, true, false, 1.0},  {14.9, true, false, 1.0}, {kNaN, true, false, 1.0},  // NaN counts as 0
        {15, false, false, 15},  {30, false, false, 30},   {49.9, false, false, 49},
        {50, false, true, 50},   {90, false, true, 90},    {1e300, false, true, 2147483647.0},
    };
    for (const Confidence& c : confidences) {
        for (const Disagreement& g : disagreements) {
            SCOPED_TRACE(std::string(g.name) + " at confidence " + std::to_string(c.value));
            Drive d;
            const double t = d.good_poses(0.6, 3.6);
            d.pose(t, c.value, g.shift, g.turn);
            const auto diag = d.filter.diagnostics();
            const bool bad = c.always_bad || (!c.never_bad && g.jump);
            EXPECT_FALSE(diag.lastStatus.hadToReset);
            EXPECT_EQ(diag.lastStatus.slamPoseIsBad, bad);
            EXPECT_EQ(diag.lastStatus.slamJumpDetected, g.jump);
            EXPECT_EQ(diag.newestStored.confidence, bad ? 1.0 : c.stored);
            EXPECT_EQ(diag.newestStored.poseFrom, w::FromUniCycleRobot);
            if (g.jump) {
                EXPECT_LT((diag.lastStatus.slamPose.t - (d.truth(t).t + g.shift)).norm(), 1e-12);
                EXPECT_LT((diag.lastStatus.predictedPose.t - d.truth(t).t).norm(), 0.02);
            } else {
                EXPECT_EQ(diag.lastStatus.slamPose.time, -1.0);
            }
            // A good pose is fused at its own time, a bad one dead-reckoned to the last sample's.
            if (!bad) {
                EXPECT_EQ(diag.newestStored.pose.time, t);
            }
        }
    }
}

// Trusted poses that alternate a small shift or turn (never jumps) spread the disagreement
// statistics; a medium-confidence pose that agrees is then bad only where the spread exceeds the
// configured limit.
TEST(UniCycleRobot, MediumConfidenceIsBadWhenPastDisagreementsSpreadTooWide) {
    const double deg = M_PI / 180;
    struct Case {
        const char* name;
        Eigen::Vector3d shift, turn;
        double maxRotationStd, maxTranslationStd;
        bool bad;
    };
    const w::UniCycleRobotConfig defaults;
    const Case cases[] = {
        {"2 cm spread, 5 mm allowed", Eigen::Vector3d(0.02, 0, 0), Eigen::Vector3d::Zero(), defaults.maxRotationStd,
         0.005, true},
        {"2 cm spread, 0.2 m allowed", Eigen::Vector3d(0.02, 0, 0), Eigen::Vector3d::Zero(), defaults.maxRotationStd,
         defaults.maxTranslationStd, false},
        {"1.5 degree spread, 0.005 rad allowed", Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1.5 * deg, 0), 0.005,
         defaults.maxTranslationStd, true},
        {"1.5 degree spread, 10 degrees allowed", Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1.5 * deg, 0),
         defaults.maxRotationStd, defaults.maxTranslationStd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::UniCycleRobotConfig config;
        config.maxRotationStd = c.maxRotationStd;
        config.maxTranslationStd = c.maxTranslationStd;
        Drive d(config);
        double t = d.good_poses(0.6, 1.5);
        for (int k = 0; k < 40; ++k, t += kPosePeriod) {
            const double sign = k % 2 ? -1.0 : 1.0;
            d.pose(t, 90, sign * c.shift, sign * c.turn);
            ASSERT_FALSE(d.status().slamJumpDetected);
        }
        d.pose(t, 30);
        EXPECT_FALSE(d.status().slamJumpDetected);
        EXPECT_EQ(d.status().slamPoseIsBad, c.bad);
    }
}

TEST(UniCycleRobot, LearnsTheSpeedAndPredictsAheadOfTheNewestPose) {
    w::UniCycleRobotConfig config;
    config.nominalSpeed = 0.25;  // learning has to move from here to the true 0.35
    Drive d(config);
    double t = d.good_poses(0.6, 4.0);
    double worst = 0;
    for (; t < 30.0; t += kPosePeriod) {
        d.pose(t, 80);
        // The state 50 ms past the newest IMU sample, from the chain and its extrapolation.
        const double ahead = d.last_imu_time() + 0.05;
        const OutputState s = d.filter.getStateAt(ahead);
        worst = std::max(worst, (s.pose.t - d.traj.position(ahead)).norm());
        EXPECT_EQ(s.poseFrom, w::FromUniCycleRobot);
        EXPECT_TRUE(s.speed.allFinite());
    }
    EXPECT_LT(worst, 0.02);
    const auto diag = d.filter.diagnostics();
    EXPECT_EQ(diag.direction, 1);
    EXPECT_NEAR(diag.learnedSpeed, 0.35, 0.01);
    EXPECT_NEAR(diag.speedMean, 0.35, 0.01);
    EXPECT_FALSE(diag.slamPoseBad);
}

TEST(UniCycleRobot, TurningLeavesTheLearnedSpeedAlone) {
    w::UniCycleRobotConfig config;
    config.nominalSpeed = 0.25;
    // Turning all the time at 0.3 rad/s, above the 10°/s threshold.
    Drive d(config, UnicycleTrajectory(0.35, {{100.0, 0.3}}));
    d.good_poses(0.6, 6.0);
    const auto diag = d.filter.diagnostics();
    EXPECT_EQ(diag.direction, 1);
    EXPECT_EQ(diag.learnedSpeed, 0.25);
}

TEST(UniCycleRobot, PositionFreezesAfterTwoSecondsOfBadPoses) {
    Drive d;
    double t = d.good_poses(0.6, 3.0);
    const double lastGood = d.filter.diagnostics().lastGoodTime;
    Eigen::Vector3d previous = d.filter.diagnostics().newestStored.pose.t;
    int moving = 0, frozen = 0;
    for (; t < lastGood + 3.5; t += kPosePeriod) {
        d.pose(t, 5);
        const auto diag = d.filter.diagnostics();
        ASSERT_TRUE(diag.lastStatus.slamPoseIsBad);
        EXPECT_EQ(diag.newestStored.confidence, 1.0);
        const double step = (diag.newestStored.pose.t - previous).norm();
        if (t - lastGood > 2.0) {
            EXPECT_EQ(step, 0.0) << "at " << t;
            ++frozen;
        } else {
            // Dead reckoning at the learned speed: about 0.35 m/s × 0.09 s per pose.
            EXPECT_NEAR(step, 0.35 * kPosePeriod, 0.01) << "at " << t;
            ++moving;
        }
        previous = diag.newestStored.pose.t;
    }
    EXPECT_GT(moving, 15);
    EXPECT_GT(frozen, 10);
}

TEST(UniCycleRobot, PredictionChainStaysBoundedAndKeepsItsNewestStates) {
    Drive d;
    d.good_poses(0.6, 2.0);
    // 10 s without SLAM: 2,000 samples after the newest stored state.
    std::size_t longest = 0;
    const double start = d.last_imu_time();
    d.imu_until(start + 8.0);
    // What the full chain (5 s) answers for its newest 2 s now...
    const double t_end = d.last_imu_time();
    EXPECT_EQ(d.filter.diagnostics().predictedStates, UniCycleRobot::kMaxPredictedStates);
    std::vector<std::pair<double, OutputState>> before;
    for (double t = t_end - 2.0; t <= t_end; t += 0.0371) before.emplace_back(t, d.filter.getStateAt(t));
    while (d.last_imu_time() < start + 10.0) {
        d.imu_until(d.last_imu_time() + 0.5);
        longest = std::max(longest, d.filter.diagnostics().predictedStates);
    }
    EXPECT_EQ(longest, UniCycleRobot::kMaxPredictedStates);
    // ...it still answers bit for bit 2 s later, when the chain has dropped 400 more states.
    for (const auto& [t, s] : before) {
        const OutputState again = d.filter.getStateAt(t);
        EXPECT_EQ(again.pose, s.pose) << t;
        EXPECT_EQ(again.speed, s.speed) << t;
    }
    const OutputState now = d.filter.getStateAt(d.last_imu_time());
    EXPECT_TRUE(now.pose.t.allFinite() && now.pose.R.allFinite());
}

TEST(UniCycleRobot, ExtrapolationKeepsTheSpeedAlongTheTurningForwardAxis) {
    Drive d(w::UniCycleRobotConfig{}, UnicycleTrajectory(0.35, {{2.0, 0.0}, {100.0, 0.4}}));
    d.good_poses(0.6, 4.0);
    const double last = d.last_imu_time();
    const OutputState end = d.filter.getStateAt(last);  // the chain's newest state
    for (const double ahead : {0.1, 0.5, 2.0}) {
        const OutputState e = d.filter.getStateAt(last + ahead);
        EXPECT_NEAR(e.speed.norm(), end.speed.norm(), 1e-12);
        EXPECT_LT((e.speed.normalized() - e.pose.R.col(2)).norm(), 1e-9);
        EXPECT_EQ(e.linAcc, Eigen::Vector3d::Zero());
        EXPECT_EQ(e.pose.time, last + ahead);
        // Turning at the chain's yaw rate about the vertical.
        const Eigen::AngleAxisd turn(end.pose.R.transpose() * e.pose.R);
        EXPECT_NEAR(turn.angle(), 0.4 * ahead, 1e-3);
    }
}

TEST(UniCycleRobot, UpdatesThatCannotIntegrateResetTheHistory) {
    struct Case {
        const char* name;
        void (*run)(Drive&);
    };
    const Case cases[] = {
        {"IMU gap over 1 s",
         [](Drive& d) {
             d.imu_until(0.9);
             d.filter.update_extero(d.truth(0.9), 80, false);
             d.imu_until(1.0);
             d.next = static_cast<long>(2.2 * kRate);
             d.pose(2.4, 80);
         }},
        {"fewer than 2 samples",
         [](Drive& d) {
             d.imu_until(1.0);
             d.filter.update_extero(d.truth(0.9025), 80, false);
             d.filter.update_extero(d.truth(0.903), 80, false);
         }},
        {"buffer not reaching the previous pose",
         [](Drive& d) {
             d.pose(0.6, 80);
             d.imu_until(1.2);
             d.filter.update_extero(d.truth(1.1), 80, false);
         }},
        {"newest sample older than the previous pose",
         [](Drive& d) {
             d.imu_until(0.62);
             d.filter.update_extero(d.truth(0.65), 80, false);
             d.filter.update_extero(d.truth(0.7), 80, false);
         }},
        {"no time integrated",
         [](Drive& d) {
             // The first sample exactly at the previous pose, the second after the new one.
             d.imu_until(d.time_of(120));
             d.filter.update_extero(d.truth(d.time_of(120)), 80, false);
             d.imu_until(d.time_of(121));
             d.filter.update_extero(d.truth(d.time_of(120) + 0.001), 30, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d;
        c.run(d);
        const auto diag = d.filter.diagnostics();
        EXPECT_TRUE(diag.lastStatus.hadToReset);
        EXPECT_FALSE(diag.lastStatus.slamPoseIsBad);
        EXPECT_EQ(diag.storedStates, 1u);
        EXPECT_EQ(diag.storedPoses, 1u);
        EXPECT_EQ(diag.newestStored.poseFrom, w::FromUndef);
        EXPECT_TRUE(diag.newestStored.pose.t.allFinite());
    }
}

TEST(UniCycleRobot, AnImuGapOfADayDropsTheStatesInsteadOfIntegratingIt) {
    Drive d;
    d.good_poses(0.6, 2.0);
    ASSERT_GT(d.filter.diagnostics().predictedStates, 0u);
    const double later = d.last_imu_time() + 86400.0;
    ImuData s;
    s.time = later;
    s.accel = Eigen::Vector3d(0, -1, 0);
    d.filter.update_imu(s);
    auto diag = d.filter.diagnostics();
    EXPECT_EQ(diag.storedStates, 0u);
    EXPECT_EQ(diag.predictedStates, 0u);
    expect_default_answer(d.filter.getStateAt(later));

    // The next pose starts the history again from itself.
    s.time = later + 0.005;
    d.filter.update_imu(s);
    d.filter.update_extero(w::PoseT(fq::Transform_<double>(), later + 0.002), 80, false);
    diag = d.filter.diagnostics();
    EXPECT_TRUE(diag.lastStatus.hadToReset);
    EXPECT_EQ(diag.storedStates, 1u);
    EXPECT_EQ(diag.newestStored.pose.time, later + 0.002);
}

TEST(UniCycleRobot, FirstFusedStateHasAFiniteVelocityWhileTheSpeedStatisticIsEmpty) {
    Drive d;
    d.pose(0.6, 80);
    d.pose(0.6 + kPosePeriod, 80);
    const auto diag = d.filter.diagnostics();
    ASSERT_FALSE(diag.lastStatus.slamPoseIsBad);
    EXPECT_NEAR(diag.speedMean, 0.35, 1e-9);  // this update's own sample came after the fusion
    // Direction 0 before the update: standing, not NaN.
    EXPECT_EQ(diag.newestStored.speed, Eigen::Vector3d::Zero());
    const OutputState ahead = d.filter.getStateAt(d.last_imu_time() + 0.05);
    EXPECT_TRUE(ahead.pose.t.allFinite() && ahead.speed.allFinite());
}

TEST(UniCycleRobotRecords, MovingVarianceFollowsItsRecurrence) {
    w::MovingVariance m;
    EXPECT_TRUE(std::isnan(m.mean));
    EXPECT_EQ(m.variance, 0.0);
    EXPECT_TRUE(std::isnan(m.stdScore(1.0)));
    m.update(2.0, 5);
    EXPECT_EQ(m.mean, 2.0);
    EXPECT_EQ(m.variance, 0.0);
    EXPECT_TRUE(std::isinf(m.stdScore(3.0)));  // unguarded
    m.update(4.0, 5);  // α = 1/3, d = 2
    EXPECT_DOUBLE_EQ(m.mean, 2.0 + 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(m.variance, (2.0 / 3.0) * (4.0 / 3.0));
    EXPECT_DOUBLE_EQ(m.stdScore(m.mean + 1.0), 1.0 / std::sqrt(8.0 / 9.0));
}

TEST(UniCycleRobotRecords, StatusTextAndBlankState) {
    w::UniCycleRobotStatus s;
    std::ostringstream a;
    a << s;
    EXPECT_EQ(a.str(),
              " HadToReset             = 0\n Slam Pose is bad       = 0\n Slam Jump Detected     = 0\n"
              " Slam translation error = 0");
    s.hadToReset = true;
    s.slamJumpDetected = true;
    s.slamPose.t = Eigen::Vector3d(3, 4, 1);
    s.predictedPose.t = Eigen::Vector3d(0, 0, 1);
    std::ostringstream b;
    b << s;
    EXPECT_EQ(b.str(),
              " HadToReset             = 1\n Slam Pose is bad       = 0\n Slam Jump Detected     = 1\n"
              " Slam translation error = 5");

    const w::UniCycleRobotConfig config;
    EXPECT_EQ(config.leverArm, Eigen::Vector3d(0.035, 0.18, -0.213));
    EXPECT_EQ(config.minConfidence, 15);
    EXPECT_EQ(config.trustedConfidence, 50);

    w::PoseT pose(fq::Transform_<double>(w::roty(0.3), Eigen::Vector3d(1, 2, 3)), 7.5);
    const OutputState blank = UniCycleRobot::blankOutputState(pose, 42.0);
    EXPECT_EQ(blank.pose, pose);
    EXPECT_EQ(blank.confidence, 0.0);
    EXPECT_EQ(blank.poseFrom, w::FromUndef);
    EXPECT_EQ(blank.gyro, Eigen::Vector3d::Zero());
}

TEST(UniCycleRobotRecords, RestartWithoutCallbackStartsNoThread) {
    UniCycleRobot filter;
    filter.reset(false);  // nothing running: returns at once
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    filter.reset(true);
    EXPECT_NE(capture.text().find("RobotFilter setting empty callback"), std::string::npos);
}

}  // namespace
