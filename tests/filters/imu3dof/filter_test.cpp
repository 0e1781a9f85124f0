// The IMU-only orientation filter: capacities, the query table against Eigen (slerp, angle-axis),
// extrapolation against a numerically integrated rotation, the answer's quaternion and Euler
// angles, refused and odd samples, seeds, the calibration file's life, offset learning at rest,
// and on data: the synthetic 10 s sequence and the EuRoC excerpt against their ground truth.
#include "slam/filters/imu3dof/filter.h"

#include "slam/filters/imu3dof/filter_step.h"
#include "slam/filters/rotation_from_gravity.h"
#include "tests/filters/imu3dof/imu3dof_peer.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace imu3dof_filter_test {
namespace {

namespace fs = std::filesystem;
using fq::imu3dof::Filter;
using fq::imu3dof::FilterTestPeer;
using fq::imu3dof::InertialData;
using fq::imu3dof::State3Dof;
using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double kG = 9.80665;
constexpr double kDeg = M_PI / 180;
const Vector3d kLevel(0, -1, 0);  // g, a level device at rest

InertialData sample(double t, const Vector3d& acc_g, const Vector3d& gyro = Vector3d::Zero(), double celsius = 25) {
    InertialData d;
    d.time = t;
    d.acc = acc_g;
    d.gyro = gyro;
    d.temperature = celsius;
    return d;
}

Matrix3d expOf(const Vector3d& theta) {
    const double a = theta.norm();
    return a == 0 ? Matrix3d::Identity() : Eigen::AngleAxisd(a, theta / a).toRotationMatrix();
}

double degreesBetween(const Matrix3d& a, const Matrix3d& b) {
    return Eigen::AngleAxisd(Matrix3d(a.transpose() * b)).angle() / kDeg;
}

double degreesBetween(const Vector3d& a, const Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b)) / kDeg;
}

// What get3dofAt wrote to standard error.
struct Answer {
    State3Dof state;
    std::string text;
};

Answer query(Filter& f, double t) {
    testing::internal::CaptureStderr();
    Answer a{f.get3dofAt(t), {}};
    a.text = testing::internal::GetCapturedStderr();
    return a;
}

TEST(Imu3dofOrientationFilter, CapacitiesBelowTwoAreRefusedAndTheRingDropsItsOldest) {
    wq::test::TestFolder folder;
    const std::string dir = folder.path("");
    EXPECT_THROW(Filter("SN", 0, dir), std::invalid_argument);
    EXPECT_THROW(Filter("SN", 1, dir), std::invalid_argument);
    try {
        Filter f("SN", -1, dir);
        ADD_FAILURE() << "a negative capacity was accepted";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "circular_buffer");
    }

    Filter f("SN", 3, dir);
    EXPECT_EQ(f.getDeviceUUID(), "SN");
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(f.isFull());
        f.update(sample(10 + 0.01 * k, kLevel));
    }
    EXPECT_TRUE(f.isFull());
    f.update(sample(10.03, kLevel));
    f.update(sample(10.04, kLevel));
    EXPECT_EQ(FilterTestPeer::states(f).size(), 3u);
    const Answer old = query(f, 10.0);
    EXPECT_EQ(old.state.time, 10.02);
    EXPECT_EQ(old.text, "Very old state requested: 10. Oldest available state: 10.02\n");
    f.clear();
    EXPECT_FALSE(f.isFull());
    EXPECT_EQ(query(f, 10.0).state.time, -1);
}

