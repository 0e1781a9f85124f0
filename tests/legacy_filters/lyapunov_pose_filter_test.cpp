// The legacy Lyapunov pose filter on small fixtures: gains against the poles they place, the three
// configuration checks, the gain schedule and gravity adaptation by age, skipped and negative steps,
// the offset clamps, the prediction against constant-acceleration kinematics, the older update
// rule, the calibration progress line and the lost state.
#include "slam/filters/legacy/lyapunov_pose_filter.h"

#include "slam/impl/log/logger.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace legacy_filter_test {

using Vec3 = Eigen::Vector3d;
using State = LyapunovPoseFilter::State;

constexpr double kG = 9.80665;
constexpr double kFiveDeg = 0.08726646259971647;

// The protected parts the tests drive directly.
struct Probe : LyapunovPoseFilter {
    using LyapunovPoseFilter::LyapunovPoseFilter;
    using LyapunovPoseFilter::update_old;
    State& state() { return m_state; }
    State& pending() { return next; }
    void set_reanchor(bool on) { reanchor = on; }
};

std::array<double, 5> gainsOf(const LyapunovPoseFilter& f) {
    return {f.k_rot, f.k_gyro_offset, f.k_pos1, f.k_pos2, f.k_acc_offset};
}

w::PoseT poseAt(double t, const Vec3& p = Vec3::Zero(), const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    return w::PoseT(fq::Transform_<double>(R, p), t);
}

const Vec3 kRest(0, -kG, 0);  // specific force at rest in the y-down world

