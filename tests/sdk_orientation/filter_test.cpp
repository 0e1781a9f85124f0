// The IMU-only 3-DoF filter against closed forms (Eigen's angle-axis integration and slerp), its
// freezes, its bad samples, its calibration file in a folder of the test's own, and a synthetic
// trajectory in the filter's y-down world.
#include "sdk/sensors/imu3dof/filter.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/imu3dof/services.h"
#include "tests/support/imu_trajectory.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace wq::imu3dof {
namespace {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;
constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr double kRate = 200.0;
// Runs start well after 0 s: the filter's event and saturation times start at 0.
constexpr double kT0 = 100.0;

InertialData sample(double t, const Eigen::Vector3d& accel_g, const Eigen::Vector3d& gyro, double celsius = 25) {
    InertialData d;
    d.time = t;
    d.accel = accel_g;
    d.gyro = gyro;
    d.temperature = celsius;
    return d;
}

const Eigen::Vector3d kLevel(0, -1, 0);  // a level body at rest reads −g along the world's y (down)

double angleBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b));
}

double rotationAngle(const Eigen::Matrix3d& R) { return Eigen::AngleAxisd(R).angle(); }

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<test::LogCapture>(log::getLogger());
    }
    void TearDown() override {
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
    }
    // Each filter reads and writes its calibration in the test's own working directory.
    test::InFolder here;
    std::unique_ptr<test::LogCapture> logs;
};

// A constant rate with gravity-only specific force: the correction sees no error, so the attitude is
// the exact integral exp(ω·t), as Eigen's angle-axis gives it, about either axis.
TEST_F(FilterTest, ConstantRateMatchesAngleAxisIntegration) {
    struct Case {
        const char* name;
        Eigen::Vector3d axis;
    };
    for (const Case& c : {Case{"vertical", Eigen::Vector3d::UnitY()}, Case{"horizontal", Eigen::Vector3d::UnitX()},
                          Case{"oblique", Eigen::Vector3d(1, 1, 0).normalized()}}) {
        SCOPED_TRACE(c.name);
        Filter filter("SN-RATE", ".");
        const double rate = 0.5;  // rad/s
        const int n = static_cast<int>(5 * kRate);
        for (int k = 0; k <= n; ++k) {
            const double t = k / kRate;
            const Eigen::Matrix3d R = Eigen::AngleAxisd(rate * t, c.axis).toRotationMatrix();
            filter.update(sample(kT0 + t, R.transpose() * kLevel, rate * c.axis));
        }
        const Eigen::Matrix3d expected = Eigen::AngleAxisd(rate * 5.0, c.axis).toRotationMatrix();
        const State3Dof s = filter.get3dofAt(kT0 + 5.0);
        EXPECT_EQ(s.time, kT0 + 5.0);
        EXPECT_LT((s.rotation - expected).cwiseAbs().maxCoeff(), 1e-9);
        EXPECT_LT(s.accelOffset.norm(), 1e-9);
        EXPECT_LT(s.linearAcceleration.norm(), 1e-7);
    }
}

