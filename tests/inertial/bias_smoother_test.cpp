#include "slam/inertial/bias_smoother.h"

#include "slam/inertial/inertial_update.h"
#include "tests/inertial/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace inertial_test;

// Constant body rate and constant world velocity: window means, finite differences and the
// zero-order-hold integration are all exact on it, so any estimate error is the estimator's.
struct SteadyMotion {
    Eigen::Vector3d rate{0.3, -0.2, 0.5};  // rad/s, body frame
    Eigen::Vector3d velocity{0.4, 0.1, -0.3};
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
    Eigen::Matrix3d R0 = rotation_deg(20, {1, 0, 1});

    w::PoseT pose(double t) const {
        w::PoseT p;
        p.R = R0 * Eigen::AngleAxisd(rate.norm() * t, rate.normalized()).toRotationMatrix();
        p.t = Eigen::Vector3d(1, 2, 3) + velocity * t;
        p.time = t;
        return p;
    }
    // Specific force of a body that does not accelerate: gravity only.
    ImuData imu(double t) const { return sample(t, rate + gyro_bias, up_of(pose(t).R)); }
};

double sample_time(int i) { return 0.005 * i; }  // every 10th sample is a frame (20 Hz)

boost::circular_buffer<ImuData> samples_until(const SteadyMotion& m, int last) {
    boost::circular_buffer<ImuData> out(SuperTruc::kImuWindow);
    for (int i = 0; i <= last; ++i) out.push_back(m.imu(sample_time(i)));
    return out;
}

boost::circular_buffer<w::PoseT> frames_until(const SteadyMotion& m, int last_sample) {
    boost::circular_buffer<w::PoseT> out(SuperTruc::kPoseWindow);
    for (int i = last_sample - 60; i <= last_sample; i += 10) out.push_back(m.pose(sample_time(i)));
    return out;
}

TEST(SBiasError, ZeroOnExactDataAndNothingWithoutAnEarlierSample) {
    SteadyMotion m;
    const auto samples = samples_until(m, 200);
    const w::PoseT a = m.pose(0.5), b = m.pose(0.6);
    const double g = 9.80665;
    const SBiasError f(a, b, m.velocity, m.velocity, g, samples);
    Eigen::Matrix<double, 9, 1> r;
    ASSERT_TRUE(f(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), r));
    EXPECT_LT(r.norm(), 1e-10);
    // A gyroscope bias of 0.01 rad/s about x shows as −0.001 rad over the 0.1 s interval.
    ASSERT_TRUE(f(Eigen::Vector3d::Zero(), Eigen::Vector3d(0.01, 0, 0), r));
    EXPECT_NEAR(r.segment<3>(3).norm(), 0.001, 1e-6);

    const w::PoseT before = m.pose(0.0);
    EXPECT_FALSE(SBiasError(before, b, m.velocity, m.velocity, g, samples)(Eigen::Vector3d::Zero(),
                                                                           Eigen::Vector3d::Zero(), r));
}

// A world whose gravity is tilted by Q (the map's estimate): the samples' specific force is
// Rᵀ·Q·(0, −1, 0). With the rotation the error reads the data as exact; held to the vertical it
// sees the tilt, and the bias estimate takes it up as an accelerometer bias.
TEST(SBiasError, GravityRotationTurnsTheGravityOfTheIntegration) {
    SteadyMotion m;
    const Eigen::Matrix3d Q = rotation_deg(0.6, {1, 0, 0.5});
    boost::circular_buffer<ImuData> samples(SuperTruc::kImuWindow);
    for (int i = 0; i <= 200; ++i) {
        const double t = sample_time(i);
        samples.push_back(sample(t, m.rate, up_of(Q.transpose() * m.pose(t).R)));
    }
    const w::PoseT a = m.pose(0.5), b = m.pose(0.6);
    const double g = 9.80665;
    SBiasError f(a, b, m.velocity, m.velocity, g, samples);
    Eigen::Matrix<double, 9, 1> vertical, turned;
    ASSERT_TRUE(f(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), vertical));
    f.gravity_rotation = &Q;
    ASSERT_TRUE(f(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), turned));
    EXPECT_LT(turned.norm(), 1e-10);
    EXPECT_GT(vertical.segment<3>(6).norm(), 0.5 * g * std::sin(0.6 * M_PI / 180) * 0.1);

    const auto with = estimate_bias(samples, a, m.velocity, b, m.velocity, Eigen::Vector3d::Zero(),
                                    Eigen::Vector3d::Zero(), g, Q);
    const auto without = estimate_bias(samples, a, m.velocity, b, m.velocity, Eigen::Vector3d::Zero(),
                                       Eigen::Vector3d::Zero(), g);
    EXPECT_LT(with.first.norm(), 1e-6);
    EXPECT_GT(without.first.norm(), 0.5 * std::sin(0.6 * M_PI / 180));
}

