// Inputs of the Lyapunov pose filter tests: IMU samples (accelerometer in g, temperature in
// kelvin) and poses, the device at rest in the y-down world, and the CSV folder of the process.
#pragma once

#include "slam/filters/lyapunov_log.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/log_settings.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace wq::test {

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

// The log "lyapunov_pose_filter.csv" written afresh into a folder of its own: a writer is created
// once per process under the prefix of that moment, so the log's writer is removed on entry and
// on exit, and the test owns the file whatever ran before it in the process.
class FreshLyapunovLog {
public:
    FreshLyapunovLog() {
        forget();
        fq::log::set_csv_prefix_path(folder.path(""));
    }
    ~FreshLyapunovLog() {
        fq::log::set_csv_level(0);
        forget();
    }
    FreshLyapunovLog(const FreshLyapunovLog&) = delete;
    FreshLyapunovLog& operator=(const FreshLyapunovLog&) = delete;

    std::string path() const { return folder.path(fq::pfil::kLyapunovLogFile); }

private:
    static void forget() {
        auto& statics = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(statics.mutex);
        statics.writers.erase(fq::pfil::kLyapunovLogFile);
    }
    TestFolder folder;
};

inline std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace wq::test

namespace wq::test {

// Every field of two states equal bit for bit (NaN equal to the same NaN).
inline bool sameBits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

#define WQ_SAME_FIELD(a, b, field) EXPECT_TRUE(::wq::test::sameBits(&(a).field, &(b).field, sizeof((a).field))) << #field

inline std::array<double, 5> gains(const fq::pfil::LyapunovPoseFilter& f) { return {f.kR, f.kW, f.kP, f.kV, f.kA}; }

inline void expectSameState(const fq::pfil::LyapunovPoseFilter::State& a, const fq::pfil::LyapunovPoseFilter::State& b) {
    WQ_SAME_FIELD(a, b, t); WQ_SAME_FIELD(a, b, dt); WQ_SAME_FIELD(a, b, staticDuration);
    WQ_SAME_FIELD(a, b, initTime); WQ_SAME_FIELD(a, b, lastExteroTime); WQ_SAME_FIELD(a, b, exteroConfidence);
    WQ_SAME_FIELD(a, b, integrationSuspended); WQ_SAME_FIELD(a, b, initialized);
    WQ_SAME_FIELD(a, b, exteroRotation); WQ_SAME_FIELD(a, b, exteroPosition); WQ_SAME_FIELD(a, b, gyro);
    WQ_SAME_FIELD(a, b, acc); WQ_SAME_FIELD(a, b, temperature); WQ_SAME_FIELD(a, b, gravity);
    WQ_SAME_FIELD(a, b, rotation); WQ_SAME_FIELD(a, b, angularRateSkew); WQ_SAME_FIELD(a, b, gyroOffset);
    WQ_SAME_FIELD(a, b, gyroOffsetRate); WQ_SAME_FIELD(a, b, extRStepCount); WQ_SAME_FIELD(a, b, extRAxisCounts);
    WQ_SAME_FIELD(a, b, extRThreshold); WQ_SAME_FIELD(a, b, windowExteroRotation);
    WQ_SAME_FIELD(a, b, windowImuRotation); WQ_SAME_FIELD(a, b, extRNormalMatrix); WQ_SAME_FIELD(a, b, extRTarget);
    WQ_SAME_FIELD(a, b, extR); WQ_SAME_FIELD(a, b, extRChangeTime); WQ_SAME_FIELD(a, b, position);
    WQ_SAME_FIELD(a, b, midVelocity); WQ_SAME_FIELD(a, b, velocity); WQ_SAME_FIELD(a, b, appliedAcceleration);
    WQ_SAME_FIELD(a, b, acceleration); WQ_SAME_FIELD(a, b, accelerationRate);
    WQ_SAME_FIELD(a, b, linearAcceleration); WQ_SAME_FIELD(a, b, accOffset); WQ_SAME_FIELD(a, b, accOffsetError);
    WQ_SAME_FIELD(a, b, accGain); WQ_SAME_FIELD(a, b, lastSaturationTime); WQ_SAME_FIELD(a, b, jerk);
    WQ_SAME_FIELD(a, b, shockTime); WQ_SAME_FIELD(a, b, gravityRatio); WQ_SAME_FIELD(a, b, outputPosition);
    WQ_SAME_FIELD(a, b, outputVelocity); WQ_SAME_FIELD(a, b, outputJump);
    WQ_SAME_FIELD(a, b, gravityRotationVector); WQ_SAME_FIELD(a, b, gravityDriftError);
    for (int k = 0; k < 4; ++k) {
        WQ_SAME_FIELD(a, b, gravityDriftStates[k].position); WQ_SAME_FIELD(a, b, gravityDriftStates[k].velocity);
        WQ_SAME_FIELD(a, b, gravityDriftStates[k].accOffset); WQ_SAME_FIELD(a, b, gravityDriftStates[k].error);
    }
    WQ_SAME_FIELD(a, b, anchorPosition);
}

#undef WQ_SAME_FIELD

}  // namespace wq::test
