// The loop on the real EuRoC excerpt through the real scheduler: input order seen by the front
// end and the IMU handler, the inertial initialisation and the rotation it hands to the next frame,
// and the IMU-rate poses between frames localised at the ground truth.
#include "slam/loop/loop_run.h"
#include "tests/loop/loop_fixtures.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_replay.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

namespace {

using loop_test::LoopBench;
using wq::test::EurocGroundTruth;
using wq::test::EurocReplay;

constexpr double kDeg = M_PI / 180.0;

// Shared data every machine has: missing is a failure, not a skip.
std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

// The recording's world is z up; ours is y down: (0, 0, 1) ↦ (0, −1, 0).
Eigen::Matrix3d to_y_down() {
    Eigen::Matrix3d M;
    M << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    return M;
}

double angle_between(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b));
}

struct ReplayBench : LoopBench {
    ReplayBench() {
        replay = std::make_shared<EurocReplay>(euroc_mav0());
        loader_ptr = replay;
        config.enable_imu_fusion = true;
        config.num_camera = 2;
    }
    std::shared_ptr<EurocReplay> replay;
};

TEST(LoopRecording, InputOrderInitialisationAndFirstRotation) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    ReplayBench bench;
    const std::vector<double>& frames = bench.replay->frame_times();
    const std::vector<ImuData>& imu = bench.replay->imu_samples();
    ASSERT_EQ(frames.size(), 95u);
    ASSERT_EQ(imu.size(), 941u);

    // One sequence of what the loop hands out: frame sets as negative indexes.
    std::vector<double> imu_seen;
    std::vector<double> frame_seen;
    std::vector<std::size_t> imu_before_frame;
    std::vector<Eigen::Matrix3d> rotation_at_frame;
    std::vector<bool> imu_initialized_at_frame;
    long initialised_at = -1;
    bench.callbacks.on_imu = [&](const ImuData& s) { imu_seen.push_back(s.time); };
    bench.callbacks.on_init_state = [&](const bool& imu_init, const bool&) {
        if (imu_init && initialised_at < 0) initialised_at = static_cast<long>(imu_seen.size()) - 1;
    };
    bench.algo.step = [&](const w::Frames& set, ResultLoc& result, Config&) {
        frame_seen.push_back(set.sec());
        imu_before_frame.push_back(imu_seen.size());
        rotation_at_frame.push_back(result.pose.R);
        return false;
    };
    bench.run();

    ASSERT_EQ(frame_seen, frames);
    EXPECT_EQ(imu_seen.size(), imu.size());
    for (std::size_t i = 0; i < imu.size() && i < imu_seen.size(); ++i) ASSERT_EQ(imu_seen[i], imu[i].time) << i;
    EXPECT_EQ(imu_seen.front(), frames.front());
    EXPECT_EQ(imu_seen.back(), frames.back());
    // Each frame set comes after every earlier sample; a sample of the same time follows it.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto earlier = static_cast<std::size_t>(
            std::lower_bound(imu_seen.begin(), imu_seen.end(), frames[f]) - imu_seen.begin());
        EXPECT_EQ(imu_before_frame[f], earlier) << f;
    }

    // The rest initialisation lands on the sample the inertial layer's own test finds (390-450
    // from the first sample, which is the first frame's).
    std::cout << "IMU initialised at sample " << initialised_at << "\n";
    ASSERT_GE(initialised_at, 390);
    ASSERT_LE(initialised_at, 450);
    // The next frame set gets the tracked rotation: its up direction against the ground truth's.
    const double t_init = imu_seen[static_cast<std::size_t>(initialised_at)];
    const auto next = static_cast<std::size_t>(std::upper_bound(frames.begin(), frames.end(), t_init) - frames.begin());
    ASSERT_LT(next, frames.size());
    const EurocGroundTruth gt = EurocGroundTruth::read(euroc_mav0());
    const Eigen::Vector3d up = rotation_at_frame[next].transpose() * Eigen::Vector3d(0, -1, 0);
    const Eigen::Vector3d gt_up = gt.pose_at(frames[next]).R.transpose() * Eigen::Vector3d::UnitZ();
    const double error = angle_between(up, gt_up);
    std::cout << "up direction handed to frame " << next << ": " << error / kDeg << " deg from the ground truth\n";
    // In this excerpt the mean accelerometer direction and the ground truth's up differ by
    // 2.7-2.9° whatever the window (accelerometer bias and the tilt of the ground truth's frame),
    // so an initialisation at rest cannot come closer than that.
    EXPECT_LT(error, 3.0 * kDeg);
}

TEST(LoopRecording, ImuPosesBetweenFramesFollowTheGroundTruth) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    ReplayBench bench;
    bench.config.update_translation_imu = true;
    const EurocGroundTruth gt = EurocGroundTruth::read(euroc_mav0());
    const Eigen::Matrix3d M = to_y_down();
    const auto gt_pose = [&](double t) {
        const fq::Transform_<double> g = gt.pose_at(t);
        return fq::Transform_<double>(M * g.R, M * g.t);
    };
    int reboots = 0;
    bench.callbacks.on_map_restart = [&] { ++reboots; };
    bench.algo.resets.clear();
    bench.algo.step = [&](const w::Frames& set, ResultLoc& result, Config&) {
        const double t = set.sec();
        if (t < gt.begin_time() || t > gt.end_time()) {
            result.nb_inliers = 0;
            return false;
        }
        const fq::Transform_<double> p = gt_pose(t);
        result.pose.R = p.R;
        result.pose.t = p.t;
        result.pose.time = t;
        result.nb_inliers = 200;
        result.map_initialized = 1;
        result.lost_reference_pose = result.pose;
        return false;
    };
    std::vector<std::pair<w::PoseT, w::OnPoseFrom>> published;
    bench.callbacks.on_pose = [&](const w::PoseT& p, w::OnPoseFrom from) { published.emplace_back(p, from); };
    bench.run();
    const std::size_t resets_after_start = bench.algo.resets.size();

    double worst_t = 0.0, worst_r = 0.0;
    int compared = 0;
    for (const auto& [p, from] : published) {
        if (from != w::FromIMU || p.time < gt.begin_time() || p.time > gt.end_time()) continue;
        const fq::Transform_<double> g = gt_pose(p.time);
        worst_t = std::max(worst_t, (p.t - g.t).norm());
        worst_r = std::max(worst_r, Eigen::AngleAxisd(g.R.transpose() * p.R).angle());
        ++compared;
    }
    std::cout << compared << " IMU poses: worst " << worst_t * 1000 << " mm, " << worst_r / kDeg << " deg\n";
    EXPECT_GT(compared, 400);
    // 5.2 mm measured: the inertial layer carries a steady 0.11 m/s horizontal velocity between
    // frames while the recording barely moves, which the last sample before a frame turns into
    // 4.5-5.2 mm. The bound keeps that margin and catches anything worse.
    EXPECT_LT(worst_t, 0.006);
    EXPECT_LT(worst_r, 0.5 * kDeg);
    EXPECT_EQ(reboots, 0);
    EXPECT_EQ(resets_after_start, 1u);  // the construction's reboot only
}

}  // namespace
