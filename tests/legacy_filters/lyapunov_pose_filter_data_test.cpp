// The legacy Lyapunov pose filter on recorded and generated motion: the synthetic 30 s sequence
// with 20 Hz noisy poses against its ground truth, the EuRoC excerpt at rest, and the IMU-to-pose
// rotation learnt under three-axis excitation, against the truth and OpenCV's hand-eye solution.
#include "slam/filters/legacy/lyapunov_pose_filter.h"

#include "tests/filters/hand_eye.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace legacy_filter_data_test {

using Vec3 = Eigen::Vector3d;
using wq::test::kDeg;
using wq::test::kStandardGravity;

struct Errors {
    double positionRms = 0, rotationRms = 0;      // after the warm-up
    double positionMax = 0, rotationMax = 0;      // radians
};

// IMU at every sample (accelerometer in g converted to m/s²) and a pose every `every` samples with
// noise. interpolate: every sample gets the pose interpolated between the noisy poses around it,
// as the unordered wrapper feeds the filter; otherwise each IMU step corrects against the last pose.
// The output is compared with the ground truth at the state's time.
Errors run(const std::vector<wq::test::Sample>& samples, int every, double positionNoise, double angleNoise,
           double warmup, unsigned seed, bool interpolate) {
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, 1);
    std::vector<fq::Transform_<double>> poses;  // at samples 0, every, 2·every, ...
    for (std::size_t i = 0; i < samples.size(); i += every) {
        const wq::test::Sample& s = samples[i];
        const Vec3 p = s.p + positionNoise * Vec3(n(rng), n(rng), n(rng));
        const Vec3 axis = Vec3(n(rng), n(rng), n(rng)).normalized();
        poses.emplace_back(s.R * Eigen::AngleAxisd(angleNoise * n(rng), axis).toRotationMatrix(), p);
    }
    Errors e;
    double sumP = 0, sumR = 0;
    int count = 0;
    const double t0 = samples.front().t;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const wq::test::Sample& s = samples[i];
        const Vec3 acc = s.acc_g * kStandardGravity;
        const std::size_t k = i / every;
        if (i % every == 0) {
            f.update_imu_and_extero(acc, s.gyro, s.t, poses[k]);
        } else if (interpolate && k + 1 < poses.size()) {
            const double a = static_cast<double>(i % every) / every;
            const Eigen::Quaterniond q = Eigen::Quaterniond(poses[k].R).slerp(a, Eigen::Quaterniond(poses[k + 1].R));
            f.update_imu_and_extero(acc, s.gyro, s.t,
                                    fq::Transform_<double>(q.toRotationMatrix(), (1 - a) * poses[k].t + a * poses[k + 1].t));
        } else {
            f.update_imu(acc, s.gyro, s.t);
        }
        if (s.t - t0 < warmup) continue;
        const w::PoseT out = f.get_pose();
        const double dp = (out.t - s.p).norm();
        const double dr = wq::test::angleBetween(out.R, s.R);
        sumP += dp * dp;
        sumR += dr * dr;
        e.positionMax = std::max(e.positionMax, dp);
        e.rotationMax = std::max(e.rotationMax, dr);
        ++count;
    }
    e.positionRms = std::sqrt(sumP / count);
    e.rotationRms = std::sqrt(sumR / count);
    return e;
}

TEST(LegacyLyapunovPoseFilterData, SyntheticSequenceFollowsTheGroundTruth) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "missing synthetic sequence " << mav0;
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 5000u);
    const Errors held = run(samples, 10, 0.005, 0.2 * kDeg, 5, 1, false);
    std::printf("synthetic, last pose held: position RMS %.5f m (max %.5f), rotation RMS %.4f deg (max %.4f)\n",
                held.positionRms, held.positionMax, held.rotationRms / kDeg, held.rotationMax / kDeg);
    const Errors e = run(samples, 10, 0.005, 0.2 * kDeg, 5, 1, true);
    RecordProperty("position_rms_m", std::to_string(e.positionRms));
    RecordProperty("rotation_rms_deg", std::to_string(e.rotationRms / kDeg));
    std::printf("synthetic: position RMS %.5f m (max %.5f), rotation RMS %.4f deg (max %.4f)\n", e.positionRms,
                e.positionMax, e.rotationRms / kDeg, e.rotationMax / kDeg);
    EXPECT_LT(e.positionRms, 0.01);
    EXPECT_LT(e.rotationRms, 0.3 * kDeg);
}

