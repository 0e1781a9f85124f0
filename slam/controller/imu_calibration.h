// Online estimate of the rotation between a controller's LED frame and its IMU frame, from pairs
// of consecutive optical localisations and the gyro samples recorded between them.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>

namespace ctrl {

// One controller's calibration record. lastPose, lastTime, rotationSystem and axisCounts belong
// to the one thread that applies that controller's localisations; samples are shared with the
// IMU caller under mutex.
struct ImuCalibData {
    static constexpr std::size_t kPlaceholders = 2000;
    static constexpr std::size_t kMaxSamples = 20000;

    fq::Transform_<double> lastPose;  // controller → world, the previous localisation
    double lastTime = -1;             // seconds; −1 before the first localisation
    Eigen::Matrix4d rotationSystem = Eigen::Matrix4d::Zero();  // Σ MᵀM over the accepted pairs
    std::array<int, 3> axisCounts{0, 0, 0};
    // Arrival order; starts with kPlaceholders zero samples at time −1. At most kMaxSamples,
    // the oldest dropped first.
    std::deque<ImuData> samples;
    std::mutex mutex;  // guards samples

    ImuCalibData();
    ImuCalibData(const ImuCalibData&) = delete;
    ImuCalibData& operator=(const ImuCalibData&) = delete;

    // Takes the mutex.
    void addSample(const ImuData& sample);
};

// What one calibration step did with its localisation.
enum class ImuCalibStep {
    First,          // the first localisation: recorded only
    TooFarApart,    // more than 0.2 s after the previous one
    TooMuchTurn,    // more than 20° from the previous one
    NoSamples,      // the store does not cover the pair
    NoFullStep,     // no sample interval lies inside the pair
    TooSlow,        // below 3°/s
    NoFreeAxis,     // no axis dominates the turn, or its count reached the cap
    Accepted,
};

// One step for a localisation (controller → world pose, seconds). gyroOffset (rad/s) is taken
// from the gyro samples. On Accepted, `estimate` (when given) receives the rotation of the
// eigenvector of rotationSystem's smallest eigenvalue: the quaternion q with
// q_imu ⊗ q = q ⊗ q_optical over every accepted pair.
ImuCalibStep updateImuCalibration(ImuCalibData& data, const Eigen::Vector3d& gyroOffset,
                                  const fq::Transform_<double>& pose, double time,
                                  Eigen::Matrix3d* estimate = nullptr);

}  // namespace ctrl
