// SimpleImuSmoother: poses at any time from SLAM poses and IMU samples without a Kalman filter, by
// interpolation, least-squares extrapolation, IMU dead reckoning and an embedded Lyapunov observer.
#pragma once

#include "slam/filters/legacy/lyapunov_pose_filter_with_obs_list.h"
#include "slam/filters/smoothers/slam_imu_kalman_filter.h"
#include "slam/preintegration/blocks.h"

#include <Eigen/Core>

#include <utility>

// Keeps the raw streams and their moving averages in the base's four rings (IMU entries as received:
// rate rad/s then specific force in g, body frame). Standard-output lines trace the extrapolation
// and the bias estimation. One caller thread at a time.
class SimpleImuSmoother : public SlamImuKalmanFilter {
public:
    using Result = std::pair<w::PoseT, Velocity>;

    // gravity: the world's gravity vector (m/s²); its norm also scales the accelerometer readings
    // in the dead reckoning. observer: the embedded filter's response times (rotation, gyro
    // offset, the three translation orders), default (1, 10, 1, 1, 10).
    explicit SimpleImuSmoother(std::size_t imu_capacity = kDefaultImuCapacity,
                               std::size_t pose_capacity = kDefaultPoseCapacity, double smooth_delay = 0.05,
                               const Eigen::Vector3d& gravity = Eigen::Vector3d(0, 9.80665, 0),
                               const LyapunovPoseFilter& observer = LyapunovPoseFilter(1, 10, 1, 1, 10));

    // Out of order: a line on standard error and dropped; a repeated rate dropped silently.
    void add_imu_data(const ImuData& s);
    // Out of order: dropped silently.
    void add_slam_data(const w::PoseT& p);

    // Smoothed pose at t: interpolated inside the smoothed poses, extrapolated from the newest
    // smoothed time on; time −1 while a buffer is empty, identity stamped t before the oldest.
    w::PoseT pose_at(const double& t);
    // The embedded filter's estimate at t (fed the extra samples first when use_extra), carried to t
    // by dead reckoning.
    Result pose_at(double t, const ImuSampleList& extra, bool use_extra);
    // Mean of the raw poses within 0.12 s of t, carried to t by dead reckoning on the buffered samples.
    Result pose_at_with_imu_integ(double t, const ImuSampleList& extra);
    // The filter estimate at the newest sample or pose time.
    Result last_pose();
    // |low-pass of the rates| < threshold, the low-pass with the time constant in seconds over
    // samples taken 2 ms apart; false with no sample.
    bool is_gyro_static(double threshold, double time_constant) const;
    // Restarts the embedded filter only; the rings and the smoothing width stay.
    void reset();
    void smooth_filter_delay(double d) { smooth_delay = d; }

    // Mean of gyroscope minus SLAM rate (rad/s) over the smoothed pose pairs within 10 s of t that
    // agree within 0.1 rad/s; zero without data, NaN when no pair agrees.
    Eigen::Matrix<double, 3, 1> gyro_bias_estimation_at(double t);

    const LyapunovPoseFilterWithObsList& poseFilter() const { return pose_filter; }

protected:
    // Protected rather than private so that tests can reach them through a derived class.
    w::PoseT pose_at(const PoseBuffer& raw, const PoseBuffer& smoothed, const double& t, double width);
    w::PoseT linear_extrap(const PoseBuffer& raw, const PoseBuffer& smoothed, double t, double width);
    w::PoseT linear_extrap(double t, double window);
    // Dead reckoning from start to t (at most 0.08 s past the last sample), first order.
    Result imu_integration(const w::PoseT& start, const Velocity& v, double t, const ImuSampleList& extra,
                           bool use_extra);
    std::pair<Eigen::Matrix<double, 3, 3>, double> imu_rotation_integration(const w::PoseT& start, double t,
                                                                            const ImuSampleList& extra,
                                                                            bool run_through);
    Eigen::Matrix<double, 3, 1> gyro_bias_estimation_at(double t, const ImuBuffer& imu, const PoseBuffer& poses);

    double smooth_delay;
    Eigen::Matrix<double, 3, 1> gravity;
    LyapunovPoseFilterWithObsList pose_filter;

private:
    // The buffered samples from start_time on, with those of extra later than the last of them
    // when merge, ordered by time.
    std::vector<ImuData> collect(double start_time, const ImuSampleList& extra, bool merge) const;
};
