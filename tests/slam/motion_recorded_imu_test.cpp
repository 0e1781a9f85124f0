// The initial orientation taken from a real accelerometer recording (EuRoC excerpt, body at rest
// on the ground at the start).
#include "slam/core/motion.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Averages the first 40 accelerometer samples of the recording and checks that the orientation
// built from their mean is a rotation taking the measured direction to (0, −1, 0).
TEST(RecordedImu, InitialOrientationMapsMeasuredGravityUp) {
    WQ_REQUIRE_SHARED_DATA(csv, "euroc-micro/mav0/imu0/data.csv");
    std::ifstream in(csv);
    ASSERT_TRUE(in) << csv;
    std::string line;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int n = 0;
    while (n < 40 && std::getline(in, line)) {
        // Header and blank lines do not count towards the 40 samples.
        if (line.empty() || line[0] == '#') continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream row(line);
        double t, gx, gy, gz, ax, ay, az;
        ASSERT_TRUE(row >> t >> gx >> gy >> gz >> ax >> ay >> az) << line;
        sum += Eigen::Vector3d(ax, ay, az);
        ++n;
    }
    ASSERT_EQ(n, 40);
    const Eigen::Vector3d f = sum / n;
    // A mean far from 9.81 would point to a moving body or misread columns.
    EXPECT_NEAR(f.norm(), 9.81, 0.3);
    const Eigen::Matrix3d R = initialize_imu_orientation(f);
    EXPECT_LT((R * R.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    // At rest the sensor reads the upward reaction to gravity, and up is −y here.
    EXPECT_LT((R * f.normalized() - Eigen::Vector3d(0, -1, 0)).norm(), 1e-12);
}

}  // namespace