TEST(BiasSmoother, BoundedBiasAndGravitySteps) {
    struct Case {
        double true_bias, expected_step, tolerance;
    };
    // A bias estimate 1.0 away moves the bias by 1e-4, one 0.005 away by 5e-5.
    for (const Case c : {Case{1.0, 1e-4, 1e-12}, Case{0.005, 5e-5, 2e-6}}) {
        SCOPED_TRACE(c.true_bias);
        SteadyMotion m;
        m.gyro_bias = Eigen::Vector3d(c.true_bias, 0, 0);
        Eigen::Vector3d ba = Eigen::Vector3d::Zero(), bg = Eigen::Vector3d::Zero();
        double g = 9.80665;
        smooth_last_pose_and_velocity2(frames_until(m, 300), samples_until(m, 300), ba, bg, g, true, false);
        EXPECT_NEAR(bg.x(), c.expected_step, c.tolerance);
        EXPECT_LE(ba.cwiseAbs().maxCoeff(), 1e-4);
        EXPECT_EQ(g, 9.80665);
    }
    // Gravity follows the newest accelerometer norm by at most 1e-5 m/s² per call.
    SteadyMotion m;
    auto samples = samples_until(m, 300);
    samples.back().accel = samples.back().accel.normalized() * 1.001;
    Eigen::Vector3d ba = Eigen::Vector3d::Zero(), bg = Eigen::Vector3d::Zero();
    double g = 9.80665;
    smooth_last_pose_and_velocity2(frames_until(m, 300), samples, ba, bg, g, false, true);
    EXPECT_NEAR(g - 9.80665, 0.001 * (9.80665 * 1.001 - 9.80665), 1e-12);
    EXPECT_EQ(bg, Eigen::Vector3d::Zero());
}

TEST(BiasSmoother, SmoothedStateReachesTheNewestPose) {
    const SteadyMotion m;
    Eigen::Vector3d ba = Eigen::Vector3d::Zero(), bg = Eigen::Vector3d::Zero();
    double g = 9.80665;
    const auto [pose, v] =
        smooth_last_pose_and_velocity2(frames_until(m, 300), samples_until(m, 300), ba, bg, g, true, true);
    EXPECT_EQ(pose.time, sample_time(300));
    EXPECT_LT((pose.t - m.pose(sample_time(300)).t).norm(), 1e-9);
    EXPECT_LT(w::dR(pose.R, m.pose(sample_time(300)).R), 1e-7);
    EXPECT_LT((v - m.velocity).norm(), 1e-9);

    // Too few poses: identity at time −1 and zero velocity, nothing estimated.
    auto few = frames_until(m, 300);
    few.pop_front();
    const auto [p2, v2] = smooth_last_pose_and_velocity2(few, samples_until(m, 300), ba, bg, g, true, true);
    EXPECT_EQ(p2.time, -1.0);
    EXPECT_EQ(v2, Eigen::Vector3d::Zero());
}

