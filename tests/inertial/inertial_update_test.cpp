#include "slam/inertial/inertial_update.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/preintegration/preintegrated_odo.h"
#include "tests/inertial/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace inertial_test;

class InertialUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        iu.reset(100, 0.2, "", 1.0);
        result.pre_int_odo.reset();
    }

    std::pair<double, bool> feed(const ImuData& s, const std::vector<ImuData>& extra = {}, bool well = false) {
        return iu.process_imu(config, result, s, extra, well);
    }

    // A few samples on the initialisation path, then the map flag: the next sample enters the
    // propagation path. Ends with prev_imu at t0 + 0.015.
    void initialise(double t0, const Eigen::Vector3d& gyro = Eigen::Vector3d::Zero(),
                    const Eigen::Vector3d& accel = {0, -1, 0}) {
        for (int i = 0; i < 3; ++i) feed(sample(t0 + 0.005 * i, gyro, accel));
        result.map_initialized = 1;
        feed(sample(t0 + 0.015, gyro, accel));
        ASSERT_TRUE(iu.imu_initialized);
    }

    Config config;
    ResultLoc result;
    InertialUpdate iu;
};

TEST_F(InertialUpdateTest, FirstSamplePrimesEqualTimesAndNonFiniteValuesAreNotTaken) {
    feed(sample(10.0, {0.1, 0, 0}, {0, -1, 0}));
    EXPECT_EQ(iu.last_imu.time, 10.0);
    EXPECT_EQ(iu.imu_period, -1.0);
    EXPECT_EQ(iu.first_imu_time, -1.0);
    EXPECT_TRUE(iu.bias_smoother.imu_window.empty());
    EXPECT_TRUE(iu.init_imus.empty());

    feed(sample(10.005, {0.2, 0, 0}, {0, -1, 0}));
    EXPECT_NEAR(iu.imu_period, 0.005, 1e-12);
    EXPECT_EQ(iu.first_imu_time, 10.005);
    EXPECT_EQ(iu.bias_smoother.imu_window.size(), 1u);
    EXPECT_EQ(iu.init_imus.size(), 1u);
    EXPECT_EQ(result.imu_last.time, 10.005);
    EXPECT_NEAR(result.gyro_norm, 0.2, 1e-15);

    // Not newer: replaces last_imu, nothing else.
    feed(sample(10.005, {0.7, 0, 0}, {0, -1, 0}));
    EXPECT_EQ(iu.last_imu.gyro.x(), 0.7);
    EXPECT_EQ(iu.bias_smoother.imu_window.size(), 1u);
    EXPECT_EQ(iu.init_imus.size(), 1u);

    // Non-finite vectors: dropped, last_imu kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    feed(sample(10.010, {nan, 0, 0}, {0, -1, 0}));
    feed(sample(10.010, {0, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}));
    EXPECT_EQ(iu.last_imu.gyro.x(), 0.7);
    EXPECT_EQ(iu.last_imu.time, 10.005);
    EXPECT_EQ(iu.init_imus.size(), 1u);

    // A NaN time is never integrated: it becomes last_imu, and the next sample only primes.
    feed(sample(nan, {0, 0, 0}, {0, -1, 0}));
    EXPECT_TRUE(std::isnan(iu.last_imu.time));
    feed(sample(10.015, {0, 0, 0}, {0, -1, 0}));
    EXPECT_EQ(iu.init_imus.size(), 1u);
    EXPECT_NEAR(iu.imu_period, 0.005, 1e-12);
}