// The three kinds of answers between and around the stored states.
TEST_F(FilterTest, QueriesInterpolatePredictAndClampToTheOldest) {
    Filter filter("SN-QUERY", ".");
    EXPECT_EQ(filter.get3dofAt(kT0).time, -std::numeric_limits<double>::infinity());

    const Eigen::Vector3d axis = Eigen::Vector3d(0.3, 1, -0.2).normalized();
    const double rate = 0.8;
    for (int k = 0; k < 600; ++k) {  // more than the history holds
        const double t = k / kRate;
        const Eigen::Matrix3d R = Eigen::AngleAxisd(rate * t, axis).toRotationMatrix();
        // Rates change from sample to sample, so interpolated vectors differ from either end.
        filter.update(sample(kT0 + t, R.transpose() * kLevel, rate * axis * (1 + 0.001 * k)));
    }
    const double newest = kT0 + 599 / kRate;
    const double oldest = kT0 + 100 / kRate;

    // Halfway between two states: the geodesic midpoint and the mean of the vectors.
    const double tD = kT0 + 300 / kRate, tE = kT0 + 301 / kRate;
    const State3Dof D = filter.get3dofAt(tD), E = filter.get3dofAt(tE);
    ASSERT_EQ(D.time, tD);
    ASSERT_EQ(E.time, tE);
    const State3Dof mid = filter.get3dofAt(0.5 * (tD + tE));
    const Eigen::Quaterniond slerp = Eigen::Quaterniond(D.rotation).slerp(0.5, Eigen::Quaterniond(E.rotation));
    EXPECT_LT((mid.rotation - slerp.toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((mid.angularVelocity - 0.5 * (D.angularVelocity + E.angularVelocity)).norm(), 1e-15);
    EXPECT_NE(mid.angularVelocity, D.angularVelocity);

    // 10 ms past the newest: its attitude turned by its raw rate over 10 ms.
    const State3Dof last = filter.get3dofAt(newest);
    const State3Dof ahead = filter.get3dofAt(newest + 0.01);
    const Eigen::Vector3d lastRate = rate * axis * (1 + 0.001 * 599);
    const Eigen::Matrix3d turned =
        last.rotation * Eigen::AngleAxisd(lastRate.norm() * 0.01, lastRate.normalized()).toRotationMatrix();
    EXPECT_EQ(ahead.time, newest + 0.01);
    EXPECT_LT((ahead.rotation - turned).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((ahead.angularVelocity - lastRate).norm(), 1e-12);

    // Before the oldest (the first 100 states have left the ring): the oldest, with its own time.
    const State3Dof first = filter.get3dofAt(oldest);
    const State3Dof before = filter.get3dofAt(kT0);
    EXPECT_EQ(before.time, oldest);
    EXPECT_EQ(before.rotation, first.rotation);
    EXPECT_TRUE(logs->contains(Level::warn, "Very old state requested: 100. Oldest available state: 100.5"));
    EXPECT_EQ(filter.get3dofAt(std::nan("")).time, oldest);

    filter.clear();
    EXPECT_EQ(filter.get3dofAt(newest).time, -std::numeric_limits<double>::infinity());
}

// The answer's derived fields against Eigen: the quaternion, the Euler angles that rebuild the
// rotation as Ry(yaw)·Rx(pitch)·Rz(roll), the world's down direction in the body.
TEST_F(FilterTest, AnswerFieldsRebuildTheRotation) {
    const std::vector<Eigen::Matrix3d> rotations = {
        Eigen::Matrix3d::Identity(),
        Eigen::AngleAxisd(2.9, Eigen::Vector3d(0.2, -0.5, 0.8).normalized()).toRotationMatrix(),  // trace < 0
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
        Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix(),  // pitch +90°: R₁₂ = −1
    };
    for (const Eigen::Matrix3d& R : rotations) {
        Filter filter("SN-FIELDS", ".");
        // The first state of a run is level with its gravity: give it the gravity that R implies.
        filter.update(sample(kT0, R.transpose() * kLevel, Eigen::Vector3d::Zero()));
        const State3Dof s = filter.get3dofAt(kT0);
        const Eigen::Quaterniond q(s.rotation);
        const Eigen::Quaterniond got(s.quaternion[3], s.quaternion[0], s.quaternion[1], s.quaternion[2]);
        EXPECT_NEAR(std::abs(got.dot(q)), 1.0, 1e-12);
        EXPECT_NEAR(got.norm(), 1.0, 1e-12);
        // angle and axis of the stored quaternion, whichever sign the conversion gave it
        EXPECT_NEAR(std::cos(s.angle / 2), s.quaternion[3], 1e-12);
        EXPECT_LT((Eigen::AngleAxisd(s.angle, s.axis).toRotationMatrix() - s.rotation).cwiseAbs().maxCoeff(), 1e-9);
        const Eigen::Matrix3d rebuilt = Eigen::AngleAxisd(s.yaw, Eigen::Vector3d::UnitY()) *
                                        Eigen::AngleAxisd(s.pitch, Eigen::Vector3d::UnitX()) *
                                        Eigen::AngleAxisd(s.roll, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        EXPECT_LT((rebuilt - s.rotation).cwiseAbs().maxCoeff(), 1e-9);
        EXPECT_LT((s.gravityInBody - s.rotation.row(1).transpose()).norm(), 1e-15);
        EXPECT_LT((s.gravityInBody + (R.transpose() * kLevel)).norm(), 1e-12);
    }
}

// While the device falls, or within 0.5 s of a saturated sample, the attitude follows the gyro
// alone: an accelerometer that disagrees with it does not pull it.
TEST_F(FilterTest, FreeFallAndSaturationLeaveTheAttitudeToTheGyro) {
    const Eigen::Vector3d gyro(0.3, 0, 0);
    struct Case {
        const char* name;
        Eigen::Vector3d firstAccel;  // g, the first moving sample
        bool firstSaturated;
        Eigen::Vector3d laterAccel;  // the samples after it
        double frozenFor;            // s after the first moving sample
    };
    const Eigen::Vector3d falling(0.01, 0.02, -0.01);
    for (const Case& c : {Case{"free fall", falling, false, falling, 1.0},
                          Case{"saturation", Eigen::Vector3d(0, -1, 0), true, kLevel, 0.5},
                          Case{"neither", kLevel, false, kLevel, 0.0}}) {
        SCOPED_TRACE(c.name);
        Filter filter("SN-FREEZE", ".");
        int k = 0;
        for (; k < 100; ++k) filter.update(sample(kT0 + k / kRate, kLevel, Eigen::Vector3d::Zero()));
        const double tStart = kT0 + (k - 1) / kRate;
        const Eigen::Matrix3d R0 = filter.get3dofAt(tStart).rotation;
        // The accelerometer says level while the gyro turns: only the correction can tell them apart.
        for (int j = 1; j <= 200; ++j, ++k) {
            InertialData d = sample(kT0 + k / kRate, j == 1 ? c.firstAccel : c.laterAccel, gyro);
            d.accelSaturation = {j == 1 && c.firstSaturated, false, false};
            filter.update(d);
            const double since = j / kRate;
            const Eigen::Matrix3d gyroOnly = R0 * Eigen::AngleAxisd(0.3 * since, Eigen::Vector3d::UnitX()).toRotationMatrix();
            const double off = rotationAngle(gyroOnly.transpose() * filter.get3dofAt(kT0 + k / kRate).rotation);
            if (since < c.frozenFor - 1e-9) {
                ASSERT_LT(off, 1e-9) << "at " << since << " s";
            }
            if (since > c.frozenFor + 0.1 && j == 200) {
                EXPECT_GT(off, 1e-4) << "at " << since << " s";
            }
        }
        EXPECT_EQ(filter.get3dofAt(kT0 + (k - 1) / kRate).freeFall, c.frozenFor == 1.0);
    }
}

// Duplicates, older samples, gaps, NaN and a missing temperature.
TEST_F(FilterTest, BadSamples) {
    Filter filter("SN-BAD", ".");
    const Eigen::Vector3d z = Eigen::Vector3d::Zero();
    filter.update(sample(kT0, kLevel, z));
    filter.update(sample(kT0 + 0.005, kLevel, z));
    ASSERT_NE(filter.newest(), nullptr);

    // 1e-9 s after the newest: ignored.
    filter.update(sample(kT0 + 0.005 + 1e-9, Eigen::Vector3d(0.5, -0.5, 0), z));
    EXPECT_EQ(filter.newest()->time, kT0 + 0.005);
    EXPECT_TRUE(logs->contains(Level::trace,
                               "3dof IMU filter recieved duplicated IMU (same timestmap as previous IMU)."));

    // NaN anywhere in the motion: dropped, the state stays finite.
    for (const InertialData& d : {sample(kT0 + 0.01, Eigen::Vector3d(std::nan(""), -1, 0), z),
                                  sample(kT0 + 0.01, kLevel, Eigen::Vector3d(0, std::nan(""), 0)),
                                  sample(std::nan(""), kLevel, z)}) {
        filter.update(d);
        EXPECT_EQ(filter.newest()->time, kT0 + 0.005);
    }
    filter.update(sample(kT0 + 0.01, kLevel, Eigen::Vector3d(0.1, 0, 0)));
    EXPECT_TRUE(filter.newest()->rotation.allFinite());

    // Older than the newest: filtered with its negative dt.
    filter.update(sample(kT0 + 0.007, kLevel, z));
    EXPECT_EQ(filter.newest()->time, kT0 + 0.007);
    EXPECT_NEAR(filter.newest()->dt, -0.003, 1e-12);
    EXPECT_TRUE(logs->contains(Level::debug, "IMU data older than the last one: -0.0030000000000001137 s"));

    // 3.5 s later: a new run, level again, with its timers at 0.
    filter.update(sample(kT0 + 3.507, Eigen::Vector3d(0, 0, -1), z));
    const State* s = filter.newest();
    EXPECT_EQ(s->startTime, kT0 + 3.507);
    EXPECT_EQ(s->stillTime, 0);
    EXPECT_EQ(s->stableTime, 0);
    EXPECT_EQ(s->dt, 0);
    EXPECT_TRUE(logs->contains(Level::debug,
                               "Last IMU time is too old (3s), maybe disconnected: reinitialize the 3dof filter."));
    // The older states stay: a query before the gap still finds them.
    EXPECT_EQ(filter.get3dofAt(kT0 + 0.005).time, kT0 + 0.005);
}

// Feeds `seconds` of rest at `celsius` with a constant gyro offset, then one turning sample.
void restThenMove(Filter& filter, double& t, double seconds, double celsius, const Eigen::Vector3d& offset) {
    const int n = static_cast<int>(seconds * kRate);
    for (int k = 0; k < n; ++k, t += 1 / kRate) filter.update(sample(t, kLevel, offset, celsius));
    filter.update(sample(t, kLevel, Eigen::Vector3d(0.5, 0, 0), celsius));
    t += 1 / kRate;
}

// A stable period of more than 2 s that ends writes the file once, on its first moving sample; a
// shorter one, or a filter stopped in the middle of one after clear(), writes nothing.
TEST_F(FilterTest, StablePeriodWritesTheCalibrationOnce) {
    const fs::path file = "SN-WRITE.wqcd";
    {
        Filter filter("SN-WRITE", ".");
        double t = kT0;
        restThenMove(filter, t, 1.5, 25, Eigen::Vector3d::Zero());
        EXPECT_FALSE(fs::exists(file));
        restThenMove(filter, t, 2.5, 25, Eigen::Vector3d::Zero());
        ASSERT_TRUE(fs::exists(file));
        fs::remove(file);
        for (int k = 0; k < 50; ++k, t += 1 / kRate) filter.update(sample(t, kLevel, Eigen::Vector3d(0.5, 0, 0)));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));  // destroyed while moving

    {
        Filter filter("SN-WRITE", ".");
        double t = kT0;
        for (int k = 0; k < 600; ++k, t += 1 / kRate) filter.update(sample(t, kLevel, Eigen::Vector3d::Zero()));
        filter.clear();
    }
    EXPECT_FALSE(fs::exists(file));
    {
        Filter filter("SN-WRITE", ".");
        double t = kT0;
        for (int k = 0; k < 600; ++k, t += 1 / kRate) filter.update(sample(t, kLevel, Eigen::Vector3d::Zero()));
    }
    EXPECT_TRUE(fs::exists(file));  // destroyed 3 s into a stable period
}

// What one filter learns at rest reaches the next filter of the same device through the file: its
// first states take the offset from their tables. Another device starts from zero.
TEST_F(FilterTest, LearntOffsetsSurviveTheFilter) {
    const Eigen::Vector3d offset(0.004, -0.006, 0.002);  // rad/s, within the stable limit of 2°/s
    Eigen::Vector3d learnt;
    {
        Filter filter("SN-LEARN", ".");
        double t = kT0;
        restThenMove(filter, t, 3.0, 30, offset);
        learnt = filter.newest()->gyroBias;
        // A resting filter sees nearly the whole offset (the tables' prior holds the rest at 0).
        EXPECT_GT(learnt.dot(offset) / offset.squaredNorm(), 0.7);
        EXPECT_LT((learnt.normalized() - offset.normalized()).norm(), 1e-6);
    }
    ASSERT_TRUE(fs::exists("SN-LEARN.wqcd"));
    const auto firstBias = [](const std::string& id, double celsius) {
        Filter filter(id, ".");
        filter.update(sample(kT0, kLevel, Eigen::Vector3d::Zero(), celsius));
        filter.update(sample(kT0 + 0.005, kLevel, Eigen::Vector3d(0.5, 0, 0), celsius));
        return filter.newest()->gyroBias;
    };
    // The moving sample still nudged the table after the state took its offset.
    EXPECT_LT((firstBias("SN-LEARN", 30) - learnt).norm(), 1e-7);
    // The one learnt cell covers every temperature of the table, and none outside it.
    EXPECT_LT((firstBias("SN-LEARN", 60) - learnt).norm(), 1e-7);
    EXPECT_EQ(firstBias("SN-LEARN", 90.5), Eigen::Vector3d::Zero());  // above 85: 90.5 − 128
    EXPECT_EQ(firstBias("SN-LEARN", -274.15), Eigen::Vector3d::Zero());  // no temperature reading
    EXPECT_EQ(firstBias("SN-OTHER", 30), Eigen::Vector3d::Zero());
}

// Files the store refuses, or whose points the tables cannot use, leave the defaults.
TEST_F(FilterTest, UnusableFilesLeaveTheDefaults) {
    const auto firstBias = [](const std::string& id) {
        Filter filter(id, ".");
        filter.update(sample(kT0, kLevel, Eigen::Vector3d::Zero(), 30));
        filter.update(sample(kT0 + 0.005, kLevel, Eigen::Vector3d(0.5, 0, 0), 30));
        return filter.newest()->gyroBias;
    };
    const auto write = [](const std::string& id, const DynamicCalibrationStorage::Points& x) {
        DynamicCalibrationStorage store(id, ".");
        store.setGyroOffset(x, x, x);
        ASSERT_TRUE(store.write());
    };
    write("SN-GOOD", {{30, 0.01, 1e-6}});
    EXPECT_EQ(firstBias("SN-GOOD"), Eigen::Vector3d::Constant(0.01));
    write("SN-NEGVAR", {{30, 0.01, -1e-6}});
    EXPECT_EQ(firstBias("SN-NEGVAR"), Eigen::Vector3d::Zero());
    write("SN-OUTSIDE", {{95, 0.01, 1e-6}});
    EXPECT_EQ(firstBias("SN-OUTSIDE"), Eigen::Vector3d::Zero());

    std::ofstream("SN-V4.wqcd") << "4\n";
    EXPECT_EQ(firstBias("SN-V4"), Eigen::Vector3d::Zero());
    std::ofstream("SN-JUNK.wqcd") << "3\n1 nonsense";
    EXPECT_EQ(firstBias("SN-JUNK"), Eigen::Vector3d::Zero());
}

// A smooth motion in all axes, noise-free at 200 Hz for 10 s: the down direction stays with the
// trajectory's and the relative rotation with the true one. The first sample's own linear
// acceleration tilts the start (by about 2.9°), which a wrong frame or sign would exceed by far.
TEST_F(FilterTest, FollowsASyntheticTrajectory) {
    test::ImuTrajectory trajectory;
    Filter filter("SN-TRAJ", ".");
    const auto samples = trajectory.samples(0.0, 10.0, kRate);
    double worstDown = 0, worstRelative = 0;
    Eigen::Matrix3d R0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        filter.update(sample(s.t, s.acc, s.gyro));
        const State3Dof a = filter.get3dofAt(s.t);
        if (i == 0) R0 = a.rotation;
        const Eigen::Matrix3d Rt = trajectory.rotation(s.t);
        worstDown = std::max(worstDown, angleBetween(a.rotation.row(1).transpose(), Rt.row(1).transpose()));
        const Eigen::Matrix3d truth = trajectory.rotation(samples[0].t).transpose() * Rt;
        worstRelative = std::max(worstRelative, rotationAngle(truth.transpose() * (R0.transpose() * a.rotation)));
    }
    std::printf("synthetic trajectory: down direction within %.2f deg, relative rotation within %.2f deg\n",
                worstDown / kDeg, worstRelative / kDeg);
    EXPECT_LT(worstDown, 3.5 * kDeg);
    EXPECT_LT(worstRelative, 2.0 * kDeg);
}

}  // namespace
}  // namespace wq::imu3dof