TEST(BiasSmoother, GyroscopeBiasIsFollowedGeometrically) {
    SteadyMotion m;
    m.gyro_bias = Eigen::Vector3d(0.005, 0, 0);
    InertialUpdate iu;
    iu.reset(100, 0.2, "", 1.0);
    Config config;
    ResultLoc result;
    result.device_still = 1;
    int sample = 0, estimations = 0;
    for (int frame = 0; estimations < 300; ++frame) {
        for (; sample <= 10 * frame; ++sample) iu.bias_smoother.push_imu(m.imu(sample_time(sample)));
        result.previous_pose = result.pose;
        result.pose = m.pose(sample_time(10 * frame));
        const bool estimating = iu.bias_smoother.pose_window.size() + 1 >= SuperTruc::kPoseWindow;
        iu.update_bias(result, config);
        if (!estimating) {
            EXPECT_EQ(result.gyro_bias, Eigen::Vector3d::Zero());
            continue;
        }
        ++estimations;
        const double expected = 0.005 * (1.0 - std::pow(0.99, estimations));
        ASSERT_NEAR(result.gyro_bias.x(), expected, 0.1 * expected) << estimations;
        EXPECT_LT(std::abs(result.gyro_bias.y()) + std::abs(result.gyro_bias.z()), 0.05 * expected);
    }
    EXPECT_LT((result.angular_velocity - (m.rate + m.gyro_bias)).norm(), 0.01);
    EXPECT_LT((result.velocity - m.velocity).norm(), 1e-3);
    EXPECT_EQ(result.last_velocity, result.velocity);
}

TEST(BiasSmoother, SixPosesFallBackToTheBlendedFiniteDifference) {
    InertialUpdate iu;
    iu.reset(100, 0.2, "", 1.0);
    iu.bias_smoother.gyro_bias = Eigen::Vector3d(0.01, 0.02, 0.03);
    iu.bias_smoother.gravity_norm = 9.81;
    const SteadyMotion m;
    for (int i = 0; i < 500; ++i) iu.bias_smoother.push_imu(m.imu(sample_time(i)));
    for (int k = 0; k < 5; ++k) iu.bias_smoother.pose_window.push_back(m.pose(0.05 * k));
    Config config;
    ResultLoc result;
    result.device_still = 1;
    result.velocity = Eigen::Vector3d(1, 1, 1);
    result.pose = m.pose(0.25);
    result.pose.t += Eigen::Vector3d(0.01, 0, 0);
    iu.update_bias(result, config);
    const Eigen::Vector3d fd = (result.pose.t - m.pose(0.2).t) / 0.05;
    EXPECT_LT((result.velocity - (0.4 * Eigen::Vector3d(1, 1, 1) + 0.6 * fd)).norm(), 1e-12);
    EXPECT_EQ(result.last_velocity, result.velocity);
    EXPECT_EQ(result.gyro_bias, Eigen::Vector3d(0.01, 0.02, 0.03));
    EXPECT_EQ(config.gravity_force, 9.81);

    // A pose at the newest pose's time contributes no finite difference.
    InertialUpdate again;
    again.reset(100, 0.2, "", 1.0);
    for (int k = 0; k < 4; ++k) again.bias_smoother.pose_window.push_back(m.pose(0.05 * k));
    result.velocity = Eigen::Vector3d(1, 1, 1);
    result.pose = m.pose(0.15);
    again.update_bias(result, config);
    EXPECT_LT((result.velocity - Eigen::Vector3d(0.4, 0.4, 0.4)).norm(), 1e-12);
}

TEST(PoseMeans, RotationMeanAgainstAxisAngle) {
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, -1).normalized();
    std::vector<w::PoseT> poses(3);
    const double degrees[] = {10, 20, 45};
    for (int k = 0; k < 3; ++k) poses[std::size_t(k)].R = rotation_deg(degrees[k], axis);
    // About one axis the mean rotation is the mean angle.
    EXPECT_LT(w::dR(rotation_mean_pose(poses.begin(), poses.end()), rotation_deg(25, axis)), 1e-7);
    // Opposite rotations average to the identity; one pose gives its own rotation; none the identity.
    w::PoseT a, b;
    a.R = rotation_deg(30, axis);
    b.R = rotation_deg(-30, axis);
    a.time = 1.0, b.time = 2.0;
    a.t = Eigen::Vector3d(1, 0, 0);
    const w::PoseT mid = mean_pose2(a, b);
    EXPECT_LT(w::dR(mid.R, Eigen::Matrix3d::Identity()), 1e-7);
    EXPECT_EQ(mid.time, 1.5);
    EXPECT_EQ(mid.t, Eigen::Vector3d(0.5, 0, 0));
    EXPECT_LT(w::dR(rotation_mean_pose(poses.begin(), poses.begin() + 1), poses[0].R), 1e-7);
    EXPECT_EQ(rotation_mean_pose(poses.begin(), poses.begin()), Eigen::Matrix3d::Identity());
    EXPECT_EQ(translation_mean_pose(poses.begin(), poses.begin()), Eigen::Vector3d::Zero());
}