TEST_F(InertialUpdateTest, RestInitialisationAfterAFullAndLongWindow) {
    const Eigen::Matrix3d truth = rotation_deg(12, {1, 0, 0.4});
    const Eigen::Vector3d accel = 1.02 * up_of(truth);
    config.gravity_force = 3.0;
    const auto t = [](int i) { return 10.0 + 0.005 * i; };
    // Sample 0 primes, so the window holds samples 1..i and its duration counts from sample 1.
    int expected = -1;
    for (int i = 100; expected < 0; ++i)
        if (t(i) - t(1) > 1.0) expected = i;
    int first = -1;
    for (int i = 0; i < 300; ++i) {
        std::vector<ImuData> extra;
        for (int k = 1; k <= 10; ++k) extra.push_back(sample(t(i + k), Eigen::Vector3d::Zero(), accel));
        const auto [gain, set] = feed(sample(t(i), Eigen::Vector3d::Zero(), accel), extra);
        if (i < expected) {
            ASSERT_FALSE(set) << i;
            EXPECT_FALSE(iu.imu_initialized);
            continue;
        }
        ASSERT_TRUE(set) << i;  // and again on every later sample while the map is not initialised
        if (first < 0) first = i;
        EXPECT_NEAR(gain, 1.0 / 1.02, 1e-12);
        EXPECT_TRUE(iu.imu_initialized);
    }
    EXPECT_EQ(first, expected);
    EXPECT_EQ(config.gravity_force, 9.80665);
    EXPECT_EQ(iu.bias_smoother.gravity_norm, 9.80665);
    EXPECT_LT(angle_between(up_of(result.pose.R), accel), 1e-6);
    EXPECT_EQ(result.pose.t, Eigen::Vector3d::Zero());
    EXPECT_EQ(result.pose.time, t(299));
}

// A gyroscope that reads 0.03 rad/s at rest turns the pose by 1.7° a second unless the bias the
// rest window shows is taken out; a lost frame's reset_bias must not throw it away again.
TEST_F(InertialUpdateTest, RestInitialisationTakesTheBiasesTheWindowShows) {
    const Eigen::Matrix3d truth = rotation_deg(20, {0.3, 0, 1});
    const Eigen::Vector3d gyro_bias(0.01, -0.02, 0.03);
    const Eigen::Vector3d accel = 1.004 * up_of(truth);
    const auto t = [](int i) { return 10.0 + 0.005 * i; };
    // Alternating noise that the window mean cancels.
    const auto at = [&](int i) {
        const double n = (i % 2 ? 1.0 : -1.0) * 2e-3;
        return sample(t(i), gyro_bias + Eigen::Vector3d(n, -n, n), accel);
    };
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "replay");
        SetUp();
        config.live = live;
        iu.bias_smoother = SuperTruc();
        result = ResultLoc();
        int i = 0;
        for (; i < 300; ++i) feed(at(i), {at(i + 1), at(i + 2)});
        ASSERT_TRUE(iu.imu_initialized);
        EXPECT_LT((iu.bias_smoother.gyro_bias - gyro_bias).norm(), 1e-12);
        EXPECT_LT((Eigen::Vector3d(result.gyro_bias) - gyro_bias).norm(), 1e-12);
        // The same in a live session: no gain rescales its later samples.
        const Eigen::Vector3d accel_bias = accel - up_of(truth);
        EXPECT_LT((iu.bias_smoother.accel_bias - accel_bias).norm(), 1e-12);
        EXPECT_LT((Eigen::Vector3d(result.accel_bias) - accel_bias).norm(), 1e-12);

        iu.reset_bias();
        EXPECT_LT((iu.bias_smoother.gyro_bias - gyro_bias).norm(), 1e-12);
        EXPECT_LT((iu.bias_smoother.accel_bias - accel_bias).norm(), 1e-12);

        // A second of the same rest on the propagation path leaves the orientation where it was.
        const Eigen::Matrix3d start = result.pose.R;
        result.map_initialized = 1;
        result.nb_inliers = 1000;
        ASSERT_TRUE(result.localized(config));
        for (const int end = i + 200; i < end; ++i) feed(at(i));
        EXPECT_LT(Eigen::AngleAxisd(start.transpose() * result.pose.R).angle(), 1e-5);
    }
    iu.reset(100, 0.2, "", 1.0);
    EXPECT_EQ(iu.rest_gyro_bias, Eigen::Vector3d::Zero());
    EXPECT_EQ(iu.rest_accel_bias, Eigen::Vector3d::Zero());
}