// The query table over a turning device's ring, against Eigen.
TEST(Imu3dofOrientationFilter, QueriesInterpolateExtrapolateOrTakeTheOldestWithTheirMessages) {
    wq::test::TestFolder folder;
    Filter f("SN", 10, folder.path(""));
    const Answer none = query(f, 10);
    EXPECT_EQ(none.state.time, -1);
    EXPECT_EQ(none.text, "IMU-3DoF: No state available\n");

    const Vector3d w(0.3, 0.2, -0.5);
    for (int k = 0; k <= 5; ++k) f.update(sample(10 + 0.01 * k, kLevel, w + Vector3d(0.01 * k, 0, 0)));
    const auto& s = FilterTestPeer::states(f);
    ASSERT_EQ(s.size(), 6u);

    const Answer before = query(f, 9.5);
    EXPECT_EQ(before.state.time, s[0].time);
    EXPECT_EQ(before.state.rotation, s[0].rotation);
    EXPECT_EQ(before.text, "Very old state requested: 9.5. Oldest available state: 10\n");

    for (std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
        const Answer at = query(f, s[i].time);
        EXPECT_EQ(at.text, "") << i;
        EXPECT_EQ(at.state.time, s[i].time) << i;
        EXPECT_EQ(at.state.rotation, s[i].rotation) << i;
        EXPECT_EQ(at.state.angularVelocity, s[i].gyro) << i;
    }

    for (double f01 : {0.25, 0.5, 0.7}) {
        const double t = s[2].time + f01 * (s[3].time - s[2].time);
        const Answer a = query(f, t);
        EXPECT_EQ(a.text, "");
        EXPECT_EQ(a.state.time, t);
        const double weight = 1 - (s[3].time - t) / (s[3].time - s[2].time);
        const Eigen::Quaterniond slerp = Eigen::Quaterniond(s[2].rotation).slerp(weight, Eigen::Quaterniond(s[3].rotation));
        EXPECT_LT(degreesBetween(a.state.rotation, slerp.toRotationMatrix()), 1e-9) << f01;
        EXPECT_LT((a.state.angularVelocity - ((1 - weight) * s[2].gyro + weight * s[3].gyro)).norm(), 1e-15);
        EXPECT_LT((a.state.linearAcceleration - ((1 - weight) * s[2].linearAcc + weight * s[3].linearAcc)).norm(),
                  1e-15);
    }

    // Past the newest state, with the default gain 0: the newest raw rate held constant.
    const Answer ahead = query(f, s[5].time + 0.02);
    EXPECT_EQ(ahead.text, "");
    EXPECT_EQ(ahead.state.time, s[5].time + 0.02);
    EXPECT_LT(degreesBetween(ahead.state.rotation, s[5].rotation * expOf(s[5].gyro * 0.02)), 1e-9);
    EXPECT_LT((ahead.state.angularVelocity - s[5].gyro).norm(), 1e-12);

    const Answer nan = query(f, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.state.time, -1);
    EXPECT_EQ(nan.text, "Internal error while searching for state at: nan\n");
}

// Free fall and shock combine by or, static and stationary by and.
TEST(Imu3dofOrientationFilter, InterpolatedFlagsCombineByOrAndByAnd) {
    wq::test::TestFolder folder;
    Filter f("SN", 400, folder.path(""));
    double t = 10;
    for (int k = 0; k < 100; ++k, t += 0.01) f.update(sample(t, kLevel));  // 1 s at rest
    const double rest = t - 0.01;
    f.update(sample(t, kLevel, Vector3d(0.5, 0, 0)));  // turning: neither static nor stationary
    const double turn = t;
    t += 0.01;
    f.update(sample(t, Vector3d(0.01, 0.01, 0.01), Vector3d(0.5, 0, 0)));  // free fall
    const double fall = t;

    const State3Dof still = f.get3dofAt(rest - 0.005);
    EXPECT_TRUE(still.isStatic);
    EXPECT_TRUE(still.isStationary);
    EXPECT_FALSE(still.freeFall);
    const State3Dof leaving = f.get3dofAt((rest + turn) / 2);
    EXPECT_FALSE(leaving.isStatic);
    EXPECT_FALSE(leaving.isStationary);
    EXPECT_TRUE(f.get3dofAt(rest).isStationary);
    const State3Dof falling = f.get3dofAt((turn + fall) / 2);
    EXPECT_TRUE(falling.freeFall);
    EXPECT_FALSE(f.get3dofAt(turn).freeFall);
}

