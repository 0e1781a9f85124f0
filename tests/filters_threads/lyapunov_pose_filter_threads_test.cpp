// Two Lyapunov pose filters, each driven by its own thread, logging to the one CSV file and
// sharing the process-wide gyroscope-only orientation and extrinsic-learning progress: every row
// arrives whole, one per correction of either filter.
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using fq::pfil::LyapunovPoseFilter;

// A device turning about x, y and z in turn, a pose at every sample: corrections close windows
// and the progress counter moves.
int drive(LyapunovPoseFilter& f, double phase, int samples) {
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    int corrections = -1;  // the first pose initialises
    for (int i = 0; i < samples; ++i) {
        const double t = 10 + i * 0.005;
        const int axis = (i / 100) % 3;
        Eigen::Vector3d omega = Eigen::Vector3d::Zero();
        omega[axis] = std::sin(phase + i * 0.01);
        R = R * Eigen::AngleAxisd(omega.norm() * 0.005, omega.normalized()).toRotationMatrix();
        const fq::pfil::Imu s = wq::test::imuSample(t, R.transpose() * Eigen::Vector3d(0, -1, 0), omega);
        f.update(wq::test::posePlain(t, R, Eigen::Vector3d(phase, 0, 0)), s);
        ++corrections;
        f.updateImu(wq::test::imuSample(t + 0.0025, s.acc, omega), false);  // between two poses
    }
    return corrections;
}

TEST(LyapunovPoseFilterThreads, TwoFiltersLogWholeRowsFromTwoThreads) {
    const wq::test::FreshLyapunovLog log;
    const std::size_t before = 1;  // the header
    fq::log::set_csv_level(9);  // VERBOSE: the log is written
    const int samples = 2000;
    int corrections[2] = {0, 0};
    {
        std::vector<std::thread> threads;
        for (int k = 0; k < 2; ++k) {
            threads.emplace_back([k, &corrections] {
                LyapunovPoseFilter f;
                f.dynamicCalibration = false;
                corrections[k] = drive(f, 0.5 * k, samples);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    fq::log::set_csv_level(0);

    const auto lines = wq::test::fileLines(log.path());
    ASSERT_EQ(lines.size(), before + corrections[0] + corrections[1]);
    EXPECT_EQ(lines.front(), fq::pfil::kLyapunovLogHeader);
    int fromEach[2] = {0, 0};
    for (std::size_t i = before; i < lines.size(); ++i) {
        std::istringstream parts(lines[i]);
        std::vector<double> row;
        for (std::string field; std::getline(parts, field, ',');) row.push_back(std::stod(field));
        ASSERT_EQ(row.size(), 71u) << lines[i];
        ++fromEach[row[2] == 0 ? 0 : 1];  // extero_x tells the filters apart
    }
    EXPECT_EQ(fromEach[0], corrections[0]);
    EXPECT_EQ(fromEach[1], corrections[1]);
}

}  // namespace