TEST(PoseMeans, WindowsAndVelocitiesAtTheEdges) {
    std::vector<w::PoseT> poses(4);
    for (int k = 0; k < 4; ++k) {
        poses[std::size_t(k)].t = Eigen::Vector3d(k * k, 0, 0);
        poses[std::size_t(k)].time = 0.1 * k;
    }
    // Windows are clipped to the poses and timed at their centre.
    const w::PoseT first = average_pose(poses, 0, 3);
    EXPECT_EQ(first.t, Eigen::Vector3d(0.5, 0, 0));
    EXPECT_EQ(first.time, 0.0);
    EXPECT_EQ(average_pose(poses, 2, 3).t, Eigen::Vector3d(14.0 / 3.0, 0, 0));
    EXPECT_THROW(average_pose(poses, 4, 3), std::out_of_range);
    EXPECT_EQ(avg_all_pose(poses).time, 0.2);

    EXPECT_LT((mean_velocity3(poses.cbegin() + 1) - Eigen::Vector3d(20, 0, 0)).norm(), 1e-9);
    EXPECT_LT((avg_all_velocity(poses) - Eigen::Vector3d(30, 0, 0)).norm(), 1e-9);
    // Pairs without a positive time step are left out; with none left the velocity is zero.
    poses[2].time = poses[1].time;
    EXPECT_LT((mean_velocity3(poses.cbegin() + 1) - Eigen::Vector3d(10, 0, 0)).norm(), 1e-9);
    EXPECT_LT((avg_all_velocity(poses) - Eigen::Vector3d(17.5, 0, 0)).norm(), 1e-9);
    for (auto& p : poses) p.time = 1.0;
    EXPECT_EQ(avg_all_velocity(poses), Eigen::Vector3d::Zero());
    EXPECT_EQ(avg_all_velocity({}), Eigen::Vector3d::Zero());
}

// The smoother's velocity without its carry history (the IMU's carry alone) and with it, on the
// same windows; biases and gravity are not estimated.
std::pair<Eigen::Vector3d, Eigen::Vector3d> carry_without_and_with_history(SuperTruc& smoother) {
    Eigen::Vector3d ba = smoother.accel_bias, bg = smoother.gyro_bias;
    double g = smoother.gravity_norm;
    const Eigen::Vector3d alone =
        smooth_last_pose_and_velocity2(smoother.pose_window, smoother.imu_window, ba, bg, g, false, false).second;
    return {alone, smoother.get_pose_velocity(false, false).second};
}

// Running motors' line near 67 Hz, 0.05 g per axis, in g.
Eigen::Vector3d motor_line(double t) {
    const Eigen::Vector3d phase(0.3, 1.9, 4.1);
    return 0.05 * (2.0 * kPi * 67.0 * t + phase.array()).sin().matrix();
}

// The motors' whole vibration: a broadband part of 0.05 g per axis, drawn from rng, and the line.
struct MotorVibration {
    std::mt19937 rng{7};
    std::normal_distribution<double> broadband{0.0, 0.05};
    Eigen::Vector3d operator()(double t) {
        return Eigen::Vector3d(broadband(rng), broadband(rng), broadband(rng)) + motor_line(t);
    }
};

