// The Lyapunov pose filter's CSV log: nothing at CSV level 4, and at level 5 the 71-column header
// and one row per correction (none per IMU step) with the always-zero columns, the handed-out
// orientation equal to the filter's while extR is the identity, and the still flag after 0.2 s.
#include "slam/filters/lyapunov_log.h"
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fq::pfil::LyapunovPoseFilter;

const char* const kGoldenHeader =
    "driversTime,hostTime,extero_x,extero_y,extero_z,extero_rot_x,extero_rot_y,extero_rot_z,imu_acc_x,imu_acc_y,"
    "imu_acc_z,imu_snap_x,imu_snap_y,imu_snap_z,imu_omega_x,imu_omega_y,imu_omega_z,x,y,z,final_x,final_y,final_z,"
    "d_x,d_y,d_z,speed_x,speed_y,speed_z,final_speed_x,final_speed_y,final_speed_z,d_speed_x,d_speed_y,d_speed_z,"
    "imu_lin_accel_x,imu_lin_accel_y,imu_lin_accel_z,acc_offset_x,acc_offset_y,acc_offset_z,acc_static_offset_x,"
    "acc_static_offset_y,acc_static_offset_z,gravity_ratio,acc_gainOffset,rot_x,rot_y,rot_z,rot_out_x,rot_out_y,"
    "rot_out_z,imu_rot_x,imu_rot_y,imu_rot_z,imu_quat_x,imu_quat_y,imu_quat_z,acc_rot_x,acc_rot_y,acc_rot_z,"
    "d_rot_x,d_rot_y,d_rot_z,omega_offset_x,omega_offset_y,omega_offset_z,extR_x,extR_y,extR_z,static";

std::vector<double> values(const std::string& line) {
    std::vector<double> out;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) out.push_back(std::stod(field));
    return out;
}

// Column n of the header's numbering (from 1).
double column(const std::vector<double>& row, int n) { return row.at(static_cast<std::size_t>(n - 1)); }

// A device at rest, slightly turned, at 200 Hz from t = 10 s, a pose with every other sample.
void run(LyapunovPoseFilter& f, int samples) {
    const Eigen::Matrix3d E = Eigen::AngleAxisd(0.2, Eigen::Vector3d(0, 1, 0)).toRotationMatrix();
    const Eigen::Vector3d acc_g = E.transpose() * Eigen::Vector3d(0, -1, 0);
    for (int i = 0; i < samples; ++i) {
        const double t = 10 + i * 0.005;
        const fq::pfil::Imu s = wq::test::imuSample(t, acc_g, Eigen::Vector3d::Zero());
        if (i % 2 == 0) {
            f.update(wq::test::posePlain(t, E, Eigen::Vector3d(1, 0, 0)), s);
        } else {
            f.updateImu(s, false);
        }
    }
}

TEST(LyapunovPoseFilterLog, NothingAtLevelFour) {
    const wq::test::FreshLyapunovLog log;
    fq::log::set_csv_level(4);  // DEBUG, the file's own level
    LyapunovPoseFilter f;
    f.dynamicCalibration = false;
    run(f, 40);
    fq::log::set_csv_level(0);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
}

TEST(LyapunovPoseFilterLog, OneRowPerCorrectionAtLevelFive) {
    EXPECT_EQ(fq::pfil::kLyapunovLogHeader, kGoldenHeader);
    const wq::test::FreshLyapunovLog log;
    const std::size_t before = 1;  // the header
    fq::log::set_csv_level(9);  // VERBOSE
    LyapunovPoseFilter f;
    f.dynamicCalibration = false;
    const int samples = 200;  // 100 poses over 1 s; the first only initialises
    run(f, samples);
    fq::log::set_csv_level(0);

    const auto lines = wq::test::fileLines(log.path());
    ASSERT_EQ(lines.size(), before + samples / 2 - 1);
    EXPECT_EQ(lines.front(), kGoldenHeader);
    bool sawStill = false;
    double firstStill = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
        const std::vector<double> row = values(lines[i]);
        ASSERT_EQ(row.size(), 71u) << lines[i];
        const double t = column(row, 1);
        EXPECT_NEAR(t, 10 + 2 * 0.005 * double(i - before + 1), 1e-9);
        for (int n : {42, 43, 44, 56, 57, 58, 59, 60, 61}) EXPECT_EQ(column(row, n), 0) << "column " << n;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(column(row, 50 + n), column(row, 47 + n)) << "column " << 50 + n;
        EXPECT_NEAR(column(row, 48), 0.2, 1e-3);  // the yaw of the pose
        EXPECT_EQ(column(row, 45), 1);
        EXPECT_EQ(column(row, 46), 1);
        EXPECT_EQ(column(row, 3), 1);
        // The still flag: the device rests from the start, so the timer passes 0.2 s after the
        // first corrections settle; it never goes back to 0 once set here.
        const bool still = column(row, 71) == 1;
        if (sawStill) {
            EXPECT_TRUE(still) << t;
        } else if (still) {
            sawStill = true;
            firstStill = t;
        }
    }
    ASSERT_TRUE(sawStill);
    // The timer runs from the first step after the initialisation (10.005 s), through IMU steps
    // and corrections alike: the first row past 0.2 s of stillness is the correction at 10.21 s.
    EXPECT_NEAR(firstStill, 10.21, 1e-9);
}

}  // namespace