TEST(LegacyLyapunovPoseFilterData, EurocExcerptStaysOnTheGroundTruth) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "state_groundtruth_estimate0" / "data.csv")) << "missing " << mav0;
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    const Errors e = run(samples, 10, 0, 0, 0, 1, false);
    std::printf("euroc-micro: position max %.5f m (RMS %.5f), rotation max %.4f deg (RMS %.4f)\n", e.positionMax,
                e.positionRms, e.rotationMax / kDeg, e.rotationRms / kDeg);
    EXPECT_LT(e.positionMax, 0.005);
    EXPECT_LT(e.rotationMax, 0.5 * kDeg);
}

// 200 Hz, turning at 0.5 rad/s about x, then y, then z (2 s each), still position, poses at every
// sample with 0.2° noise, turned by the true IMU-to-pose rotation X (R_pose = R_imu·X).
TEST(LegacyLyapunovPoseFilterData, HandEyeRotationLearntUnderThreeAxisExcitation) {
    const Eigen::Matrix3d X = Eigen::AngleAxisd(1.5 * kDeg, Vec3(1, -2, 0.7).normalized()).toRotationMatrix();
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    std::mt19937 rng(1);
    std::normal_distribution<double> n(0, 1);
    const double dt = 0.005;
    Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Vec3(0, 1, 0)).toRotationMatrix();
    std::vector<Eigen::Matrix3d> imuAtSamples, sourceAtSamples;
    int solvesAt201 = 0;
    int previousThreshold = 50;
    double t = 0;
    for (int i = 0; i < 400000 && solvesAt201 == 0; ++i) {
        const int axis = (i / 400) % 3;
        const Vec3 w = 0.5 * Vec3::Unit(axis);
        if (i > 0) {
            t += dt;
            R = R * Eigen::AngleAxisd(dt * 0.5, Vec3::Unit(axis)).toRotationMatrix();
        }
        const Eigen::Matrix3d noise =
            Eigen::AngleAxisd(0.2 * kDeg * n(rng), Vec3(n(rng), n(rng), n(rng)).normalized()).toRotationMatrix();
        const Eigen::Matrix3d source = R * X * noise;
        f.update_imu_and_extero(R.transpose() * Vec3(0, -kStandardGravity, 0), w, t,
                                fq::Transform_<double>(source, Vec3::Zero()));
        const LyapunovPoseFilter::State s = f.get_state();
        if (i > 0 && s.calib_update_count % 50 == 0) {
            // The pairs of the accumulation that ends with the cycle of 201.
            if (s.calib_threshold == 201 && previousThreshold == 201) {
                imuAtSamples.push_back(R);
                sourceAtSamples.push_back(source);
            }
        }
        if (s.calib_threshold == 201 && previousThreshold == 201 && s.calib_axis_count[0] == 0 &&
            s.calib_axis_count[1] == 0 && s.calib_axis_count[2] == 0 && !imuAtSamples.empty())
            ++solvesAt201;
        previousThreshold = s.calib_threshold;
    }
    ASSERT_EQ(solvesAt201, 1) << "no solve of the 201-sample cycle";
    const LyapunovPoseFilter::State s = f.get_state();
    const double toTruth = wq::test::angleBetween(s.calib_extrinsic, X);
    // OpenCV pairs every two poses it is given: every 8th sample keeps that to a few thousand pairs.
    std::vector<Eigen::Matrix3d> imuEvery8, sourceEvery8;
    for (std::size_t k = 0; k < imuAtSamples.size(); k += 8) {
        imuEvery8.push_back(imuAtSamples[k]);
        sourceEvery8.push_back(sourceAtSamples[k]);
    }
    const Eigen::Matrix3d park = wq::test::handEyeRotationPark(imuEvery8, sourceEvery8);
    const double toOpenCv = wq::test::angleBetween(s.calib_extrinsic, park);
    std::printf("hand-eye: %zu samples, error %.4f deg to the truth, %.4f deg to OpenCV (OpenCV to the truth %.4f), "
                "applied %.4f deg from the truth\n",
                imuAtSamples.size(), toTruth / kDeg, toOpenCv / kDeg, wq::test::angleBetween(park, X) / kDeg,
                wq::test::angleBetween(s.extrinsic_rotation, X) / kDeg);
    EXPECT_LT(toTruth, 0.2 * kDeg);
    EXPECT_LT(toOpenCv, 0.1 * kDeg);
}

}  // namespace legacy_filter_data_test