// Every field equal (the record has padding, so it is compared field by field).
bool sameState(const State& a, const State& b) {
    return a.t == b.t && a.extero_rotation == b.extero_rotation && a.extero_position == b.extero_position &&
           a.gyro == b.gyro && a.acc == b.acc && a.rotation == b.rotation && a.angular_velocity == b.angular_velocity &&
           a.gyro_offset == b.gyro_offset && a.gyro_offset_rate == b.gyro_offset_rate &&
           a.calib_update_count == b.calib_update_count &&
           std::equal(std::begin(a.calib_axis_count), std::end(a.calib_axis_count), std::begin(b.calib_axis_count)) &&
           a.calib_threshold == b.calib_threshold && a.calib_reference_rotation == b.calib_reference_rotation &&
           a.calib_imu_rotation == b.calib_imu_rotation && a.calib_normal_matrix == b.calib_normal_matrix &&
           a.calib_extrinsic == b.calib_extrinsic && a.extrinsic_rotation == b.extrinsic_rotation &&
           a.calib_start_time == b.calib_start_time && a.position == b.position && a.position_rate == b.position_rate &&
           a.velocity == b.velocity && a.acceleration == b.acceleration && a.acc_offset == b.acc_offset &&
           a.acc_offset_rate == b.acc_offset_rate && a.acc_scale == b.acc_scale && a.spare == b.spare &&
           a.gravity_ratio == b.gravity_ratio && a.vertical_residual == b.vertical_residual &&
           a.output_position == b.output_position && a.output_velocity == b.output_velocity && a.is_lost == b.is_lost;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The gains place the observer poles at −3/τ: s² + k_rot·s + k_gyro_offset vanishes at −3/a and
// −3/b, s³ + k_pos1·s² + k_pos2·s + k_acc_offset at −3/c, −3/d and −3/e.
TEST(LegacyLyapunovPoseFilter, GainsPlaceThePoles) {
    const std::array<double, 5> cases[] = {
        {1, 10, 1, 1, 10}, {0.2, 3, 0.05, 0.1, 2}, {0.5, 2.6, 0.3, 0.7, 4}, {2, 11, 1.5, 0.1, 8}};
    for (const auto& c : cases) {
        const LyapunovPoseFilter f(c[0], c[1], c[2], c[3], c[4]);
        for (double tau : {c[0], c[1]}) {
            const double s = -3 / tau;
            EXPECT_NEAR(s * s + f.k_rot * s + f.k_gyro_offset, 0, 1e-9 * s * s) << tau;
        }
        for (double tau : {c[2], c[3], c[4]}) {
            const double s = -3 / tau;
            EXPECT_NEAR(s * s * s + f.k_pos1 * s * s + f.k_pos2 * s + f.k_acc_offset, 0, 1e-9 * std::abs(s * s * s))
                << tau;
        }
    }
}

TEST(LegacyLyapunovPoseFilter, BadResponseTimesThrowAndKeepTheGains) {
    struct Case {
        std::array<double, 5> times;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{1, 10, 1, 1, 10}, nullptr},
        {{0.1, 0.5, 1, 1, 10}, "LyapunovPoseFilter: bad config (#1)"},  // b must exceed 5a strictly
        {{1, 10, 2, 1, 10}, "LyapunovPoseFilter: bad config (#1)"},
        {{1, 10, 1, 2, 10}, "LyapunovPoseFilter: bad config (#1)"},
        {{NAN, 10, 1, 1, 10}, "LyapunovPoseFilter: bad config (#1)"},
        {{-1, 1, 1, 1, 10}, "LyapunovPoseFilter: bad config (#2)"},
        {{1, 10, -1, 1, 10}, "LyapunovPoseFilter: bad config (#2)"},
        // c·d·e underflows to 0: every translation gain is infinite and the third-order condition fails.
        {{1, 10, 1e-110, 1e-110, 1e-109}, "LyapunovPoseFilter: bad config (#3)"},
    };
    for (const Case& c : cases) {
        LyapunovPoseFilter f(0.5, 5, 0.2, 0.3, 3);
        const auto before = gainsOf(f);
        const auto& t = c.times;
        if (!c.message) {
            EXPECT_NO_THROW(f.set_dynamics(t[0], t[1], t[2], t[3], t[4]));
            EXPECT_EQ(f.k_rot, 3 * 11 / 10.0);
            continue;
        }
        try {
            f.set_dynamics(t[0], t[1], t[2], t[3], t[4]);
            ADD_FAILURE() << "no throw for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(gainsOf(f), before) << c.message;
        EXPECT_THROW(LyapunovPoseFilter(t[0], t[1], t[2], t[3], t[4]), std::runtime_error) << c.message;
    }
}

// The schedule reads the age of the first extrinsic solve at the start of the step.
TEST(LegacyLyapunovPoseFilter, GainScheduleByAgeOfTheFirstSolve) {
    struct Case {
        double age;
        std::array<double, 5> gains;
        bool gravityAdapts;
    } cases[] = {
        {-1e300, {20, 0, 60, 900, 0}, false},  // no solve yet
        {9.9, {20, 0, 60, 900, 0}, false},
        {10, {10, 12, 10, 100, 20}, false},
        {15, {10, 10 * std::exp(-1.0) + 2, 10, 100, 20}, false},
        {50.1, {10, 10 * std::exp(-40.1 / 5) + 2, 10, 100, 20}, true},
    };
    for (const Case& c : cases) {
        Probe f(1, 10, 1, 1, 10);
        f.online_extrinsic_calibration = false;
        State s;
        s.t = 100;
        s.calib_start_time = 100 - c.age;
        s.vertical_residual = 0.002;
        f.set_state(s);
        f.update_imu(kRest, Vec3::Zero(), 100.01);
        const auto g = gainsOf(f);
        for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(g[i], c.gains[i]) << c.age << " gain " << i;
        // g = exp(−2·|ω|) = 1 at rest: the ratio moves by the previous residual times dt.
        EXPECT_DOUBLE_EQ(f.get_state().gravity_ratio, c.gravityAdapts ? 1 + 0.002 * 0.01 : 1.0) << c.age;
    }

    // Without the schedule the stored gains stay.
    Probe f(1, 10, 1, 1, 10);
    f.gain_schedule = false;
    const auto before = gainsOf(f);
    f.update_extero(poseAt(0));
    f.update_imu(kRest, Vec3::Zero(), 0.01);
    EXPECT_EQ(gainsOf(f), before);
}

TEST(LegacyLyapunovPoseFilter, FirstPoseInitialisesAndShortStepsChangeNothing) {
    Probe f(1, 10, 1, 1, 10);
    f.update_imu(kRest, Vec3(1, 2, 3), 0.5);  // before any pose: ignored
    EXPECT_FALSE(f.is_initialised());
    EXPECT_EQ(f.get_state().t, -1);
    f.simple_integration(kRest, Vec3(1, 2, 3), 0.5, false);
    EXPECT_EQ(f.get_state().t, -1);

    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Vec3(0, 1, 0)).toRotationMatrix();
    f.update_extero(poseAt(1, Vec3(1, 2, 3), R));
    ASSERT_TRUE(f.is_initialised());
    const State s = f.get_state();
    EXPECT_EQ(s.t, 1);
    EXPECT_EQ(s.position, Vec3(1, 2, 3));
    EXPECT_EQ(s.output_position, Vec3(1, 2, 3));
    EXPECT_EQ(s.rotation, R);
    // The pose is also the correction target of the IMU steps that follow; no step ran.
    EXPECT_EQ(s.extero_position, Vec3(1, 2, 3));
    EXPECT_EQ(s.extero_rotation, R);
    EXPECT_EQ(s.calib_reference_rotation, R);
    EXPECT_EQ(s.calib_update_count, 0);
    EXPECT_EQ(s.velocity, Vec3::Zero());
    EXPECT_EQ(f.get_pose().time, 1);
    EXPECT_EQ(f.get_pose().t, Vec3(1, 2, 3));

    // 50 µs, and a step backwards: m_state is left bit for bit, the negative one logged at DEV.
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    f.update_imu(Vec3(1, 1, 1), Vec3(0.5, 0, 0), 1.00005);
    f.update_imu(Vec3(1, 1, 1), Vec3(0.5, 0, 0), 0.9);
    f.update_extero(poseAt(0.95, Vec3(9, 9, 9)));
    const State after = f.get_state();
    EXPECT_TRUE(sameState(after, s));
    const std::string text = capture.text();
    EXPECT_EQ(countOf(text, "negative time step: "), 2) << text;

    // The older rule still takes the inputs of a skipped step.
    f.pending().t = 1.00005;
    f.pending().gyro = Vec3(4, 5, 6);
    f.dt = 0.00005;
    f.update_old();
    EXPECT_EQ(f.get_state().gyro, Vec3(4, 5, 6));
    EXPECT_EQ(f.get_state().rotation, R);
}

