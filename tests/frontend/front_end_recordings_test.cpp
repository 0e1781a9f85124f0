// The main loop with the default front end, real localisation and the host coordinator on recorded
// images: the EuRoC excerpt (the rig barely moves) and the synthetic 3 s sequence (it moves), each
// run's localised trajectory against the recording's ground truth.
#include "tests/support/euroc_slam_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>

namespace {

using wq::test::EurocGroundTruth;
using wq::test::SlamRunReport;

// Data every machine has: missing is a failure, not a skip.
std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }
std::filesystem::path synthetic_mav0() { return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-3s" / "mav0"; }

SlamRunReport run(const std::filesystem::path& mav0, bool imu_fusion, double imu_init_threshold = 0.0,
                  bool mapping_preint = true) {
    Config config = wq::test::euroc_session_config(wq::test::read_euroc_rig(mav0), imu_fusion);
    config.imu_init_threshold = imu_init_threshold;
    config.enable_mapping_preint = mapping_preint;
    // The replay hands frames out as fast as they are processed: with mapping in parallel the
    // outcome would depend on the threads' pace.
    config.parallel_mapping = false;
    return wq::test::run_default_front_end(mav0, config);
}

std::size_t median_inliers(const SlamRunReport& r, int from) {
    std::vector<std::size_t> v;
    for (std::size_t i = std::size_t(from); i < r.frames.size(); ++i) v.push_back(r.frames[i].inliers);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Every frame from the first localised one on is localised, with at least min_inliers.
void expect_tracked_from_first(const SlamRunReport& r, std::size_t min_inliers) {
    const int first = r.first_localized();
    ASSERT_GE(first, 0);
    for (std::size_t i = std::size_t(first); i < r.frames.size(); ++i) {
        EXPECT_TRUE(r.frames[i].localized) << "frame " << i;
        EXPECT_GE(r.frames[i].inliers, min_inliers) << "frame " << i;
    }
}

void print(const char* name, const SlamRunReport& r, double ate, double rotation_deg = -1.0) {
    std::cout << name << ": frames " << r.frames.size() << ", first localised " << r.first_localized()
              << ", IMU initialised " << r.first_imu_initialized() << ", keyframes " << r.keyframe_poses.size()
              << ", points " << r.points << ", RMS " << r.rms_px << " px, ATE " << ate * 100.0 << " cm";
    if (rotation_deg >= 0) std::cout << ", rotation error " << rotation_deg << " deg";
    std::cout << ", " << r.wall_seconds << " s" << std::endl;
}

TEST(FrontEndEuroc, VisualOnly) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const SlamRunReport r = run(euroc_mav0(), false);
    const double ate = wq::test::trajectory_error(r, EurocGroundTruth::read(euroc_mav0()));
    print("EuRoC visual", r, ate);
    ASSERT_EQ(r.frames.size(), 95u);
    ASSERT_GE(r.first_localized(), 0);
    std::size_t fewest = SIZE_MAX;
    for (std::size_t i = std::size_t(r.first_localized()); i < r.frames.size(); ++i)
        fewest = std::min<std::size_t>(fewest, r.frames[i].inliers);
    std::cout << "inliers from the first localised frame: fewest " << fewest << ", median "
              << median_inliers(r, r.first_localized()) << std::endl;
    EXPECT_LE(r.first_localized(), 4);  // frame 5 at the latest
    expect_tracked_from_first(r, 40);
    EXPECT_GE(median_inliers(r, r.first_localized()), 80u);
    EXPECT_EQ(r.reboots, 0);
    EXPECT_EQ(r.jumps, 0);
    EXPECT_LE(ate, 0.01);
}

TEST(FrontEndEuroc, VisualInertialFromRest) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const EurocGroundTruth truth = EurocGroundTruth::read(euroc_mav0());
    const SlamRunReport r = run(euroc_mav0(), true);
    const double ate = wq::test::trajectory_error(r, truth);
    print("EuRoC visual-inertial", r, ate);
    const int imu = r.first_imu_initialized();
    ASSERT_GE(imu, 0);
    EXPECT_GE(r.first_localized(), 0);
    EXPECT_LE(r.first_localized(), imu + 4);
    expect_tracked_from_first(r, 1);
    // The first keyframe's up direction against the ground truth's (their worlds: y down, z up).
    ASSERT_FALSE(r.keyframe_poses.empty());
    const w::PoseT& first = r.keyframe_poses.front();
    const Eigen::Vector3d up_ours = first.R.transpose() * Eigen::Vector3d(0, -1, 0);
    const Eigen::Vector3d up_truth = truth.pose_at(first.time).R.transpose() * Eigen::Vector3d(0, 0, 1);
    const double angle = std::atan2(up_ours.cross(up_truth).norm(), up_ours.dot(up_truth)) * 180.0 / M_PI;
    std::cout << "first keyframe up direction error " << angle << " deg" << std::endl;
    // The rest initialisation gives the first keyframe its up direction. On this excerpt the mean
    // accelerometer direction and the ground truth's up differ by 2.7-2.9° whatever the window
    // (accelerometer bias, tilt of the ground truth's frame; the loop's recording test measures
    // it), so 2° cannot be reached from rest: the bound is that of the initialisation.
    EXPECT_LE(angle, 3.0);
    EXPECT_LE(ate, 0.01);

    // The visual-inertial bundle adjustment is what keeps it there.
    const SlamRunReport without = run(euroc_mav0(), true, 0.0, false);
    const double ate_without = wq::test::trajectory_error(without, truth);
    print("EuRoC visual-inertial without mapping pre-integration", without, ate_without);
    EXPECT_GE(ate_without, ate);
}

TEST(FrontEndSynthetic, VisualOnlyAndVisualInertial) {
    ASSERT_TRUE(std::filesystem::exists(synthetic_mav0())) << "synthetic sequence missing: " << synthetic_mav0();
    const EurocGroundTruth truth = EurocGroundTruth::read(synthetic_mav0());
    struct Case {
        const char* name;
        bool imu;
    };
    for (const Case& c : {Case{"synthetic visual", false}, Case{"synthetic visual-inertial", true}}) {
        SCOPED_TRACE(c.name);
        const SlamRunReport r = run(synthetic_mav0(), c.imu, 1000.0);
        const double ate = wq::test::trajectory_error(r, truth);
        const double rotation = wq::test::rotation_error_deg(r, truth);
        print(c.name, r, ate, rotation);
        expect_tracked_from_first(r, 1);
        EXPECT_LE(ate, 0.02);
        EXPECT_LE(rotation, 1.0);
    }
}

}  // namespace
