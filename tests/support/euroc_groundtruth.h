// The ground truth of a EuRoC-layout recording (mav0/state_groundtruth_estimate0/data.csv): body
// poses in the recording's world (z up), interpolated at given times, and the position RMSE of an
// estimate after the best rigid alignment (Eigen::umeyama, no scale).
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <filesystem>
#include <optional>
#include <vector>

namespace wq::test {

struct GroundTruthState {
    double time = 0.0;  // seconds (nanoseconds · 1e-9)
    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();  // body to world, read w first
    // When the file has the columns (synthetic sequences): velocity (m/s, world), gyroscope bias
    // (rad/s), accelerometer bias (m/s²).
    std::optional<Eigen::Vector3d> v, gyro_bias, accel_bias;
};

class EurocGroundTruth {
public:
    // std::runtime_error naming the file and the line for a row it cannot read; an empty file
    // gives an empty ground truth.
    static EurocGroundTruth read(const std::filesystem::path& mav0);

    const std::vector<GroundTruthState>& states() const { return states_; }
    double begin_time() const;
    double end_time() const;
    // Body to world at time t: linear in position, slerp in rotation between the two states around
    // t; std::out_of_range outside [begin_time, end_time].
    fq::Transform_<double> pose_at(double t) const;

private:
    std::vector<GroundTruthState> states_;
};

// √(mean |R·eᵢ + t − gᵢ|²) with (R, t) the rigid motion that best maps the estimated positions e
// onto the ground-truth positions g (Eigen::umeyama without scale). std::invalid_argument when the
// lists differ in length or hold fewer than 3 positions.
double aligned_rmse(const std::vector<Eigen::Vector3d>& estimated, const std::vector<Eigen::Vector3d>& truth);

// The biases of a recording's IMU as its ground truth shows them: gyroscope ω − ω_gt, with ω_gt
// from the rotation over ±25 ms; accelerometer f·|g| − R_gtᵀ(p̈_gt − g_w), p̈ by 50 ms central
// differences, g_w = (0, 0, −|g|) in the recording's z-up world. Means over the samples at least
// 60 ms inside the ground truth's span; std::invalid_argument when there is none.
struct EurocBiases {
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();     // rad/s
    Eigen::Vector3d accel_g = Eigen::Vector3d::Zero();  // units of |g|
};
EurocBiases estimate_euroc_biases(const EurocGroundTruth& gt, const std::vector<ImuData>& imu, double g);

}  // namespace wq::test