TEST(LegacyLyapunovPoseFilter, OffsetsAreClampedAndFrozenBeforeTheFirstSolve) {
    // Before any solve the schedule zeroes the offset gains: the rates computed are 0, so the
    // offsets move once (by the stored rate) and then stay.
    Probe f(1, 10, 1, 1, 10);
    f.update_extero(poseAt(0));
    f.state().gyro_offset_rate = Vec3(100, -100, 0.5);
    f.update_imu(kRest, Vec3(0.2, 0, 0), 0.01);
    const State s1 = f.get_state();
    EXPECT_EQ(s1.gyro_offset, Vec3(kFiveDeg, -kFiveDeg, 0.005));
    EXPECT_EQ(s1.gyro_offset_rate, Vec3::Zero());
    EXPECT_EQ(s1.acc_offset_rate, Vec3::Zero());
    for (int i = 2; i < 50; ++i) f.update_imu(kRest, Vec3(0.2, 0, 0), 0.01 * i);
    EXPECT_EQ(f.get_state().gyro_offset, s1.gyro_offset);

    // With the slow gains an offset far outside the bounds is held at them.
    Probe g(1, 10, 1, 1, 10);
    g.gain_schedule = false;
    g.online_extrinsic_calibration = false;
    g.update_extero(poseAt(0));
    g.state().gyro_offset_rate = Vec3(1e3, 1e3, -1e3);
    g.state().acc_offset_rate = Vec3(1e3, 1e3, -1e3);
    g.state().gravity_ratio = 3;
    g.update_imu(kRest, Vec3::Zero(), 0.01);
    EXPECT_EQ(g.get_state().gyro_offset, Vec3(kFiveDeg, kFiveDeg, -kFiveDeg));
    EXPECT_EQ(g.get_state().gravity_ratio, 1.01);
    g.state().acc_offset = Vec3(5, -5, 0);
    g.update_imu(kRest, Vec3::Zero(), 0.02);
    EXPECT_EQ(g.get_state().acc_offset.head<2>(), Eigen::Vector2d(1, -1));
}

