// SlamImuKalmanFilter: SLAM poses and IMU samples kept in time-ordered rings, both smoothed around
// every pose and filtered through IMUFilter; poses at any time by interpolation or prediction.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/filters/kalman/imu_filter.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <utility>
#include <vector>

using ImuSampleList = std::vector<ImuData, Eigen::aligned_allocator<ImuData>>;

// World frame y down. Accelerometer readings in g are scaled by 9.81 here, where the other filters
// of the library use 9.80665. Times are seconds. One caller thread at a time; no lock.
class SlamImuKalmanFilter {
public:
    // (time s, angular velocity rad/s then acceleration).
    using ImuEntry = std::pair<double, Eigen::Matrix<double, 6, 1>>;
    using ImuBuffer = boost::circular_buffer<ImuEntry>;
    using PoseBuffer = boost::circular_buffer<w::PoseT>;

    static constexpr std::size_t kDefaultImuCapacity = 2000;  // 10 s at 200 Hz
    static constexpr std::size_t kDefaultPoseCapacity = 400;  // 20 s at 20 Hz

    // delay: the smoothing half-width unit of each update and the lead of the stored prediction;
    // filter_dt: the nominal step IMUFilter is built with (every update passes its own step).
    explicit SlamImuKalmanFilter(std::size_t imu_capacity = kDefaultImuCapacity,
                                 std::size_t pose_capacity = kDefaultPoseCapacity, double delay = 0.05,
                                 double filter_dt = 0.05);

    // Samples older than the newest stored one, or repeating its angular velocity, are dropped.
    // Stored: (rate, 9.81·a) before the first pose; after it (rate, 9.81·R·a + (0, 9.81, 0)), the
    // world acceleration, with R the newest pose's rotation.
    void add_imu_data(const ImuData& s);
    // Poses older than the newest stored one are dropped; every other pose runs one update.
    void add_slam_data(const w::PoseT& p);
    // Filtered pose at t: time −1 with nothing filtered, identity stamped t before the oldest
    // filtered pose, interpolated up to the newest, predicted after it.
    w::PoseT pose_at(const double& t);

    const fq::kalman::IMUFilter& imuFilter() const { return imu_filter; }
    const ImuBuffer& imuBuffer() const { return imu_buffer; }
    const ImuBuffer& smoothedImuBuffer() const { return smoothed_imu_buffer; }
    const PoseBuffer& poseBuffer() const { return pose_buffer; }
    const PoseBuffer& smoothedPoseBuffer() const { return smoothed_pose_buffer; }

protected:
    // Mean of the IMU entries with time in [t − 2·width, t + 2·width) and the first one after;
    // false (mean zero, mean_time untouched) for fewer than 3.
    bool smooth_imu(const double& t, Eigen::Matrix<double, 6, 1>& mean, double& mean_time, const double& width);
    // Mean pose (rotation mean, mean translation and time) of the poses with time in
    // [t − 2·width, t + 0.001) and the first one after; false (default pose) for fewer than 3.
    bool smooth_slam_pose(const double& t, w::PoseT& mean, const double& width);
    // One filter step at t: false, with nothing changed, when a window is too thin.
    bool update(const double& t);
    // The pose at t in [front time, back time] of time-ordered poses: the front one's transform at
    // the front, else interpolated (translation linearly, rotation on the geodesic) between the
    // two poses around t; stamped t. std::runtime_error(error) when no pose is at or after t.
    static w::PoseT interpolate(const PoseBuffer& poses, double t, const char* error);

    fq::kalman::IMUFilter imu_filter;
    bool needs_init = true;
    ImuBuffer imu_buffer;
    ImuBuffer smoothed_imu_buffer;
    PoseBuffer pose_buffer;
    PoseBuffer smoothed_pose_buffer;
    double delay;
};

// out ← one moving average per sample of in (time-ordered) over [t − 2·width, t + 2·width) and the
// first sample after, angular velocity, acceleration and time averaged; samples with fewer than 3
// neighbours give no entry. Always true.
bool smooth_imu_(const ImuSampleList& in, ImuSampleList& out, double width);
