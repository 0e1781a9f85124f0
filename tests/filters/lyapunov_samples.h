// Inputs of the Lyapunov pose filter tests: IMU samples (accelerometer in g, temperature in
// kelvin) and poses, the device at rest in the y-down world, and the CSV folder of the process.
#pragma once

#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/impl/misc/log_settings.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>

#include <fstream>
#include <string>
#include <vector>

namespace wq::test {

inline constexpr double kStandardGravity = 9.80665;

inline fq::pfil::Imu imuSample(double t, const Eigen::Vector3d& acc_g, const Eigen::Vector3d& gyro,
                               double kelvin = 298.15) {
    fq::pfil::Imu s;
    s.t = t;
    s.acc = acc_g;
    s.gyro = gyro;
    s.temperature = kelvin;
    s.hasAcc = true;
    s.hasGyro = true;
    return s;
}

// At rest with the identity orientation: the accelerometer reads −g along y.
inline fq::pfil::Imu restSample(double t, double kelvin = 298.15) {
    return imuSample(t, Eigen::Vector3d(0, -1, 0), Eigen::Vector3d::Zero(), kelvin);
}

inline fq::pfil::Extero posePlain(double t, const Eigen::Matrix3d& R, const Eigen::Vector3d& p, double confidence = 1) {
    return fq::pfil::Extero(t, fq::Transform_<double>(R, p), confidence);
}

inline fq::pfil::Extero poseAt(double t, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
    return posePlain(t, Eigen::Matrix3d::Identity(), p);
}

// The folder that every CSV writer of this test process writes into (a writer keeps the prefix it
// was created under, so the prefix is set once).
inline std::string processCsvFolder() {
    static const TestFolder folder;
    static const std::string path = [] {
        const std::string p = folder.path("");
        fq::log::set_csv_prefix_path(p);
        return p;
    }();
    return path;
}

inline std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace wq::test
