// The inertial layer on recordings: the EuRoC excerpt (rest initialisation, rotation tracking
// against its ground truth) and a synthetic moving sequence (integration between frames), with
// the shared readers of those recordings.
#include "slam/core/rotation_stats.h"
#include "slam/inertial/imu_integration.h"
#include "slam/inertial/inertial_update.h"
#include "tests/inertial/support.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

using namespace inertial_test;
using wq::test::EurocGroundTruth;

// The recordings are shared data every machine has: missing is a failure, not a skip.
std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }
std::filesystem::path synthetic_mav0() { return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-3s" / "mav0"; }

// The recording's world is z up; ours is y down: (0, 0, 1) ↦ (0, −1, 0).
Eigen::Matrix3d to_y_down() {
    Eigen::Matrix3d M;
    M << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    return M;
}

// The body-frame up direction of a ground-truth pose: R_gtᵀ·(0, 0, 1).
Eigen::Vector3d gt_up(const EurocGroundTruth& gt, double t) {
    return gt.pose_at(t).R.transpose() * Eigen::Vector3d::UnitZ();
}

TEST(EurocReaders, ImuAndGroundTruth) {
    const auto mav0 = euroc_mav0();
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    const std::vector<ImuData> imu = wq::test::read_euroc_imu(mav0);
    ASSERT_EQ(imu.size(), 29120u);
    EXPECT_NEAR(imu[0].time, 1403715273.262142976, 1e-6);
    EXPECT_EQ(imu[0].gyro.x(), -0.0020943951023931952);
    EXPECT_NEAR(imu[0].accel.x(), 9.0874956666666655 / 9.80665, 1e-15);
    EXPECT_NEAR(imu[1].time - imu[0].time, 0.005, 1e-6);

    const EurocGroundTruth gt = EurocGroundTruth::read(mav0);
    ASSERT_EQ(gt.states().size(), 753u);
    const auto& s0 = gt.states()[0];
    EXPECT_EQ(s0.q.w(), Eigen::Quaterniond(0.060514, -0.828459, -0.058956, -0.553641).normalized().w());
    EXPECT_FALSE(s0.v.has_value());
    const fq::Transform_<double> first = gt.pose_at(gt.begin_time());
    EXPECT_LT((first.t - Eigen::Vector3d(0.878612, 2.142470, 0.947262)).norm(), 1e-12);
    // Half-way: the mean position and the slerp of the two orientations.
    const auto& s1 = gt.states()[1];
    const fq::Transform_<double> mid = gt.pose_at(0.5 * (s0.time + s1.time));
    EXPECT_LT((mid.t - 0.5 * (s0.p + s1.p)).norm(), 1e-9);
    EXPECT_LT(w::dR(mid.R, s0.q.slerp(0.5, s1.q).toRotationMatrix()), 1e-7);
    EXPECT_THROW(gt.pose_at(gt.begin_time() - 0.01), std::out_of_range);
    EXPECT_THROW(gt.pose_at(gt.end_time() + 0.01), std::out_of_range);

    // The aligned RMSE forgives a rigid motion, not a scale.
    std::vector<Eigen::Vector3d> truth, moved, scaled;
    const Eigen::Matrix3d R = rotation_deg(40, {1, 2, 3});
    for (int i = 0; i < 20; ++i) {
        truth.emplace_back(std::sin(i), 0.1 * i, std::cos(0.3 * i));
        moved.push_back(R * truth.back() + Eigen::Vector3d(4, 5, 6));
        scaled.push_back(1.1 * truth.back());
    }
    EXPECT_LT(wq::test::aligned_rmse(moved, truth), 1e-9);
    EXPECT_GT(wq::test::aligned_rmse(scaled, truth), 1e-3);
    EXPECT_THROW(wq::test::aligned_rmse(moved, {}), std::invalid_argument);
}

TEST(EurocRecording, RestInitialisationWaitsForTheVibrationToSettle) {
    const auto mav0 = euroc_mav0();
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    const std::vector<ImuData> imu = wq::test::read_euroc_imu(mav0);
    const EurocGroundTruth gt = EurocGroundTruth::read(mav0);
    Config config;  // threshold 0, 100 samples
    InertialUpdate iu;
    iu.reset(config.nb_imu_to_init_vo, 0.2, "", config.delay_slam_init);
    ResultLoc result;
    std::size_t first = 0;
    for (std::size_t i = 0; i + 10 < imu.size() && first == 0; ++i) {
        const std::vector<ImuData> extra(imu.begin() + long(i) + 1, imu.begin() + long(i) + 11);
        if (iu.process_imu(config, result, imu[i], extra, false).second) first = i;
    }
    std::cout << "rest initialisation at IMU sample " << first << ", " << imu[first].time - imu[0].time
              << " s after the first frame\n";
    EXPECT_GE(first, 390u);
    EXPECT_LE(first, 450u);
    // The final set: the ten newest window samples and the ten that follow.
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (std::size_t k = first - 9; k <= first + 10; ++k) mean += imu[k].accel.normalized();
    EXPECT_LT(angle_between(up_of(result.pose.R), mean.normalized()), 0.01 * kDeg);
    // Against the ground truth: in this excerpt the mean accelerometer direction and the ground
    // truth's up differ by 2.7-2.9° whatever the window (accelerometer bias and the tilt of the
    // ground truth's frame; 2.73° for this final set from the raw files), so 3° is the bound.
    EXPECT_LT(angle_between(up_of(result.pose.R), gt_up(gt, imu[first].time)), 3.0 * kDeg);
}

TEST(EurocRecording, RotationTrackingStaysWithTheGroundTruth) {
    const auto mav0 = euroc_mav0();
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    const std::vector<ImuData> imu = wq::test::read_euroc_imu(mav0);
    const EurocGroundTruth gt = EurocGroundTruth::read(mav0);
    Config config;
    config.imu_init_threshold = 1000.0;
    InertialUpdate iu;
    iu.reset(config.nb_imu_to_init_vo, 0.2, "", config.delay_slam_init);
    ResultLoc result;
    std::size_t initialised = 0;
    double worst = 0.0;
    int compared = 0;
    for (std::size_t i = 0; i < imu.size() && imu[i].time <= gt.end_time(); ++i) {
        iu.process_imu(config, result, imu[i], {}, false);
        if (iu.imu_initialized && initialised == 0) initialised = i;
        if (imu[i].time < gt.begin_time() || iu.rotation_history.empty()) continue;
        worst = std::max(worst, angle_between(up_of(iu.rotation_history.back().R), gt_up(gt, imu[i].time)));
        ++compared;
    }
    std::cout << "rotation tracking initialised at IMU sample " << initialised << ", worst up error "
              << worst / kDeg << " deg over " << compared << " samples\n";
    EXPECT_GE(initialised, 100u);
    EXPECT_LE(initialised, 130u);
    EXPECT_GT(compared, 700);
    EXPECT_LT(worst, 3.0 * kDeg);
}

TEST(SyntheticSequence, IntegrationBetweenFramesLandsOnTheNextPose) {
    const auto mav0 = synthetic_mav0();
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "synthetic sequence missing: " << mav0
                                               << " (built by the target synth_moving-3s)";
    const std::vector<ImuData> imu = wq::test::read_euroc_imu(mav0);
    const EurocGroundTruth gt = EurocGroundTruth::read(mav0);
    const auto& states = gt.states();
    ASSERT_GT(states.size(), 500u);
    ASSERT_TRUE(states[0].v && states[0].gyro_bias && states[0].accel_bias);
    const Eigen::Matrix3d M = to_y_down();
    const auto y_down = [&](const wq::test::GroundTruthState& s) {
        return w::PoseT(fq::Transform_<double>(M * s.q.toRotationMatrix(), M * s.p), s.time);
    };
    double worst_t = 0.0, worst_R = 0.0, travelled = 0.0;
    int intervals = 0;
    for (std::size_t k = 10; k + 10 < states.size(); k += 10) {  // frames every 10th IMU time
        const auto& a = states[k];
        const auto& b = states[k + 10];
        const auto [pose, v] = integrate_pose(imu, y_down(a), M * *a.v, b.time, *a.accel_bias / 9.80665,
                                              *a.gyro_bias, 9.80665, Eigen::Matrix3d::Identity());
        const w::PoseT truth = y_down(b);
        worst_t = std::max(worst_t, (pose.t - truth.t).norm());
        worst_R = std::max(worst_R, w::dR(pose.R, truth.R));
        travelled += (b.p - a.p).norm();
        ++intervals;
    }
    std::cout << intervals << " intervals, " << travelled << " m travelled, worst " << worst_t * 1000 << " mm, "
              << worst_R / kDeg << " deg\n";
    EXPECT_GT(travelled, 0.3);  // the sequence does move
    EXPECT_LT(worst_t, 0.005);
    EXPECT_LT(worst_R, 0.1 * kDeg);
}

}  // namespace