TEST_F(InertialUpdateTest, InitialisationModes) {
    struct Case {
        const char* name;
        double threshold;
        bool use_accel;
        int initialised_from;  // -1: never
    };
    // Threshold 1000: rotation tracking, good from the first refined step, so the full window
    // decides; the in-between thresholds do not initialise.
    const auto t = [](int i) { return 10.0 + 0.005 * i; };
    int long_enough = 100;  // the first sample with a full window one second after sample 1
    while (!(t(long_enough) - t(1) > 1.0)) ++long_enough;
    const Case cases[] = {{"at rest without the accelerometer", 0.0, false, long_enough},
                          {"by rotation tracking", 1000.0, true, 100},
                          {"with motion (not performed)", 500.0, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InertialUpdate local;
        local.reset(100, 0.2, "", 1.0);
        Config cfg;
        cfg.imu_init_threshold = c.threshold;
        cfg.use_accel = c.use_accel;
        ResultLoc res;
        const Eigen::Vector3d accel = up_of(rotation_deg(30, {0, 0, 1}));
        for (int i = 0; i < 260; ++i) {
            const auto [gain, set] = local.process_imu(cfg, res, sample(t(i), Eigen::Vector3d::Zero(), accel), {}, false);
            EXPECT_FALSE(set);
            EXPECT_EQ(gain, 1.0);
            const bool expected = c.initialised_from >= 0 && i >= c.initialised_from;
            ASSERT_EQ(local.imu_initialized, expected) << i;
        }
        if (!c.use_accel) {
            EXPECT_EQ(res.pose.R, Eigen::Matrix3d::Identity());
        }
        if (c.threshold >= 1000) {
            EXPECT_EQ(local.rotation_history.size(), 100u);
            EXPECT_LT(angle_between(up_of(local.rotation_history.back().R), accel), 1e-6);
            Eigen::Matrix3d R;
            local.get_rotation_at_time(10.0 + 0.005 * 250.5, R);
            EXPECT_LT(angle_between(up_of(R), accel), 1e-6);
        } else {
            EXPECT_TRUE(local.rotation_history.empty());
        }
    }
}

TEST_F(InertialUpdateTest, GapsOfThirtyMillisecondsAreNotIntegrated) {
    initialise(10.0);
    const Eigen::Vector3d gyro(0, 0, 1);
    for (int i = 1; i <= 5; ++i) {
        feed(sample(10.015 + 0.03 * i, gyro, {0, -1, 0}));
        EXPECT_EQ(result.pose.time, 10.015 + 0.03 * i);
        EXPECT_EQ(result.pose.R, Eigen::Matrix3d::Identity());
    }
    // 5 ms later: one step with the previous sample's rate.
    feed(sample(10.165 + 0.005, gyro, {0, -1, 0}));
    EXPECT_NEAR(w::dR(result.pose.R, Eigen::Matrix3d::Identity()), 0.005, 1e-6);
    EXPECT_NEAR(result.pre_int_imu.time, 0.010, 1e-12);  // with the last step of initialise
}

// A well-tracked result moving at 1 m/s: the IMU samples move the translation from the frame set
// on for 1.5 frame periods (at least 20 ms), so that the pose reaches the next set. Samples come
// every 5 ms after a set at 10.015 s; x is the distance moved.
TEST_F(InertialUpdateTest, TranslationFollowsTheSamplesForTheFramePeriod) {
    struct Case {
        std::vector<double> sets;  // frame-set times before the samples
        double window_s;
    };
    const std::vector<Case> cases = {
        {{10.015}, 0.020},                 // one set: no interval yet
        {{9.965, 10.015}, 0.075},          // 20 Hz
        {{9.998333, 10.015}, 0.025},       // 60 Hz: the next set comes 16.7 ms on, inside either window
        {{10.010, 10.015}, 0.020},         // 200 Hz: never below 20 ms
        {{9.915, 9.965, 10.015}, 0.075},   // the last interval counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "window " << c.window_s);
        config = Config();
        config.update_translation_imu = true;
        config.add_lost_kf = false;  // the tracking gate, not the lost-keyframe one
        result = ResultLoc();
        result.pre_int_odo.reset();
        iu.reset(100, 0.2, "", 1.0);
        initialise(10.0, Eigen::Vector3d::Zero(), up_of(Eigen::Matrix3d::Identity()));
        for (double t : c.sets) iu.frame_arrived(t);
        EXPECT_NEAR(iu.translation_window(), c.window_s, 1e-6);
        result.nb_inliers = 1000;  // localised
        result.velocity = Eigen::Vector3d(1, 0, 0);
        result.pose.t.setZero();
        for (int i = 1; i <= 30; ++i) feed(sample(10.015 + 0.005 * i, {0, 0, 0}, up_of(Eigen::Matrix3d::Identity())), {}, true);
        // Moved by every 5 ms step that starts inside the window.
        const double moved = result.pose.t.x();
        EXPECT_GT(moved, c.window_s - 0.0051);
        EXPECT_LT(moved, c.window_s + 0.0001);
    }
}

// The result's accelerometer bias is in g, as the smoother keeps it: every pre-integration
// removes the same specific force, so a reading that is the bias plus gravity integrates to gravity
// alone whichever increment is fed.
TEST_F(InertialUpdateTest, EveryPreIntegrationRemovesTheBiasInTheSameUnit) {
    config.enable_mapping_preint = config.enable_imu_bias = config.enable_imu_loc = true;
    const Eigen::Vector3d bias_g(0.02, -0.005, 0.01);
    const Eigen::Vector3d reading = Eigen::Vector3d(0, -1, 0) + bias_g;
    result.accel_bias = iu.rest_accel_bias = bias_g;
    initialise(10.0, Eigen::Vector3d::Zero(), reading);
    result.nb_inliers = 1000;
    result.pre_int_imu.reset();
    result.pre_int_bias.reset();
    result.pre_int.reset();
    for (int i = 1; i <= 20; ++i) feed(sample(10.015 + 0.005 * i, {0, 0, 0}, reading), {}, true);
    const double g = config.gravity_force;
    const Eigen::Vector3d expected(0, -g * 0.1, 0);
    EXPECT_NEAR(result.pre_int_bias.dt, 0.1, 1e-9);
    EXPECT_LT((result.pre_int_bias.Dv - expected).norm(), 1e-9) << result.pre_int_bias.Dv.transpose();
    EXPECT_LT((result.pre_int_imu.Dv - expected).norm(), 1e-9) << result.pre_int_imu.Dv.transpose();
}

// The bias window's corrections, taken from the map, join the rest biases in the front end and
// its plain increments; the bias-aware increment stays at the rest biases, which the window's
// estimates correct, so corrected by them it is the plain increment.
TEST_F(InertialUpdateTest, MapBiasCorrectionsReachTheFrontEndButNotTheBiasIncrement) {
    config.enable_mapping_preint = config.enable_imu_bias = true;
    const double g = config.gravity_force;
    const Eigen::Vector3d rest_gyro(0.004, -0.002, 0.001), rest_accel(0.003, 0.002, -0.001);
    const Eigen::Vector3d gyro_correction(0.002, 0.001, -0.003), accel_correction(0.05, -0.03, 0.04);
    const Eigen::Vector3d gyro = rest_gyro + gyro_correction;
    const Eigen::Vector3d reading = Eigen::Vector3d(0, -1, 0) + rest_accel + accel_correction / g;
    iu.rest_gyro_bias = rest_gyro;
    iu.rest_accel_bias = rest_accel;
    initialise(10.0, gyro, reading);
    iu.take_map_biases(result, gyro_correction, accel_correction);
    EXPECT_LT((result.gyro_bias - gyro).norm(), 1e-15);
    EXPECT_LT((result.accel_bias - (rest_accel + accel_correction / g)).norm(), 1e-15);
    iu.take_map_biases(result, Eigen::Vector3d(std::nan(""), 0, 0), Eigen::Vector3d::Zero());
    EXPECT_LT((result.gyro_bias - gyro).norm(), 1e-15);

    result.nb_inliers = 1000;
    result.pre_int_imu.reset();
    result.pre_int_bias.reset();
    for (int i = 1; i <= 20; ++i) feed(sample(10.015 + 0.005 * i, gyro, reading), {}, true);
    const Eigen::Vector3d expected(0, -g * 0.1, 0);
    EXPECT_LT((result.pre_int_imu.Dv - expected).norm(), 1e-9) << result.pre_int_imu.Dv.transpose();
    EXPECT_LT((result.pre_int_imu.R - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    const PreIntegratedIMUnBias& P = result.pre_int_bias;
    ASSERT_NEAR(P.dt, 0.1, 1e-9);
    EXPECT_GT((P.Dv - expected).norm(), 0.004);
    const Eigen::Vector3d corrected = P.Dv + P.dDv_dba * accel_correction + P.dDv_dbg * gyro_correction;
    EXPECT_LT((corrected - expected).norm(), 1e-5) << corrected.transpose();
    const Eigen::Matrix3d R = P.DR * w::rotation_exp(w::skew_matrixd(P.dDR_dbg * gyro_correction));
    EXPECT_LT((R - Eigen::Matrix3d::Identity()).norm(), 1e-9);
}

TEST_F(InertialUpdateTest, LostResultPropagatesFiveSecondsAndTranslatesTwo) {
    config.update_translation_imu = true;
    config.min_inlier_to_be_localized = 50;  // the result is not localised
    const Eigen::Vector3d gyro(0, 0.1, 0);
    const auto at = [&](double t) {
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.1 * (t - 10.0), Eigen::Vector3d::UnitY()).toRotationMatrix();
        return sample(t, gyro, up_of(R));  // at constant velocity: the accelerometer reads gravity only
    };
    for (int i = 0; i < 3; ++i) feed(at(9.985 + 0.005 * i));
    result.map_initialized = 1;
    result.lost_reference_pose.time = 10.0;
    result.pose.time = 9.995;
    result.velocity = Eigen::Vector3d(1, 0, 0);
    Eigen::Vector3d t_at_3 = Eigen::Vector3d::Zero();
    for (int i = 0; i <= 1200; ++i) {
        const double t = 10.0 + 0.005 * i;
        feed(at(t));
        if (i == 200) {
            EXPECT_NEAR(result.pose.t.x(), 1.0, 0.01);
        }
        if (i == 600) t_at_3 = result.pose.t;
        if (i == 800) {
            EXPECT_EQ(result.pose.t, t_at_3);  // translation stopped after 2 s
            EXPECT_NEAR(w::dR(result.pose.R, Eigen::Matrix3d::Identity()), 0.4, 0.002);
        }
    }
    EXPECT_NEAR(result.pose.t.x(), 2.0, 0.01);
    EXPECT_NEAR(w::dR(result.pose.R, Eigen::Matrix3d::Identity()), 0.5, 0.002);  // stopped after 5 s
    EXPECT_EQ(result.pose.time, 16.0);
}

TEST_F(InertialUpdateTest, RobotModelKeepsTheHeight) {
    config.app_robot = true;
    iu.last_odo.velocity = {1.0, 0.5};
    initialise(10.0, Eigen::Vector3d(0.1, 0.3, 0.2));
    result.pose.R = rotation_deg(15, {1, 0, 0});
    result.pose.t = Eigen::Vector3d(1, 2, 3);
    for (int i = 1; i <= 100; ++i) feed(sample(10.015 + 0.005 * i, Eigen::Vector3d(0.1, 0.3, 0.2), {0, -1, 0}));
    EXPECT_EQ(result.pose.t.y(), 2.0);
    EXPECT_GT((result.pose.t - Eigen::Vector3d(1, 2, 3)).norm(), 0.3);
    EXPECT_NEAR(iu.robot_time, 10.515, 1e-9);
}

TEST_F(InertialUpdateTest, OdometryWaitsForTheInitialisations) {
    OdoData o;
    o.velocity = {1.0, 0.0};
    o.time = 10.1;
    const w::PoseT before = result.pose;
    iu.process_odo(config, result, o);
    EXPECT_EQ(iu.last_odo.time, -1.0);
    EXPECT_EQ(result.pose.t, before.t);
    EXPECT_EQ(result.pre_int_odo.dt, 0.0);

    initialise(10.0);
    iu.last_odo.time = 10.0;
    iu.last_odo.velocity = {2.0, 0.0};
    iu.process_odo(config, result, o);
    EXPECT_EQ(iu.last_odo.time, 10.1);
    EXPECT_NEAR(result.pose.t.z(), 0.2, 1e-12);  // the previous sample's speed over 0.1 s
    EXPECT_NEAR(result.pre_int_odo.dt, 0.1, 1e-12);
}

TEST_F(InertialUpdateTest, NonFiniteSampleLeavesThePropagatedStateAlone) {
    initialise(10.0, Eigen::Vector3d(0, 0, 0.3));
    feed(sample(10.020, {0, 0, 0.3}, {0, -1, 0}));
    const w::PoseT pose = result.pose;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    feed(sample(10.025, {0, nan, 0.3}, {0, -1, 0}));
    EXPECT_EQ(result.pose.R, pose.R);
    EXPECT_EQ(result.pose.time, pose.time);
    EXPECT_EQ(iu.prev_imu.time, 10.020);
    feed(sample(10.030, {0, 0, 0.3}, {0, -1, 0}));
    EXPECT_TRUE(result.pose.R.allFinite());
    EXPECT_NEAR(w::dR(result.pose.R, pose.R), 0.3 * 0.010, 1e-6);
}

TEST_F(InertialUpdateTest, FrameTimePropagation) {
    initialise(10.0, Eigen::Vector3d(0, 0, 0.1));
    feed(sample(10.020, {0, 0, 0.3}, {0, -1, 0}));  // prev_prev gyro 0.1, prev gyro 0.3 at 10.020
    const Eigen::Matrix3d R_before = result.pose.R;
    const double preint_before = result.pre_int_imu.time;

    iu.process_camera_1(config, result, 10.025, false);
    EXPECT_NEAR(w::dR(result.pose.R, R_before), 0.3 * 0.005, 1e-7);
    EXPECT_NEAR(result.pre_int_imu.time - preint_before, 0.005, 1e-12);
    EXPECT_NEAR(iu.prev_imu.gyro.z(), 0.3 + (0.3 - 0.1) * 0.005 / 0.005, 1e-9);  // extrapolated
    EXPECT_EQ(iu.prev_imu.time, 10.025);

    // The next sample integrates from the frame time.
    feed(sample(10.030, {0, 0, 0.3}, {0, -1, 0}));
    EXPECT_NEAR(result.pre_int_imu.time - preint_before, 0.010, 1e-12);

    // A frame 20 ms after the last sample: not integrated, only prev_imu moves.
    const Eigen::Matrix3d R_mid = result.pose.R;
    {
        ConsoleLog log(fq::log::DEBUG);
        iu.process_camera_1(config, result, 10.050, false);
        EXPECT_NE(log.text().find("***Bad period, cannot update camera pose with IMU 0.02"), std::string::npos);
    }
    EXPECT_EQ(result.pose.R, R_mid);
    EXPECT_EQ(iu.prev_imu.time, 10.050);
    feed(sample(10.055, {0, 0, 0.3}, {0, -1, 0}));
    EXPECT_NEAR(result.pre_int_imu.time - preint_before, 0.015, 1e-12);

    // A frame before prev_imu: nothing.
    iu.process_camera_1(config, result, 10.040, false);
    EXPECT_EQ(iu.prev_imu.time, 10.055);
}

TEST_F(InertialUpdateTest, FrameOdometryStartsTenMillisecondsBeforeTheFirstOdometryTime) {
    config.enable_odo_fusion = true;
    config.enable_imu_fusion = false;
    initialise(10.0);
    iu.last_odo.velocity = {1.0, 0.0};
    iu.process_camera_1(config, result, 10.025, false);
    EXPECT_EQ(iu.last_odo.time, 10.025);
    EXPECT_NEAR(result.pre_int_odo.dt, 0.01, 1e-12);
    EXPECT_NEAR(result.pose.t.z(), 0.01, 1e-12);  // 1 m/s forward for 10 ms
    // Closer than 1e-5 s to the last odometry time: nothing.
    iu.process_camera_1(config, result, 10.025 + 5e-6, false);
    EXPECT_EQ(iu.last_odo.time, 10.025);
    EXPECT_NEAR(result.pre_int_odo.dt, 0.01, 1e-12);
}

TEST_F(InertialUpdateTest, ExtrapolationNeedsAUsablePeriod) {
    initialise(10.0, Eigen::Vector3d(0, 0, 0.1));
    feed(sample(10.020, {0, 0, 0.3}, {0, -1, 0}));
    iu.imu_period = 0.0;
    ConsoleLog log(fq::log::WARNING);
    iu.process_camera_1(config, result, 10.025, false);
    const std::string text = log.text();
    EXPECT_NE(text.find("freq_imu < 0.00001"), std::string::npos);
    EXPECT_NE(text.find("freq_imu < 0.0005"), std::string::npos);
    EXPECT_EQ(iu.prev_imu.gyro.z(), 0.3);
    EXPECT_EQ(iu.prev_imu.time, 10.025);
    EXPECT_TRUE(result.pose.R.allFinite());
}

TEST_F(InertialUpdateTest, RotationAtTime) {
    Eigen::Matrix3d R = rotation_deg(77, {1, 1, 1});
    const Eigen::Matrix3d untouched = R;
    iu.get_rotation_at_time(5.0, R);  // empty history: unchanged
    EXPECT_EQ(R, untouched);
    for (int k = 0; k < 3; ++k) {
        w::PoseT p;
        p.R = rotation_deg(10.0 * k, {0, 0, 1});
        p.time = 1.0 + k;
        iu.rotation_history.push_back(p);
    }
    struct Case {
        double t, degrees;
    };
    for (const Case c : {Case{1.5, 5.0}, Case{2.0, 10.0}, Case{1.0, 0.0}, Case{3.0, 20.0}, Case{2.25, 12.5}}) {
        SCOPED_TRACE(c.t);
        iu.get_rotation_at_time(c.t, R);
        EXPECT_LT(w::dR(R, rotation_deg(c.degrees, {0, 0, 1})), 1e-7);
    }
    R = untouched;
    for (const double t : {0.5, 3.5, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(t);
        try {
            iu.get_rotation_at_time(t, R);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "timestamp out of bound");
        }
        EXPECT_EQ(R, untouched);
    }
}

TEST_F(InertialUpdateTest, ResetAndResetBias) {
    initialise(10.0);
    iu.bias_smoother.gyro_bias = Eigen::Vector3d(1, 2, 3);
    iu.bias_smoother.gravity_norm = 9.7;
    iu.reset_bias();
    EXPECT_EQ(iu.bias_smoother.gyro_bias, Eigen::Vector3d::Zero());
    EXPECT_TRUE(iu.bias_smoother.imu_window.empty());
    EXPECT_EQ(iu.bias_smoother.gravity_norm, 9.7);
    iu.reset(50, 0.2, "", 2.0);
    EXPECT_FALSE(iu.imu_initialized);
    EXPECT_EQ(iu.init_imus.capacity(), 50u);
    EXPECT_TRUE(iu.init_imus.empty());
    EXPECT_EQ(iu.rotation_history.capacity(), 50u);
    EXPECT_EQ(iu.first_imu_time, -1.0);
    EXPECT_EQ(iu.last_imu.time, -1.0);
    EXPECT_EQ(iu.min_rest_duration, 2.0);
    EXPECT_EQ(iu.last_odo.time, -1.0);
}

}  // namespace
