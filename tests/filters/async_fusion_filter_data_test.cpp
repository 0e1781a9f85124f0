// The fusion service on recorded motion as a session feeds it: IMU samples at their times, poses
// of 20 Hz (ground truth + 5 mm and 0.3° of noise) delivered 30 ms late, a paced step every 2 ms
// of virtual time. What it publishes, extrapolated to the present, beats the poses in position on
// both the synthetic sequence and the EuRoC excerpt, and in rotation by far on the synthetic one.
#include "slam/filters/async_fusion_filter.h"

#include "tests/filters/recorded_motion.h"
#include "tests/filters/service_drive.h"
#include "tests/support/test_folder.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using wq::test::kDeg;
using wq::test::angleBetween;

struct Figures {
    double inputPosition = 0, outputPosition = 0;  // RMS, m
    double inputRotation = 0, outputRotation = 0;  // RMS, rad
    int published = 0;
};

// Errors from `from` seconds after the first sample: the poses' at their own times, the
// published states' at their (present) times against the interpolated ground truth.
Figures run(const std::vector<wq::test::Sample>& samples, double from) {
    wq::test::InFolder folder;  // whatever calibration the Lyapunov filter stores
    const auto poses = wq::test::noisyPoses(samples, 10, 0.005, 0.3 * kDeg, 0.03);
    const double start = samples.front().t + from;
    Figures f;
    double sumP = 0, sumR = 0;
    int n = 0;
    for (const auto& p : poses) {
        if (p.pose.time < start) continue;
        const wq::test::Sample& s = samples[static_cast<std::size_t>(&p - poses.data()) * 10];
        sumP += (p.pose.t - s.p).squaredNorm();
        sumR += std::pow(angleBetween(p.pose.R, s.R), 2);
        ++n;
    }
    f.inputPosition = std::sqrt(sumP / n);
    f.inputRotation = std::sqrt(sumR / n);
    wq::test::ServiceDrive drive;
    sumP = sumR = 0;
    drive.run(samples, poses, [&](const w::Filter::OutputState& s) {
        if (s.pose.time < start || s.pose.time > samples.back().t) return;
        const w::PoseT truth = wq::test::groundTruthAt(samples, s.pose.time);
        sumP += (s.pose.t - truth.t).squaredNorm();
        sumR += std::pow(angleBetween(s.pose.R, truth.R), 2);
        ++f.published;
    });
    f.outputPosition = std::sqrt(sumP / f.published);
    f.outputRotation = std::sqrt(sumR / f.published);
    return f;
}

TEST(AsyncFusionFilterData, SyntheticSequencePublishesBetterThanItsPoses) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "missing synthetic sequence " << mav0;
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 5000u);
    const Figures f = run(samples, 5);
    // One publication per 2 ms step from 5 s on, but for the steps that found no new state.
    EXPECT_GT(f.published, 0.9 * (samples.back().t - samples.front().t - 5) / 0.002);
    RecordProperty("position_rms_ratio", std::to_string(f.outputPosition / f.inputPosition));
    RecordProperty("rotation_rms_ratio", std::to_string(f.outputRotation / f.inputRotation));
    // The present is 30-80 ms past the newest pose: the Lyapunov observer's velocity error over
    // that IMU-only stretch keeps the position near the poses' (0.91× here; 0.77× with poses on
    // time, 0.68× for the observer's smoothed states), while the orientation gains most.
    EXPECT_LT(f.outputPosition, f.inputPosition) << f.outputPosition << " vs " << f.inputPosition;
    EXPECT_LT(f.outputRotation, 0.7 * f.inputRotation) << f.outputRotation << " vs " << f.inputRotation;
    std::printf("synthetic: published position RMS %.5f m (poses %.5f, ratio %.3f), rotation RMS %.4f deg (poses "
                "%.4f, ratio %.3f), %d publications\n",
                f.outputPosition, f.inputPosition, f.outputPosition / f.inputPosition, f.outputRotation / kDeg,
                f.inputRotation / kDeg, f.outputRotation / f.inputRotation, f.published);
}

TEST(AsyncFusionFilterData, EurocExcerptPublishesBetterPositionsThanItsPoses) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "state_groundtruth_estimate0" / "data.csv")) << "missing " << mav0;
    const auto samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    const Figures f = run(samples, 2);
    EXPECT_GT(f.published, 100);
    EXPECT_LT(f.outputPosition, f.inputPosition) << f.outputPosition << " vs " << f.inputPosition;
    std::printf("euroc-micro: published position RMS %.5f m (poses %.5f, ratio %.3f), rotation RMS %.4f deg (poses "
                "%.4f), %d publications\n",
                f.outputPosition, f.inputPosition, f.outputPosition / f.inputPosition, f.outputRotation / kDeg,
                f.inputRotation / kDeg, f.published);
}

}  // namespace