// With a gain, extrapolation turns at a rate growing with the last angular acceleration: against
// the rotation integrated in small steps.
TEST(Imu3dofOrientationFilter, ExtrapolationWithAGainFollowsAConstantAngularAcceleration) {
    wq::test::TestFolder folder;
    const Vector3d w0(0.2, 0.1, -0.3), a(0.5, -0.3, 0.8);  // rad/s, rad/s²: |w∘a| = 0.26, full weight
    struct Result {
        double error;
        Vector3d rate;
    };
    const auto run = [&](double gain) {
        Filter f("SN", 10, folder.path(""));
        f.config().predictionGain = gain;
        for (int k = 0; k <= 4; ++k) f.update(sample(10 + 0.01 * k, kLevel, w0 + a * (0.01 * k)));
        const auto& L = FilterTestPeer::states(f).back();
        const double delta = 0.05;
        Matrix3d R = L.rotation;
        const int steps = 20000;
        const double h = delta / steps;
        for (int i = 0; i < steps; ++i) R = R * expOf((L.gyro + a * ((i + 0.5) * h)) * h);
        const State3Dof ahead = f.get3dofAt(L.time + delta);
        return Result{degreesBetween(ahead.rotation, R) * kDeg, ahead.angularVelocity};
    };
    const Result withGain = run(1.0), without = run(0.0);
    std::printf("extrapolation 50 ms ahead: %.3g rad with the gain, %.3g rad at a constant rate\n", withGain.error,
                without.error);
    EXPECT_LT(withGain.error, 1e-9);
    EXPECT_GT(without.error, 1e-4);
    // The rotation vector over the time: the mean rate and the commutator term (ω × a)·Δ²/12.
    const Vector3d wL = w0 + a * 0.04;
    EXPECT_LT((withGain.rate - (wL + a * 0.025 + wL.cross(a) * (0.05 * 0.05 / 12))).norm(), 1e-8);
}

// The extrapolation's weight of the angular acceleration: 0 below 0.02, 1 above 0.04, a raised
// cosine between.
TEST(Imu3dofOrientationFilter, AngularAccelerationWeightRisesAsARaisedCosine) {
    struct Case {
        double s, weight;
    };
    for (const Case& c : {Case{-1, 0}, Case{0.0199, 0}, Case{0.02, 0}, Case{0.025, (1 - std::cos(M_PI / 4)) / 2},
                          Case{0.03, 0.5}, Case{0.035, (1 - std::cos(3 * M_PI / 4)) / 2}, Case{0.04, 1},
                          Case{0.0401, 1}, Case{5, 1}}) {
        EXPECT_NEAR(fq::imu3dof::raised_cosine_weight(c.s), c.weight, 1e-15) << c.s;
    }
}

// The answer's quaternion against Eigen, Euler angles that rebuild the rotation as Ry·Rx·Rz, the
// axis-angle form and the down direction.
TEST(Imu3dofOrientationFilter, AnswerFormsAgreeWithEigen) {
    const auto Rx = [](double a) { return Eigen::AngleAxisd(a, Vector3d::UnitX()).toRotationMatrix(); };
    const auto Ry = [](double a) { return Eigen::AngleAxisd(a, Vector3d::UnitY()).toRotationMatrix(); };
    const auto Rz = [](double a) { return Eigen::AngleAxisd(a, Vector3d::UnitZ()).toRotationMatrix(); };
    const std::vector<Matrix3d> rotations = {
        Matrix3d::Identity(),
        Ry(0.4) * Rx(-0.3) * Rz(1.2),
        Ry(-2.9) * Rx(1.1) * Rz(-3.0),
        Eigen::AngleAxisd(M_PI - 1e-7, Vector3d(1, 2, 3).normalized()).toRotationMatrix(),  // trace < 0
        Eigen::AngleAxisd(M_PI, Vector3d::UnitX()).toRotationMatrix(),
        Ry(0.3) * Rx(M_PI / 2) * Rz(0.2),   // gimbal lock: rx = +90°
        Ry(-0.5) * Rx(-M_PI / 2) * Rz(0.7),  // rx = −90°
    };
    for (std::size_t i = 0; i < rotations.size(); ++i) {
        const Matrix3d& R = rotations[i];
        const State3Dof a = Filter::Members::build_state3dof(1, R, Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(),
                                                             Vector3d::Zero(), false, false, false, false);
        const Eigen::Quaterniond q(R);
        const Eigen::Vector4d e(q.x(), q.y(), q.z(), q.w());
        EXPECT_LT(std::min((a.quaternion - e).norm(), (a.quaternion + e).norm()), 1e-12) << i;
        const Matrix3d rebuilt = Ry(a.euler.y()) * Rx(a.euler.x()) * Rz(a.euler.z());
        EXPECT_LT((rebuilt - R).norm(), 1e-7) << i;
        if (a.angle > 1e-6) {
            EXPECT_LT((Eigen::AngleAxisd(a.angle, a.axis).toRotationMatrix() - R).norm(), 1e-6) << i;
        }
        EXPECT_EQ(a.down, Vector3d(R.row(1).transpose())) << i;
    }
    const State3Dof lock = Filter::Members::build_state3dof(1, Ry(0.3) * Rx(M_PI / 2) * Rz(0.2), Vector3d::Zero(),
                                                            Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), false,
                                                            false, false, false);
    EXPECT_DOUBLE_EQ(lock.euler.x(), M_PI / 2);
    EXPECT_EQ(lock.euler.y(), 0);  // the heading goes into rz
}

