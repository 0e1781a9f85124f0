// The IMU pose filter: its rotation predictor against Eigen's angle-axis (constant rate, and an
// angular acceleration along the rate), its prediction at the last update, measurements out of
// order, and on data: the EuRoC excerpt's still rig and the synthetic 30 s sequence with noisy
// poses, predicted 50 ms ahead.
#include "slam/filters/kalman/imu_filter.h"

#include "tests/filters/recorded_motion.h"
#include "tests/support/shared_data.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace imu_filter_test {
namespace {

namespace fs = std::filesystem;
using fq::kalman::IMUFilter;
using fq::kalman::Measurement;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::VectorXd;

constexpr double kDeg = M_PI / 180;

double degreesBetween(const Quaterniond& a, const Quaterniond& b) { return a.angularDistance(b) / kDeg; }

VectorXd orientationState(const Quaterniond& q, const Vector3d& w, const Vector3d& a) {
    VectorXd s(10);
    s << q.w(), q.x(), q.y(), q.z(), w, a;
    return s;
}

TEST(IMUFilter, RotationPredictorTurnsByTheIntegratedRate) {
    const Quaterniond q0(Eigen::AngleAxisd(0.7, Vector3d(1, -2, 0.5).normalized()));
    Quaterniond out;
    fq::kalman::rotation_predictor(orientationState(q0, Vector3d(0, 0, M_PI), Vector3d::Zero()), 3.0, 3.5, out);
    EXPECT_LT(out.angularDistance(q0 * Quaterniond(Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ()))), 1e-12);

    // α parallel to ω: θ = ω·Δ + α·Δ²/2 about their common axis.
    const Vector3d axis = Vector3d(0.3, 0.4, -0.2).normalized();
    for (double delta : {0.01, 0.3, 1.2, -0.4}) {
        fq::kalman::rotation_predictor(orientationState(q0, 0.8 * axis, 1.5 * axis), 0, delta, out);
        const double theta = 0.8 * delta + 0.5 * 1.5 * delta * delta;
        EXPECT_LT(out.angularDistance(q0 * Quaterniond(Eigen::AngleAxisd(theta, axis))), 1e-12) << delta;
    }
    // At rest the orientation holds for any time; a state quaternion of any length comes out unit.
    fq::kalman::rotation_predictor(orientationState(Quaterniond(2 * q0.coeffs()), Vector3d::Zero(), Vector3d::Zero()),
                                   0, 100, out);
    EXPECT_LT(out.angularDistance(q0), 1e-12);
    EXPECT_NEAR(out.norm(), 1, 1e-15);

    double p = 0;
    VectorXd s(3);
    s << 1, 2, 4;
    fq::kalman::translation_predictor(s, 1.0, 1.5, p);
    EXPECT_DOUBLE_EQ(p, 1 + 2 * 0.5 + 0.5 * 4 * 0.25);
}

TEST(IMUFilter, PredictionAtTheLastUpdateIsTheFilteredPoseAndOlderMeasurementsAreIgnored) {
    IMUFilter f(0.05);
    Measurement m;
    m.time = 10;
    m.position = Vector3d(1, 2, 3);
    m.orientation = Quaterniond(Eigen::AngleAxisd(0.3, Vector3d::UnitY()));
    f.init(m);
    for (int k = 1; k <= 10; ++k) {
        m.time = 10 + 0.05 * k;
        m.position = Vector3d(1 + 0.1 * k, 2, 3 - 0.05 * k);
        m.orientation = Quaterniond(Eigen::AngleAxisd(0.3 + 0.02 * k, Vector3d::UnitY()));
        m.angularVelocity = Vector3d(0, 0.4, 0);
        f.update(m);
    }
    double px, py, pz;
    Quaterniond q;
    f.predictor(m.time, px, py, pz, q);
    EXPECT_EQ(px, f.axisFilter(0).state()[0]);
    EXPECT_EQ(py, f.axisFilter(1).state()[0]);
    EXPECT_EQ(pz, f.axisFilter(2).state()[0]);
    const VectorXd& s = f.orientationFilter().state();
    EXPECT_LT(q.angularDistance(Quaterniond(s[0], s[1], s[2], s[3])), 1e-12);
    EXPECT_LT(q.angularDistance(m.orientation), 0.5 * kDeg);
    EXPECT_NEAR(px, 2.0, 0.01);

    // Older: ignored. The same time: corrected in place, the time kept.
    const VectorXd x = f.axisFilter(0).state();
    Measurement old = m;
    old.time = m.time - 0.01;
    old.position.x() = 50;
    f.update(old);
    EXPECT_EQ(f.axisFilter(0).state(), x);
    EXPECT_EQ(f.axisFilter(0).time(), m.time);
    Measurement again = m;
    again.position.x() = 2.1;
    f.update(again);
    EXPECT_GT(f.axisFilter(0).state()[0], x[0]);
    EXPECT_EQ(f.axisFilter(0).time(), m.time);
    EXPECT_EQ(f.orientationFilter().time(), m.time);

    // A measured quaternion of the other sign is the same rotation: no jump.
    Measurement flipped = m;
    flipped.time = m.time + 0.05;
    flipped.orientation.coeffs() = -m.orientation.coeffs();
    f.update(flipped);
    f.predictor(flipped.time, px, py, pz, q);
    EXPECT_LT(q.angularDistance(m.orientation), 0.5 * kDeg);
}

// The measurement of a recorded sample: the ground-truth pose and the IMU's specific force in the
// world with gravity removed (the world of the recordings has y down).
Measurement measurementOf(const wq::test::Sample& s, const Eigen::Matrix3d& R, const Vector3d& p) {
    Measurement m;
    m.time = s.t;
    m.orientation = Quaterniond(R);
    m.position = p;
    m.acceleration = R * s.acc_g * wq::test::kStandardGravity + Vector3d(0, wq::test::kStandardGravity, 0);
    m.angularVelocity = s.gyro;
    return m;
}

