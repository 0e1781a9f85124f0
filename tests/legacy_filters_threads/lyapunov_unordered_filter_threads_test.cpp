// Two unordered filters on two threads with every CSV file on (the shared writers, stopwatches and
// output counters), and four plain filters counting calibration samples into the one process-wide
// counter: each thread's results equal those of a run alone.
#include "slam/filters/legacy/lyapunov_unordered_filter.h"

#include "slam/impl/log/logger.h"
#include "tests/legacy_filters/legacy_csv_folder.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace unordered_threads_test {

using Vec3 = Eigen::Vector3d;

// 4 s at 200 Hz turning about z, poses at 30 Hz; a query after every pose.
LyapunovUnorderedFilter::OutputState runOnce(double phase) {
    LyapunovUnorderedFilter f;
    double nextPose = 0.0012;
    LyapunovUnorderedFilter::OutputState out;
    for (int ms = 0; ms <= 4000; ms += 5) {
        const double t = ms * 1e-3;
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3 * t + phase, Vec3::UnitZ()).toRotationMatrix();
        if (t >= nextPose) {
            const Eigen::Matrix3d Rp = Eigen::AngleAxisd(0.3 * nextPose + phase, Vec3::UnitZ()).toRotationMatrix();
            f.add_extero(w::PoseT(fq::Transform_<double>(Rp, Vec3(0.1 * nextPose, 0, 0)), nextPose), 50);
            nextPose += 1.0 / 30;
            out = f.get_output_state(t);
        }
        f.add_imu(R.transpose() * Vec3(0, -1, 0), Vec3(0, 0, 0.3), t);
    }
    return out;
}

TEST(LyapunovUnorderedFilterThreads, TwoFiltersWithCsvOn) {
    const LyapunovUnorderedFilter::OutputState alone0 = runOnce(0), alone1 = runOnce(1);
    wq::test::LegacyCsvFolder csv(10);
    LyapunovUnorderedFilter::OutputState got0, got1;
    std::thread a([&] { got0 = runOnce(0); });
    std::thread b([&] { got1 = runOnce(1); });
    a.join();
    b.join();
    EXPECT_EQ(got0.pose.t, alone0.pose.t);
    EXPECT_EQ(got0.pose.R, alone0.pose.R);
    EXPECT_EQ(got1.pose.t, alone1.pose.t);
    EXPECT_EQ(got1.linear_velocity, alone1.linear_velocity);
    // Both threads' rows, whole, in the shared files.
    const auto rows = csv.lines("simulation/lyap_imu_data.csv");
    EXPECT_EQ(rows.size(), 1 + 2 * 801u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        ASSERT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 7) << rows[i];
    EXPECT_GT(csv.lines("lyap_output.csv").size(), 200u);
}

TEST(LyapunovUnorderedFilterThreads, SharedCalibrationSampleCounter) {
    // Each filter takes 20 samples in 1,000 steps; four threads: 80 samples, 4 progress lines.
    auto steps = [] {
        LyapunovPoseFilter f(1, 10, 1, 1, 10);
        Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
        for (int i = 0; i <= 1000; ++i) {
            R = R * Eigen::AngleAxisd(0.0025, Vec3::UnitX()).toRotationMatrix();
            f.update_imu_and_extero(R.transpose() * Vec3(0, -9.80665, 0), Vec3(0.5, 0, 0), 0.005 * i,
                                    fq::Transform_<double>(R, Vec3::Zero()));
        }
    };
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back(steps);
    for (std::thread& t : threads) t.join();
    const std::string text = capture.text();
    int lines = 0;
    for (std::size_t at = text.find("calibration progress"); at != std::string::npos;
         at = text.find("calibration progress", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4) << text;
}

}  // namespace unordered_threads_test