// Older samples are integrated backwards, late ones reported, repeated ones and non-finite ones
// dropped; a NaN temperature reads the tables' default.
TEST(Imu3dofOrientationFilter, OddSamplesAreReportedIntegratedOrDropped) {
    wq::test::TestFolder folder;
    Filter f("SN", 50, folder.path(""));
    const Vector3d fall(0.01, 0.01, 0);  // free fall: the gyro alone turns the state
    const Vector3d w(0.4, -0.2, 0.3);
    f.update(sample(10.00, fall, w));
    f.update(sample(10.01, fall, w));
    f.update(sample(10.02, fall, w));
    const auto& s = FilterTestPeer::states(f);
    const Matrix3d before = s.back().rotation;

    testing::internal::CaptureStderr();
    f.update(sample(10.015, fall, w));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IMU data older than the last one: -0.005s\n");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.back().time, 10.015);
    EXPECT_LT(s.back().dt, 0);
    EXPECT_LT(degreesBetween(s.back().rotation, before * expOf(w * (10.015 - 10.02))), 1e-10);

    testing::internal::CaptureStderr();
    f.update(sample(10.2, fall, w));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Last IMU data was a long time ago: 0.185s\n");
    ASSERT_EQ(s.size(), 5u);

    // Within 1e-8 s of the newest: ignored, and nothing divides by that step.
    testing::internal::CaptureStderr();
    f.update(sample(10.2 + 1e-9, Vector3d(0.3, -1, 0), -w));
    f.update(sample(10.2, Vector3d(0.3, -1, 0), -w));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.size(), 5u);
    testing::internal::CaptureStderr();
    for (const InertialData& d : {sample(std::nan(""), kLevel), sample(10.21, Vector3d(0, std::nan(""), 0)),
                                  sample(10.21, kLevel, Vector3d(std::numeric_limits<double>::infinity(), 0, 0))}) {
        f.update(d);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("non-finite"), std::string::npos);
    EXPECT_EQ(s.size(), 5u);
    f.update(sample(10.21, kLevel, w));
    EXPECT_TRUE(s.back().rotation.allFinite());
    EXPECT_TRUE(s.back().jerk.allFinite());

    // Tables at a NaN temperature: the default offset, and nothing learnt.
    Filter t("SN-NAN", 50, folder.path(""));
    t.config().useDynamicCalibration = true;
    const Vector3d offset(0.004, 0, -0.003);
    for (int k = 0; k < 200; ++k) t.update(sample(10 + 0.01 * k, kLevel, offset, std::nan("")));
    const State3Dof rest = t.get3dofAt(11.99);
    EXPECT_EQ(rest.gyroOffset, Vector3d::Zero());
    EXPECT_TRUE(rest.rotation.allFinite());
    EXPECT_TRUE(rest.isStationary);
}