TEST(IMUFilterData, EurocExcerptStillRigStaysOnItsGroundTruth) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const std::vector<wq::test::Sample> samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    IMUFilter f(0.005);
    f.init(measurementOf(samples[0], samples[0].R, samples[0].p));
    double worstP = 0, worstR = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const wq::test::Sample& s = samples[i];
        f.update(measurementOf(s, s.R, s.p));
        double px, py, pz;
        Quaterniond q;
        f.predictor(s.t, px, py, pz, q);
        worstP = std::max(worstP, (Vector3d(px, py, pz) - s.p).norm());
        worstR = std::max(worstR, degreesBetween(q, Quaterniond(s.R)));
    }
    std::printf("EuRoC excerpt: filtered pose within %.3f mm and %.4f deg of the ground truth\n", worstP * 1e3, worstR);
    EXPECT_LT(worstP, 1e-3);
    EXPECT_LT(worstR, 0.05);
}

// Poses at 20 Hz with 5 mm and 0.2° of noise and the IMU's acceleration; each prediction 50 ms
// ahead, against the truth at that time. With the fixed noise models the velocity is in effect the
// difference of the last two positions, so single predictions carry the poses' noise twice, and
// the rate state hardly follows the measured rate: the bounds hold for the RMS, the worst case
// (41 mm, 2.6°) is printed. Those two states are the limit: the same predictions with the true
// velocity and the measured rate carry only the filtered pose's own noise (8.7 mm, 0.35° RMS).
TEST(IMUFilterData, SyntheticSequencePredictedFiftyMillisecondsAhead) {
    const fs::path mav0 = fs::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(fs::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const std::vector<wq::test::Sample> samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 5000u);
    std::vector<std::size_t> picked;  // one sample every 50 ms
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (picked.empty() || samples[i].t - samples[picked.back()].t >= 0.05 - 1e-6) picked.push_back(i);
    }
    std::mt19937 rng(1);
    std::normal_distribution<double> n(0, 1);
    const auto noisy = [&](const wq::test::Sample& s) {
        const Vector3d dp(n(rng), n(rng), n(rng));
        const Vector3d dr(n(rng), n(rng), n(rng));
        const Eigen::Matrix3d R = s.R * Eigen::AngleAxisd(0.2 * kDeg * dr.norm(), dr.normalized()).toRotationMatrix();
        return measurementOf(s, R, s.p + 0.005 * dp);
    };
    IMUFilter f(0.05);
    f.init(noisy(samples[picked[0]]));
    double sumP = 0, sumR = 0, worstP = 0, worstR = 0;
    double sumTrueV = 0, sumRate = 0, worstTrueV = 0, worstRate = 0;
    int count = 0;
    for (std::size_t k = 1; k + 1 < picked.size(); ++k) {
        const wq::test::Sample& s = samples[picked[k]];
        f.update(noisy(s));
        const wq::test::Sample& next = samples[picked[k + 1]];
        double px, py, pz;
        Quaterniond q;
        f.predictor(next.t, px, py, pz, q);
        if (s.t - samples[picked[0]].t < 1.0) continue;  // the filters settle
        const double eP = (Vector3d(px, py, pz) - next.p).norm();
        const double eR = degreesBetween(q, Quaterniond(next.R));
        // The same predictions from the filtered position and orientation with the true velocity
        // (central difference of the 200 Hz truth) and the measured rate in place of the states'.
        {
            const std::size_t i = picked[k];
            const Vector3d v = (samples[i + 1].p - samples[i - 1].p) / (samples[i + 1].t - samples[i - 1].t);
            Vector3d p;
            for (int a = 0; a < 3; ++a) {
                Eigen::VectorXd x = f.axisFilter(a).state();
                x[1] = v[a];
                fq::kalman::translation_predictor(x, f.axisFilter(a).time(), next.t, p[a]);
            }
            Eigen::VectorXd o = f.orientationFilter().state();
            o.segment<3>(4) = s.gyro;
            o.segment<3>(7).setZero();
            Quaterniond qr;
            fq::kalman::rotation_predictor(o, f.orientationFilter().time(), next.t, qr);
            sumTrueV += (p - next.p).squaredNorm();
            sumRate += std::pow(degreesBetween(qr, Quaterniond(next.R)), 2);
            worstTrueV = std::max(worstTrueV, (p - next.p).norm());
            worstRate = std::max(worstRate, degreesBetween(qr, Quaterniond(next.R)));
        }
        sumP += eP * eP;
        sumR += eR * eR;
        worstP = std::max(worstP, eP);
        worstR = std::max(worstR, eR);
        ++count;
    }
    std::printf("synthetic 30 s, 50 ms ahead: position RMS %.2f mm (worst %.2f), orientation RMS %.3f deg (worst "
                "%.3f)\n",
                1e3 * std::sqrt(sumP / count), 1e3 * worstP, std::sqrt(sumR / count), worstR);
    std::printf("  with the true velocity: position RMS %.2f mm (worst %.2f); with the measured rate: orientation "
                "RMS %.3f deg (worst %.3f)\n",
                1e3 * std::sqrt(sumTrueV / count), 1e3 * worstTrueV, std::sqrt(sumRate / count), worstRate);
    EXPECT_LT(std::sqrt(sumP / count), 0.03);
    EXPECT_LT(std::sqrt(sumR / count), 2.0);
    EXPECT_LT(std::sqrt(sumTrueV / count), 0.012);
    EXPECT_LT(std::sqrt(sumRate / count), 0.5);
}

}  // namespace
}  // namespace imu_filter_test