// Fixed gains, a pose held still away from the start: the observer converges on it.
TEST(LegacyLyapunovPoseFilter, ConvergesOnAStillPose) {
    LyapunovPoseFilter f(0.2, 2, 0.2, 0.3, 3);
    f.gain_schedule = false;
    f.online_extrinsic_calibration = false;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.1, Vec3(1, 2, 3).normalized()).toRotationMatrix();
    f.update_extero(poseAt(0));
    const Vec3 target(0.1, -0.05, 0.2);
    const Vec3 gyroBias(0.01, -0.02, 0.005);
    const Vec3 restForce = R.transpose() * kRest;  // what a still accelerometer at R reads
    for (int i = 1; i <= 4000; ++i) {
        const double t = 0.005 * i;
        f.update_imu(restForce, gyroBias, t);
        if (i % 10 == 0) f.update_extero(poseAt(t + 0.001, target, R));
    }
    const State s = f.get_state();
    EXPECT_LT((s.output_position - target).norm(), 1e-3);
    EXPECT_LT(Eigen::AngleAxisd(s.rotation.transpose() * R).angle(), 1e-3);
    EXPECT_LT((s.gyro_offset - gyroBias).norm(), 1e-3) << s.gyro_offset.transpose();
}

// The prediction against x = x0 + v0·t + a·t²/2; rotation-only keeps the position and turns.
TEST(LegacyLyapunovPoseFilter, SimpleIntegrationFollowsKinematics) {
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    f.update_extero(poseAt(0, Vec3(1, 0, 0)));
    const Vec3 a(0.5, -0.2, 0.1);
    const double dt = 0.01;
    for (int i = 1; i <= 100; ++i) f.simple_integration(kRest + a, Vec3::Zero(), dt * i, false);
    const State s = f.get_state();
    EXPECT_LT((s.position - (Vec3(1, 0, 0) + 0.5 * a * 1.0)).norm(), 1e-12);
    EXPECT_LT((s.velocity - a).norm(), 1e-12);
    EXPECT_LT((s.acceleration - a).norm(), 1e-12);
    EXPECT_EQ(s.spare, 0);

    const Vec3 w(0.3, -0.1, 0.2);
    f.simple_integration(kRest, w, 2.0, true);
    EXPECT_EQ(f.get_state().position, s.position);
    EXPECT_EQ(f.get_state().velocity, Vec3::Zero());
    EXPECT_NEAR(Eigen::AngleAxisd(s.rotation.transpose() * f.get_state().rotation).angle(), w.norm(), 1e-12);
    // Backwards in time: no minimum step, the rotation is undone.
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    f.simple_integration(kRest, w, 1.0, true);
    EXPECT_LT(Eigen::AngleAxisd(s.rotation.transpose() * f.get_state().rotation).angle(), 1e-12);
    EXPECT_NE(capture.text().find("negative time step: "), std::string::npos);
}

TEST(LegacyLyapunovPoseFilter, OlderRuleConvergesAndStopsWhileLost) {
    Probe f(0.2, 2, 0.2, 0.3, 3);
    f.update_extero(poseAt(0));
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.2, Vec3(0, 0, 1)).toRotationMatrix();
    const Vec3 target(0.2, 0.1, 0);
    for (int i = 1; i <= 3000; ++i) {
        f.pending() = f.get_state();
        f.pending().t = 0.005 * i;
        f.pending().acc = R.transpose() * kRest;
        f.pending().extero_rotation = R;
        f.pending().extero_position = target;
        f.dt = 0.005;
        f.update_old();
        const Eigen::Matrix3d& Q = f.get_state().rotation;
        ASSERT_LT((Q.transpose() * Q - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-14);
    }
    EXPECT_LT((f.get_state().output_position - target).norm(), 1e-3);
    EXPECT_LT(Eigen::AngleAxisd(f.get_state().rotation.transpose() * R).angle(), 1e-3);

    f.state().output_position = Vec3(5, 5, 5);
    f.pending() = f.get_state();
    f.pending().t += 0.005;
    f.pending().is_lost = true;
    f.update_old();
    const State lost = f.get_state();
    EXPECT_LT((lost.position - Vec3(5, 5, 5)).norm(), 1e-6);  // moved by the old velocity only
    EXPECT_EQ(lost.velocity, Vec3::Zero());
    EXPECT_EQ(lost.output_velocity, Vec3::Zero());
    EXPECT_EQ(lost.acc_offset, Vec3::Zero());

    // Re-anchored: the output moves by the rate alone, without the pull toward the pose.
    f.pending() = f.get_state();
    f.pending().t += 0.005;
    f.pending().is_lost = false;
    f.set_reanchor(true);
    f.update_old();
    EXPECT_EQ(f.get_state().output_position, lost.output_position + f.get_state().position_rate * 0.005);
}