// A body at rest on running motors: the accelerometer carries a broadband part of 0.05 g per axis
// and a motor line near 67 Hz of the same size, some twenty times its white-noise figure, while
// the poses stay within 0.05 mm. Integrated over the carry from the window's middle, the
// vibration alone reads as centimetres per second; weighed against the poses the carry keeps to
// what they show.
TEST(BiasSmoother, VibratingAccelerometerAtRestDoesNotBecomeVelocity) {
    MotorVibration vibration;
    std::normal_distribution<double> jitter(0.0, 5e-5);
    const Eigen::Matrix3d R = rotation_deg(15, {1, 0, 1});
    SuperTruc smoother;
    double part_max = 0.0, fused_max = 0.0;
    for (int frame = 0, i = 0; frame < 80; ++frame) {
        for (; i <= 10 * frame; ++i)
            smoother.push_imu(sample(sample_time(i), Eigen::Vector3d::Zero(),
                                     up_of(R) + vibration(sample_time(i))));
        w::PoseT p;
        p.R = R;
        p.t = Eigen::Vector3d(1, 2, 3) +
              Eigen::Vector3d(jitter(vibration.rng), jitter(vibration.rng), jitter(vibration.rng));
        p.time = sample_time(10 * frame);
        smoother.pose_window.push_back(p);
        const auto [part, fused] = carry_without_and_with_history(smoother);
        if (frame < 20) continue;  // the window and the disagreement history fill first
        part_max = std::max(part_max, part.norm());
        fused_max = std::max(fused_max, fused.norm());
    }
    EXPECT_GT(part_max, 0.02);
    EXPECT_LT(fused_max, 0.005);
}

// A vibrating body accelerating at 1 m/s² along x, its velocity turning at 2 s, frame by frame:
// the poses' fitted acceleration carries the velocity from the window's middle to the newest
// pose, at the turn too, where the seven poses still lie within 6 mm and the velocity is zero.
TEST(BiasSmoother, VibratingBodyAcceleratingThroughATurnKeepsThePosesCarry) {
    const double accel = 1.0, turn = 2.0;  // m/s², s
    const Eigen::Matrix3d R = rotation_deg(15, {1, 0, 1});
    MotorVibration vibration;
    std::normal_distribution<double> jitter(0.0, 5e-5);
    SuperTruc smoother;
    double error_max = 0.0, error_at_turn = 0.0;
    for (int frame = 0, i = 0; frame < 80; ++frame) {
        for (; i <= 10 * frame; ++i) {
            const double t = sample_time(i);
            const Eigen::Vector3d world(accel, 0, 0);
            smoother.push_imu(
                sample(t, Eigen::Vector3d::Zero(), up_of(R) + R.transpose() * world / 9.80665 + vibration(t)));
        }
        w::PoseT p;
        p.R = R;
        p.time = sample_time(10 * frame);
        p.t = Eigen::Vector3d(0.5 * accel * (p.time - turn) * (p.time - turn), 0, 0) +
              Eigen::Vector3d(jitter(vibration.rng), jitter(vibration.rng), jitter(vibration.rng));
        smoother.pose_window.push_back(p);
        const Eigen::Vector3d v = smoother.get_pose_velocity(false, false).second;
        if (frame < 20) continue;
        const double error = (v - Eigen::Vector3d(accel * (p.time - turn), 0, 0)).norm();
        error_max = std::max(error_max, error);
        if (std::abs(p.time - turn) < 0.11) error_at_turn = std::max(error_at_turn, error);
    }
    EXPECT_LT(error_max, 0.005);
    EXPECT_LT(error_at_turn, 0.005);  // without the carry: 0.15 m/s
}

