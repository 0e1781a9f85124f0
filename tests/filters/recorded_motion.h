// Recorded motion for the pose filter tests: the IMU samples of a EuRoC-layout recording inside
// its ground truth, with the ground truth in the filters' y-down world (no test framework needed).
#pragma once

#include "tests/support/euroc_csv.h"
#include "tests/support/euroc_groundtruth.h"

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <vector>

namespace wq::test {

// The recordings' accelerometers in m/s² become the filters' g with this value.
inline constexpr double kStandardGravity = 9.80665;

struct Sample {
    double t;                      // rebased, seconds
    Eigen::Vector3d gyro, acc_g;   // body frame
    Eigen::Matrix3d R;             // ground truth, body to the y-down world
    Eigen::Vector3d p;
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
    Eigen::Vector3d accBias_g = Eigen::Vector3d::Zero();  // in g, where the ground truth lists it
};

// The recording's IMU samples inside its ground truth, with the ground truth rotated into the
// filter's y-down world by Rx(90°). Times are rebased on the first IMU sample of the file, plus
// 10 s: the filter reads times within 0.5 s of 0 as right after an accelerometer saturation.
inline std::vector<Sample> readRecording(const std::filesystem::path& mav0) {
    const wq::test::EurocGroundTruth truth = wq::test::EurocGroundTruth::read(mav0);
    const auto imu = wq::test::read_euroc_csv(mav0 / "imu0" / "data.csv", 6);
    const Eigen::Matrix3d Rx = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
    std::vector<Sample> out;
    if (imu.empty()) return out;
    const std::int64_t origin = imu.front().t_ns;
    std::size_t nearest = 0;
    for (const wq::test::EurocCsvRow& row : imu) {
        const double t = static_cast<double>(row.t_ns) * 1e-9;
        if (t < truth.begin_time() || t > truth.end_time()) continue;
        const fq::Transform_<double> pose = truth.pose_at(t);
        Sample s;
        s.t = static_cast<double>(row.t_ns - origin) * 1e-9 + 10;
        s.gyro = Eigen::Vector3d(row.values[0], row.values[1], row.values[2]);
        s.acc_g = Eigen::Vector3d(row.values[3], row.values[4], row.values[5]) / wq::test::kStandardGravity;
        s.R = Rx * pose.R;
        s.p = Rx * pose.t;
        const auto& states = truth.states();
        while (nearest + 1 < states.size() && states[nearest + 1].time <= t) ++nearest;
        if (states[nearest].gyro_bias) s.gyroBias = *states[nearest].gyro_bias;
        if (states[nearest].accel_bias) s.accBias_g = *states[nearest].accel_bias / kStandardGravity;
        out.push_back(s);
    }
    return out;
}

}  // namespace wq::test