// Rotation about one axis after the other, 0.5 rad/s, 200 Hz, poses at every step.
void turnSteps(LyapunovPoseFilter& f, int steps, double& t, Eigen::Matrix3d& R) {
    for (int i = 0; i < steps; ++i) {
        const int axis = (i / 400) % 3;
        const Vec3 w = 0.5 * Vec3::Unit(axis);
        t += 0.005;
        R = R * Eigen::AngleAxisd(0.005 * w.norm(), Vec3::Unit(axis)).toRotationMatrix();
        f.update_imu_and_extero(R.transpose() * kRest, w, t, fq::Transform_<double>(R, Vec3::Zero()));
    }
}

TEST(LegacyLyapunovPoseFilter, ProgressLineEveryTwentiethSample) {
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    double t = 0;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    f.update_imu_and_extero(kRest, Vec3::Zero(), t, fq::Transform_<double>(R, Vec3::Zero()));
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::INFO);
        turnSteps(f, 1000, t, R);  // 20 samples: one multiple of 20 of the process-wide counter
        text = capture.text();
    }
    EXPECT_EQ(countOf(text, "Online stereo's extrinsics calibration progress: "), 1) << text;
    EXPECT_NE(text.find("% \x1b[0m(xyz%: "), std::string::npos) << text;
    EXPECT_NE(text.find(", xyz\xc2\xb0: "), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "has been corrected online"), 0);

    // A target past 2° also gives the drift line at DEBUG.
    State s = f.get_state();
    s.calib_extrinsic = Eigen::AngleAxisd(2.5 * M_PI / 180, Vec3::UnitX()).toRotationMatrix();
    f.set_state(s);
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    turnSteps(f, 1000, t, R);
    text = capture.text();
    EXPECT_EQ(countOf(text, "Online stereo's extrinsics calibration progress: "), 1) << text;
    EXPECT_EQ(countOf(text, "The drift of the device orientation has been corrected online."), 1) << text;
}

TEST(LegacyLyapunovPoseFilter, LostStateTakesNoCalibrationSample) {
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    double t = 0;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    f.update_imu_and_extero(kRest, Vec3::Zero(), t, fq::Transform_<double>(R, Vec3::Zero()));
    State s = f.get_state();
    s.is_lost = true;
    s.extrinsic_rotation = Eigen::AngleAxisd(0.01, Vec3::UnitY()).toRotationMatrix();
    s.calib_extrinsic = Eigen::AngleAxisd(0.03, Vec3::UnitZ()).toRotationMatrix();
    f.set_state(s);
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    turnSteps(f, 3000, t, R);
    const State after = f.get_state();
    EXPECT_EQ(after.extrinsic_rotation, s.extrinsic_rotation);
    EXPECT_EQ(after.calib_axis_count[0] + after.calib_axis_count[1] + after.calib_axis_count[2], 0);
    EXPECT_EQ(after.calib_update_count, 0);
    EXPECT_EQ(countOf(capture.text(), "calibration progress"), 0);

    // Not lost, the applied rotation moves toward the target at 0.3/s.
    s = f.get_state();
    s.is_lost = false;
    s.extrinsic_rotation.setIdentity();
    f.set_state(s);
    turnSteps(f, 200, t, R);  // 1 s
    const double angle = Eigen::AngleAxisd(f.get_state().extrinsic_rotation).angle();
    EXPECT_NEAR(angle, 0.03 * (1 - std::exp(-0.3)), 2e-4);
}

}  // namespace legacy_filter_test
