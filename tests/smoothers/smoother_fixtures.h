// Inputs of the smoother tests: the synthetic 30 s sequence as 200 Hz IMU samples and 20 Hz noisy
// SLAM poses in the generator's z-up world, and small hand-made samples and poses.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/test_paths.h"

#include <Eigen/Geometry>

#include <filesystem>
#include <random>
#include <vector>

namespace wq::test::smoothers {

inline constexpr double kDeg = M_PI / 180;
// The generator's gravity, z up.
inline const Eigen::Vector3d kGravityZUp(0, 0, -9.81);

inline ImuData imuSample(double t, const Eigen::Vector3d& gyro, const Eigen::Vector3d& acc_g) {
    ImuData s;
    s.time = t;
    s.gyro = gyro;
    s.accel = acc_g;
    return s;
}

inline w::PoseT pose(double t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity(),
                     const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
    w::PoseT out;
    out.R = R;
    out.t = p;
    out.time = t;
    return out;
}

struct Motion {
    std::vector<wq::test::Sample> samples;  // 200 Hz, truth in the world chosen
    std::vector<std::size_t> slam;          // indices of the 20 Hz poses
};

inline std::filesystem::path syntheticMav0() {
    return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
}

// zUp: the generator's own world (readRecording turns it to y down by Rx(90°); undone here).
inline Motion readMotion(const std::filesystem::path& mav0, bool zUp) {
    Motion m;
    m.samples = wq::test::readRecording(mav0);
    if (zUp) {
        const Eigen::Matrix3d Rx = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
        for (wq::test::Sample& s : m.samples) {
            s.R = Rx.transpose() * s.R;
            s.p = Rx.transpose() * s.p;
        }
    }
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        if (m.slam.empty() || m.samples[i].t - m.samples[m.slam.back()].t >= 0.05 - 1e-6) m.slam.push_back(i);
    }
    return m;
}

inline ImuData imuOf(const wq::test::Sample& s) { return imuSample(s.t, s.gyro, s.acc_g); }

inline w::PoseT truthOf(const wq::test::Sample& s) { return pose(s.t, s.R, s.p); }

// The truth with 5 mm and 0.2° of Gaussian noise (per axis), seeded.
class NoisyPoses {
public:
    explicit NoisyPoses(unsigned seed) : rng(seed) {}
    w::PoseT operator()(const wq::test::Sample& s) {
        const Eigen::Vector3d dp(n(rng), n(rng), n(rng));
        const Eigen::Vector3d dr(n(rng), n(rng), n(rng));
        const Eigen::Matrix3d R = s.R * Eigen::AngleAxisd(0.2 * kDeg * dr.norm(), dr.normalized()).toRotationMatrix();
        return pose(s.t, R, s.p + 0.005 * dp);
    }

private:
    std::mt19937 rng;
    std::normal_distribution<double> n{0, 1};
};

inline double degreesBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle() / kDeg;
}

}  // namespace wq::test::smoothers
