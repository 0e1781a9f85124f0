// Gyroscope bias from smoothed SLAM rotations: find_bracketing's cases, a still device with a known
// offset, the NaN of disagreeing pairs, the CSV rows of one pair, and the estimate on the synthetic
// 30 s sequence against its ground-truth bias, and on the EuRoC excerpt against its rates.
#include "slam/filters/smoothers/find_bracketing.h"
#include "slam/filters/smoothers/simple_imu_smoother.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/csv_log.h"
#include "tests/legacy_filters/legacy_csv_folder.h"
#include "tests/smoothers/smoother_fixtures.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace gyro_bias_estimation_test {
namespace {

using namespace wq::test::smoothers;
using Eigen::Matrix3d;
using Eigen::Vector3d;
using Entry = SlamImuKalmanFilter::ImuEntry;
using Buffer = SlamImuKalmanFilter::ImuBuffer;

struct Probe : SimpleImuSmoother {
    using SimpleImuSmoother::SimpleImuSmoother;
    using SimpleImuSmoother::gyro_bias_estimation_at;
};

TEST(FindBracketing, KeysEnclosingTheValue) {
    Buffer b(8);
    for (double t : {1.0, 2.0, 2.0, 3.0}) b.push_back({t, Entry::second_type::Zero()});
    const LessThan<Entry, double> cmp([](const Entry& e) { return e.first; });
    struct Case {
        double value;
        bool ok;
        int a, b;  // indices, −1 not checked
    };
    const Case cases[] = {{0.5, false, -1, 0}, {1.0, false, -1, 0}, {1.5, true, 0, 1}, {2.0, true, 0, 1},
                          {2.5, true, 2, 3},   {3.0, true, 2, 3},   {3.5, false, -1, 4}};
    for (const Case& c : cases) {
        std::pair<Buffer::const_iterator, Buffer::const_iterator> out;
        EXPECT_EQ(find_bracketing(b.cbegin(), b.cend(), c.value, out, cmp), c.ok) << c.value;
        EXPECT_EQ(out.second - b.cbegin(), c.b) << c.value;
        if (c.a >= 0) {
            EXPECT_EQ(out.first - b.cbegin(), c.a) << c.value;
        }
    }
    // Equal keys before b only: no element with a smaller key.
    Buffer flat(4);
    for (double t : {2.0, 2.0, 2.0}) flat.push_back({t, Entry::second_type::Zero()});
    std::pair<Buffer::const_iterator, Buffer::const_iterator> out;
    EXPECT_FALSE(find_bracketing(flat.cbegin(), flat.cend(), 2.0, out, cmp));
}

// A still device: poses at identity every 20 ms, gyroscope rate c (with ±1e-15 so no sample
// repeats the previous one) every 5 ms.
Probe stillDevice(const Vector3d& c, double seconds) {
    Probe f;
    int k = 0;
    for (double t = 0; t <= seconds + 1e-9; t = 0.005 * ++k) {
        f.add_imu_data(imuSample(t, c + Vector3d::Constant(k % 2 ? 1e-15 : -1e-15), Vector3d(0, -1, 0)));
        if (k % 4 == 0) f.add_slam_data(pose(t));
    }
    return f;
}

TEST(GyroBiasEstimation, StillDeviceGivesItsOffsetAndDisagreementGivesNaN) {
    Probe empty;
    EXPECT_TRUE(empty.gyro_bias_estimation_at(1.0).isZero());

    const Vector3d c(0.01, -0.02, 0.005);
    Probe f = stillDevice(c, 3.0);
    testing::internal::CaptureStdout();
    const Vector3d b = f.gyro_bias_estimation_at(1.5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT((b - c).cwiseAbs().maxCoeff(), 1e-12) << b.transpose();
    EXPECT_EQ(out.rfind("bias range: ", 0), 0u) << out;

    // Far from every pose: nothing in range.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.gyro_bias_estimation_at(100).isZero());
    testing::internal::GetCapturedStdout();

    Probe off = stillDevice(Vector3d(0.1, 0, 0.001), 2.0);
    testing::internal::CaptureStdout();
    const Vector3d nan = off.gyro_bias_estimation_at(1.0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(nan.array().isNaN().all()) << nan.transpose();
}

TEST(GyroBiasEstimation, TwoPosesGiveOneRowInEachFileOnlyWithCsvOn) {
    Buffer imu(16);
    for (int k = 0; k <= 10; ++k) {
        Entry e{1.0 + 0.01 * k, Entry::second_type::Zero()};
        e.second.head<3>() = Vector3d(0.01 * k, 0, 0.02);
        imu.push_back(e);
    }
    SlamImuKalmanFilter::PoseBuffer poses(4);
    poses.push_back(pose(1.0));
    poses.push_back(pose(1.1, Eigen::AngleAxisd(0.003, Vector3d::UnitZ()).toRotationMatrix()));
    Probe f;
    for (int level : {9, 0}) {
        wq::test::LegacyCsvFolder csv(level, {"gyro_w.csv", "slam_w.csv"});
        testing::internal::CaptureStdout();
        const Vector3d b = f.gyro_bias_estimation_at(1.05, imu, poses);
        const std::string out = testing::internal::GetCapturedStdout();
        // The rates are linear in time, so the blend at the midpoint 1.05 is 0.05 whichever entries
        // bracket it; the SLAM rate is 0.03 rad/s about z.
        EXPECT_NEAR(b.x(), 0.05, 1e-12);
        EXPECT_NEAR(b.z(), 0.02 - 0.03, 1e-12);
        EXPECT_EQ(out, "bias range: 1 -1\n");
        if (level > 0) {
            const auto gyro = csv.lines("gyro_w.csv"), slam = csv.lines("slam_w.csv");
            ASSERT_EQ(gyro.size(), 1u);
            ASSERT_EQ(slam.size(), 1u);
            double t, x, y, z;
            ASSERT_EQ(std::sscanf(gyro[0].c_str(), "%lf,%lf,%lf,%lf", &t, &x, &y, &z), 4) << gyro[0];
            EXPECT_NEAR(t, 1.05, 1e-12);
            EXPECT_NEAR(x, 0.05, 1e-12);
            ASSERT_EQ(std::sscanf(slam[0].c_str(), "%lf,%lf,%lf,%lf", &t, &x, &y, &z), 4) << slam[0];
            EXPECT_NEAR(z, 0.03, 1e-9);
        } else {
            EXPECT_FALSE(std::filesystem::exists(csv.path("gyro_w.csv")));
            EXPECT_FALSE(std::filesystem::exists(csv.path("slam_w.csv")));
        }
    }
}

// Feeds IMU samples and 20 Hz poses (noisy or exact) in time order; returns the smoother.
Probe feed(const Motion& m, bool noisyPoses, std::size_t imuCapacity) {
    Probe f(imuCapacity, 800, 0.05);
    NoisyPoses noisy(1);
    std::size_t next = 0;
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        f.add_imu_data(imuOf(m.samples[i]));
        if (next >= m.slam.size() || m.slam[next] != i) continue;
        ++next;
        f.add_slam_data(noisyPoses ? noisy(m.samples[i]) : truthOf(m.samples[i]));
    }
    return f;
}

Vector3d meanTruthBias(const Motion& m, double lo, double hi) {
    Vector3d sum = Vector3d::Zero();
    int n = 0;
    for (const wq::test::Sample& s : m.samples) {
        if (s.t < lo || s.t > hi) continue;
        sum += s.gyroBias;
        ++n;
    }
    return sum / n;
}

TEST(GyroBiasEstimationData, SyntheticSequenceOverTwentySeconds) {
    const auto mav0 = syntheticMav0();
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const Motion m = readMotion(mav0, true);
    Probe f = feed(m, true, 8000);
    const double t = m.samples.front().t + 15;
    testing::internal::CaptureStdout();
    const Vector3d b = f.gyro_bias_estimation_at(t);
    testing::internal::GetCapturedStdout();
    const Vector3d truth = meanTruthBias(m, t - 10, t + 10);
    std::printf("synthetic: bias (%.5f %.5f %.5f), truth (%.5f %.5f %.5f) rad/s\n", b.x(), b.y(), b.z(), truth.x(),
                truth.y(), truth.z());
    EXPECT_LT((b - truth).cwiseAbs().maxCoeff(), 2e-3);
}

// The excerpt's ground truth has no bias columns: the reference is the mean over the 50 ms pairs
// of poses of the mean gyroscope rate minus the ground truth's rate. The estimate reads the rate at
// each pair's midpoint from 20 ms averages, where the rotors' vibration leaves about ±0.03 rad/s;
// over the excerpt's 3.7 s (some 50 pairs) that leaves a few 1e-3 rad/s: 3.3e-3 here.
TEST(GyroBiasEstimationData, EurocExcerptAgainstTheMeanRatesOfItsGroundTruth) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Motion m = readMotion(mav0, false);
    ASSERT_GT(m.slam.size(), 20u);
    Probe f = feed(m, false, 2000);
    const double t = 0.5 * (m.samples.front().t + m.samples.back().t);
    testing::internal::CaptureStdout();
    const Vector3d b = f.gyro_bias_estimation_at(t);
    testing::internal::GetCapturedStdout();
    Vector3d ref = Vector3d::Zero();
    for (std::size_t j = 0; j + 1 < m.slam.size(); ++j) {
        const wq::test::Sample &a = m.samples[m.slam[j]], &c = m.samples[m.slam[j + 1]];
        Vector3d gyro = Vector3d::Zero();
        for (std::size_t i = m.slam[j]; i < m.slam[j + 1]; ++i) gyro += 0.5 * (m.samples[i].gyro + m.samples[i + 1].gyro);
        gyro /= static_cast<double>(m.slam[j + 1] - m.slam[j]);
        ref += gyro - w::decompose_skew(w::rotation_log(a.R.transpose() * c.R)) / (c.t - a.t);
    }
    ref /= static_cast<double>(m.slam.size() - 1);
    std::printf("EuRoC excerpt: bias (%.5f %.5f %.5f), reference (%.5f %.5f %.5f) rad/s\n", b.x(), b.y(), b.z(),
                ref.x(), ref.y(), ref.z());
    EXPECT_LT((b - ref).cwiseAbs().maxCoeff(), 5e-3);
    EXPECT_GT(b.norm(), 0.05);  // the rig's bias, about 0.08 rad/s, is found, not zero
}

}  // namespace
}  // namespace gyro_bias_estimation_test