// One window of a body on a motor line (67 Hz, 0.05 g per axis: the accelerometer's noise reads
// 0.43 m/s² while its integral over the carry stays near zero) whose poses bow by a symmetric
// parabola along z, so that the window's middle velocity is zero and the carry to the newest pose
// is the fit's acceleration times 0.15 s. A bow the accelerometer does not read, within the rest
// radius, is the vision's slow wander at rest: the carry adds none of it. A bow that it reads
// (real motion through a turn) keeps the fit's carry, beyond the rest radius or, within it, where
// the accelerometer's reading stands out of its noise.
TEST(BiasSmoother, StillVibratingBodyCarriesNoFittedAcceleration) {
    const Eigen::Matrix3d R = rotation_deg(15, {1, 0, 1});
    struct Case {
        const char* name;
        double bow;      // m/s², the poses' parabola
        bool imu_reads;  // the accelerometer reads the bow's acceleration
        double carry;    // expected velocity along z at the newest pose
    };
    const Case cases[] = {
        {"wander at rest", 0.1, false, 0.0},                // poses within 0.6 mm of their mean
        {"turn beyond the rest radius", 0.7, true, 0.105},  // within 4.4 mm
        {"turn the accelerometer reads", 0.45, true, 0.0675},  // within 2.8 mm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::circular_buffer<ImuData> samples(SuperTruc::kImuWindow);
        boost::circular_buffer<w::PoseT> poses(SuperTruc::kPoseWindow);
        const double middle = sample_time(230);
        const Eigen::Vector3d world(0, 0, c.imu_reads ? c.bow : 0.0);
        for (int i = 0; i <= 260; ++i) {
            const double t = sample_time(i);
            samples.push_back(
                sample(t, Eigen::Vector3d::Zero(), up_of(R) + R.transpose() * world / 9.80665 + motor_line(t)));
        }
        for (int i = 200; i <= 260; i += 10) {
            w::PoseT p;
            p.R = R;
            p.time = sample_time(i);
            p.t = Eigen::Vector3d(0, 0, 0.5 * c.bow * (p.time - middle) * (p.time - middle));
            poses.push_back(p);
        }
        Eigen::Vector3d ba = Eigen::Vector3d::Zero(), bg = Eigen::Vector3d::Zero();
        double g = 9.80665;
        boost::circular_buffer<double> history(SuperTruc::kPoseWindow);
        const Eigen::Vector3d v =
            smooth_last_pose_and_velocity2(poses, samples, ba, bg, g, false, false, &history).second;
        EXPECT_NEAR(v.z(), c.carry, 0.002);
        EXPECT_LT(v.head<2>().norm(), 0.002);
    }
}

// One window whose poses bow by 0.7 m/s² along z, beyond the rest radius, while the accelerometer
// (white noise of 0.01 g per axis) reads no acceleration: the two carries disagree by 0.105 m/s,
// far beyond the IMU's noise over the carry (2.7 mm/s). The poses' fit alone is exact, so only the
// disagreement says their error is large; the carry is then the IMU's, as without the history.
// Weighed by the fit's variance alone it would be the poses' 0.105 m/s.
TEST(BiasSmoother, CarriesThatDisagreeBeyondTheNoiseLeaveTheImusCarry) {
    const Eigen::Matrix3d R = rotation_deg(15, {1, 0, 1});
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.01);  // g
    boost::circular_buffer<ImuData> samples(SuperTruc::kImuWindow);
    boost::circular_buffer<w::PoseT> poses(SuperTruc::kPoseWindow);
    const double bow = 0.7, middle = sample_time(230);
    for (int i = 0; i <= 260; ++i)
        samples.push_back(sample(sample_time(i), Eigen::Vector3d::Zero(),
                                 up_of(R) + Eigen::Vector3d(noise(rng), noise(rng), noise(rng))));
    for (int i = 200; i <= 260; i += 10) {
        w::PoseT p;
        p.R = R;
        p.time = sample_time(i);
        p.t = Eigen::Vector3d(0, 0, 0.5 * bow * (p.time - middle) * (p.time - middle));
        poses.push_back(p);
    }
    Eigen::Vector3d ba = Eigen::Vector3d::Zero(), bg = Eigen::Vector3d::Zero();
    double g = 9.80665;
    const Eigen::Vector3d imu_alone = smooth_last_pose_and_velocity2(poses, samples, ba, bg, g, false, false).second;
    boost::circular_buffer<double> history(SuperTruc::kPoseWindow);
    const Eigen::Vector3d v = smooth_last_pose_and_velocity2(poses, samples, ba, bg, g, false, false, &history).second;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_GT(history.back(), 1e-3);  // (0.105 m/s)² / 3 less the IMU's variance
    EXPECT_LT(std::abs(v.z()), 0.01);
    EXPECT_LT((v - imu_alone).norm(), 1e-12);
}