// The first sample seeds a rotation from its gravity; with the body z axis along gravity the
// heading comes from the body x axis, and a zero specific force seeds the identity.
TEST(Imu3dofOrientationFilter, SeedsAreRotationsForEveryGravityDirection) {
    wq::test::TestFolder folder;
    for (const Vector3d& acc : {Vector3d(0, -1, 0), Vector3d(0.2, -0.9, 0.3), Vector3d(0, 0, -1), Vector3d(0, 0, 1),
                                Vector3d(0, 0, -0.98), Vector3d(0, 0, 0)}) {
        Filter f("SN", 4, folder.path(""));
        f.update(sample(10, acc));
        const Matrix3d R = f.get3dofAt(10).rotation;
        EXPECT_LT((R * R.transpose() - Matrix3d::Identity()).norm(), 1e-12) << acc.transpose();
        EXPECT_NEAR(R.determinant(), 1, 1e-12) << acc.transpose();
        if (acc.norm() == 0) {
            EXPECT_EQ(R, Matrix3d::Identity());
            continue;
        }
        EXPECT_LT((Vector3d(R.row(1).transpose()) + acc.normalized()).norm(), 1e-12) << acc.transpose();
        if (acc.head<2>().norm() > 0) {
            EXPECT_EQ(R, fq::pfil::rotation_from_gravity(acc * kG, Vector3d::Zero())) << acc.transpose();
        }
    }
}

// Rest of `seconds` at 200 Hz, then one turning sample.
void restThenMove(Filter& f, double& t, double seconds, const Vector3d& offset = Vector3d::Zero()) {
    const int n = static_cast<int>(seconds * 200);
    for (int k = 0; k < n; ++k, t += 0.005) f.update(sample(t, kLevel, offset));
    f.update(sample(t, kLevel, Vector3d(0.5, 0, 0)));
    t += 0.005;
}

TEST(Imu3dofOrientationFilter, StationaryPeriodsOfMoreThanTwoSecondsWriteTheCalibration) {
    wq::test::TestFolder folder;
    const fs::path file = folder.path("SN-W.wqcd");
    {
        Filter f("SN-W", 100, folder.path(""));
        f.config().useDynamicCalibration = true;
        double t = 10;
        restThenMove(f, t, 1.5);
        EXPECT_FALSE(fs::exists(file));
        restThenMove(f, t, 2.5);
        ASSERT_TRUE(fs::exists(file));
        fs::remove(file);
        for (int k = 0; k < 50; ++k, t += 0.005) f.update(sample(t, kLevel, Vector3d(0.5, 0, 0)));
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));  // destroyed while moving
    {
        Filter f("SN-W", 100, folder.path(""));
        double t = 10;
        restThenMove(f, t, 2.5);  // without the tables nothing is written
    }
    EXPECT_FALSE(fs::exists(file));
    {
        Filter f("SN-W", 100, folder.path(""));
        f.config().useDynamicCalibration = true;
        for (int k = 0; k < 600; ++k) f.update(sample(10 + 0.005 * k, kLevel));
    }
    EXPECT_TRUE(fs::exists(file));  // destroyed 3 s into a stationary period
}

// A still device learns its gyro offset from the raw reading, with or without the tables. The
// law with the offset-corrected rate (rate = g·(gyro − 2·offset)) would settle at half of it.
TEST(Imu3dofOrientationFilter, GyroOffsetAtRestIsLearntWhole) {
    wq::test::TestFolder folder;
    const Vector3d offset = Vector3d(0.5, -0.5, 0.5) * kDeg;
    for (bool tables : {false, true}) {
        Filter f(tables ? "SN-T" : "SN-N", 100, folder.path(""));
        f.config().useDynamicCalibration = tables;
        double t = 10;
        f.update(sample(t, kLevel, offset));
        const Matrix3d start = f.get3dofAt(t).rotation;
        for (int k = 1; k < 60 * 200; ++k) f.update(sample(t += 0.005, kLevel, offset));
        const State3Dof end = f.get3dofAt(t);
        const Vector3d learnt = end.gyroOffset;
        const double worst = ((learnt - offset).cwiseAbs().array() / offset.cwiseAbs().array()).maxCoeff();
        // While the offset is being learnt the heading is held where the rest began: the offset's
        // turn about the vertical is pulled back, not integrated (about 30° with the hold reversed).
        const double headingDrift = degreesBetween(start, end.rotation);
        // The law as first written, on the same schedule, for comparison.
        double b = 0, rate = 0;
        for (int k = 0; k < 60 * 200; ++k) {
            const double next = b + 0.005 * rate;
            rate = 0.2 * (offset.x() - 2 * b);
            b = next;
        }
        std::printf("gyro offset after 60 s at rest (%s tables): %.3f %% off, heading %.3f deg from the start; the "
                    "corrected-rate law settles at %.1f %%\n",
                    tables ? "with" : "without", 100 * worst, headingDrift, 100 * b / offset.x());
        EXPECT_LT(worst, 0.01) << (tables ? "with tables" : "without tables");
        EXPECT_LT(headingDrift, 0.1) << (tables ? "with tables" : "without tables");
    }
}

