// The orientation filters' benchmark input, a device turning at a constant rate sampled at 1 kHz
// (its accelerometer measuring gravity only), and their reference, one Eigen gyro quaternion step.
#pragma once

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace turning_imu {

inline constexpr double kPeriod = 0.001;  // s
inline const Eigen::Vector3d kAxis = Eigen::Vector3d(0.3, 1.0, -0.4).normalized();
inline constexpr double kRate = 0.6;  // rad/s: turning, so neither still nor stable

struct Sample {
    double time;
    Eigen::Vector3d gyro;   // rad/s
    Eigen::Vector3d acc_g;  // specific force, g
};

// Sample k of the turning device; y is down in its starting frame.
inline Sample sample(int k) {
    const double t = 100 + k * kPeriod;
    return {t, kRate * kAxis,
            Eigen::AngleAxisd(kRate * (t - 100), kAxis).toRotationMatrix().transpose() * Eigen::Vector3d(0, -1, 0)};
}

// A folder of the benchmark's own, for the filters' calibration files.
inline std::string folder(const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
    return path.string();
}

// The reference: q ← q·exp(ω·period), normalised.
inline void eigenGyroStep(benchmark::State& state) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const Eigen::Vector3d w = kRate * kAxis;
    for (auto _ : state) {
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * kPeriod, w.normalized()));
        q.normalize();
        benchmark::DoNotOptimize(q);
    }
}

}  // namespace turning_imu