// A clean accelerometer as the body starts to move: the poses' constant-acceleration fit lags the
// start, the IMU does not, and its carry stands (the window means' own lag, 21 mm/s at 0.2 s,
// stays too).
TEST(BiasSmoother, CleanAccelerometerKeepsItsCarryAsTheBodyStartsMoving) {
    const double start = 1.0, accel = 2.0;  // s, m/s² along x
    const Eigen::Matrix3d R = rotation_deg(15, {1, 0, 1});
    const auto x_at = [&](double t) { return t > start ? 0.5 * accel * (t - start) * (t - start) : 0.0; };
    SuperTruc smoother;
    for (int frame = 0, i = 0; frame <= 24; ++frame) {
        for (; i <= 10 * frame; ++i) {
            const double t = sample_time(i);
            const Eigen::Vector3d world(t >= start ? accel : 0.0, 0, 0);
            // Specific force in g: the body's acceleration less gravity (+y), in the body frame.
            smoother.push_imu(sample(t, Eigen::Vector3d::Zero(), up_of(R) + R.transpose() * world / 9.80665));
        }
        w::PoseT p;
        p.R = R;
        p.time = sample_time(10 * frame);
        p.t = Eigen::Vector3d(x_at(p.time), 0, 0);
        smoother.pose_window.push_back(p);
        const auto [part, fused] = carry_without_and_with_history(smoother);
        EXPECT_LT((fused - part).norm(), 1e-3) << "frame " << frame;
    }
    EXPECT_NEAR(smoother.get_pose_velocity(false, false).second.x(), 0.4, 0.025);  // 0.2 s after the start
}

// The two variances the carry is weighed by: the constant-acceleration fit of exact and of too few
// poses, and the accelerometer noise of white samples (second differences of variance 6σ²)
// against a smoothly turning body's, which has none.
TEST(BiasSmoother, PoseAccelerationFitAndAccelerometerNoise) {
    boost::circular_buffer<w::PoseT> poses(7);
    for (int k = 0; k < 7; ++k) {
        w::PoseT p;
        p.time = 10.0 + 0.05 * k;
        p.t = Eigen::Vector3d(0.1, -0.2, 0.3) * p.time + 0.5 * Eigen::Vector3d(1.5, -0.5, 0.25) * p.time * p.time;
        poses.push_back(p);
    }
    const auto fit = fit_pose_acceleration(poses);
    ASSERT_TRUE(fit);
    EXPECT_LT((fit->acceleration - Eigen::Vector3d(1.5, -0.5, 0.25)).norm(), 1e-6);
    EXPECT_LT(fit->variance, 1e-12);
    boost::circular_buffer<w::PoseT> same_time(7);
    for (int k = 0; k < 7; ++k) same_time.push_back(poses[std::size_t(k % 2)]);
    EXPECT_FALSE(fit_pose_acceleration(same_time));
    poses.resize(3);
    EXPECT_FALSE(fit_pose_acceleration(poses));
    boost::circular_buffer<w::PoseT> too_many(SuperTruc::kPoseWindow + 1);
    for (int k = 0; k <= int(SuperTruc::kPoseWindow); ++k) {
        too_many.push_back(poses[0]);
        too_many.back().time += 0.05 * k;
    }
    EXPECT_FALSE(fit_pose_acceleration(too_many));

    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.01);  // g
    boost::circular_buffer<ImuData> white(4000), turning(4000);
    for (int i = 0; i < 4000; ++i) {
        const double t = sample_time(i);
        white.push_back(sample(t, Eigen::Vector3d::Zero(),
                               Eigen::Vector3d(0, -1, 0) + Eigen::Vector3d(noise(rng), noise(rng), noise(rng))));
        turning.push_back(sample(t, Eigen::Vector3d(0, 0, 1), up_of(rotation_deg(57.3 * t, {0, 0, 1}))));
    }
    double period = 0.0;
    const auto sigma2 = accel_noise_variance(white, 0.0, 100.0, 9.80665, period);
    ASSERT_TRUE(sigma2);
    EXPECT_NEAR(*sigma2, std::pow(0.01 * 9.80665, 2), 0.05 * std::pow(0.01 * 9.80665, 2));
    EXPECT_NEAR(period, 0.005, 1e-9);
    const auto smooth = accel_noise_variance(turning, 0.0, 100.0, 9.80665, period);
    ASSERT_TRUE(smooth);
    EXPECT_LT(*smooth, 1e-4 * *sigma2);
    EXPECT_FALSE(accel_noise_variance(white, 1.0, 1.009, 9.80665, period));  // two samples only
}

}  // namespace