// The down direction and the rotation since the start against the synthetic sequence's truth.
TEST(Imu3dofOrientationFilterData, SyntheticTenSecondsFollowTheTruth) {
    const fs::path mav0 = fs::path(WQ_BUILD_DIR) / "synth" / "moving-10s" / "mav0";
    ASSERT_TRUE(fs::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const std::vector<wq::test::Sample> samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 1000u);
    wq::test::TestFolder folder;
    Filter f("SN", 500, folder.path(""));
    double worstDown = 0, worstRelative = 0;
    Matrix3d R0 = Matrix3d::Identity();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const wq::test::Sample& s = samples[i];
        f.update(sample(s.t, s.acc_g, s.gyro));
        const Matrix3d R = f.get3dofAt(s.t).rotation;
        if (i == 0) R0 = R;
        worstDown = std::max(worstDown, degreesBetween(Vector3d(R.row(1).transpose()), Vector3d(s.R.row(1).transpose())));
        worstRelative = std::max(worstRelative, degreesBetween(Matrix3d(R0.transpose() * R),
                                                                Matrix3d(samples[0].R.transpose() * s.R)));
    }
    std::printf("synthetic 10 s: down within %.3f deg of the truth, rotation since the start within %.3f deg\n",
                worstDown, worstRelative);
    EXPECT_LT(worstDown, 3.5);
    EXPECT_LT(worstRelative, 2.0);
}

// With the gyro bias the ground truth shows removed, the down direction at the end of the
// excerpt agrees with the textbook static estimate, the window's mean specific force.
TEST(Imu3dofOrientationFilterData, EurocExcerptDownAgreesWithTheStaticEstimate) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const std::vector<wq::test::Sample> samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    // Mean rate minus the ground truth's mean rate (its z part lies beyond the filter's offset bound).
    Vector3d meanRate = Vector3d::Zero(), truthRate = Vector3d::Zero();
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        meanRate += samples[i].gyro;
        const Eigen::AngleAxisd step(Matrix3d(samples[i].R.transpose() * samples[i + 1].R));
        truthRate += step.angle() * step.axis() / (samples[i + 1].t - samples[i].t);
    }
    const Vector3d bias = (meanRate - truthRate) / static_cast<double>(samples.size() - 1);

    wq::test::TestFolder folder;
    Filter f("SN", 500, folder.path(""));
    const double from = samples.back().t - 2.0;
    Vector3d meanForce = Vector3d::Zero();
    std::vector<Vector3d> downs;
    for (const wq::test::Sample& s : samples) {
        f.update(sample(s.t, s.acc_g, s.gyro - bias));
        if (s.t < from) continue;
        meanForce += s.acc_g;
        downs.push_back(f.get3dofAt(s.t).down);
    }
    ASSERT_GT(downs.size(), 300u);
    double worst = 0;
    for (const Vector3d& d : downs) worst = std::max(worst, degreesBetween(d, Vector3d(-meanForce)));
    std::printf("EuRoC excerpt (gyro bias %.2f %.2f %.2f deg/s removed), last 2 s: down within %.3f deg of the mean "
                "specific force\n",
                bias.x() / kDeg, bias.y() / kDeg, bias.z() / kDeg, worst);
    EXPECT_LT(worst, 1.0);
}

}  // namespace
}  // namespace imu3dof_filter_test
