// The bias smoother SuperTruc (last 7 result poses, last 350 IMU samples, biases and gravity
// magnitude), its one-iteration bias problem SBiasError, and the pose means it is built on:
// rotation means on the rotation group, translation means, finite-difference velocities.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

// Biases: accelerometer in g, gyroscope in rad/s; gravity_norm in m/s².
class SuperTruc {
public:
    static constexpr std::size_t kPoseWindow = 7;
    static constexpr std::size_t kImuWindow = 350;

    SuperTruc() : pose_window(kPoseWindow), imu_window(kImuWindow), carry_history(kPoseWindow) {}

    void push_imu(const ImuData& sample) { imu_window.push_back(sample); }
    // smooth_last_pose_and_velocity2 on the pose window and the IMU window, updating
    // the biases and gravity_norm.
    std::pair<w::PoseT, Eigen::Vector3d> get_pose_velocity(bool estimate_bias, bool estimate_gravity);

    boost::circular_buffer<w::PoseT> pose_window;
    boost::circular_buffer<ImuData> imu_window;
    Eigen::Vector3d accel_bias = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
    double gravity_norm = 9.80665;
    // Takes +y to the gravity direction in the world frame (the map's estimate).
    Eigen::Matrix3d gravity_rotation = Eigen::Matrix3d::Identity();
    // Per frame, the squared disagreement (per axis, m²/s²) between the IMU's velocity carry and
    // the poses' beyond what the IMU's noise explains, over the pose window's span of frames.
    boost::circular_buffer<double> carry_history;
};

// Residual of the bias problem: the IMU integrated from (start_pose, start_velocity) to
// end_pose's time with the candidate biases, against (end_pose, end_velocity): position,
// rotation vector, velocity. False when no sample lies before start_pose's time. The referenced
// values must outlive the functor.
struct SBiasError {
    SBiasError(const w::PoseT& start_pose, const w::PoseT& end_pose, const Eigen::Vector3d& start_velocity,
               const Eigen::Vector3d& end_velocity, const double& gravity_magnitude,
               const boost::circular_buffer<ImuData>& imu_samples)
        : start_pose(&start_pose), end_pose(&end_pose), start_velocity(&start_velocity),
          end_velocity(&end_velocity), gravity_magnitude(&gravity_magnitude), imu_samples(&imu_samples) {}

    bool operator()(const Eigen::Vector3d& accel_bias, const Eigen::Vector3d& gyro_bias,
                    Eigen::Matrix<double, 9, 1>& residual) const;

    const w::PoseT* start_pose;
    const w::PoseT* end_pose;
    const Eigen::Vector3d* start_velocity;
    const Eigen::Vector3d* end_velocity;
    const double* gravity_magnitude;
    const boost::circular_buffer<ImuData>* imu_samples;
    // Takes +y to the gravity direction; none: gravity along +y.
    const Eigen::Matrix3d* gravity_rotation = nullptr;
};

// One Levenberg-Marquardt iteration (numeric derivatives, dense) from the given biases; returns
// (accelerometer bias, gyroscope bias). An iteration that does not lower the cost, or a solve that
// meets a non-finite cost, gives the given biases back.
std::pair<Eigen::Vector3d, Eigen::Vector3d> estimate_bias(const boost::circular_buffer<ImuData>& samples,
                                                          const w::PoseT& start_pose,
                                                          const Eigen::Vector3d& start_velocity,
                                                          const w::PoseT& end_pose,
                                                          const Eigen::Vector3d& end_velocity,
                                                          const Eigen::Vector3d& accel_bias,
                                                          const Eigen::Vector3d& gyro_bias, double gravity,
                                                          const Eigen::Matrix3d& gravity_rotation =
                                                              Eigen::Matrix3d::Identity());

// The positions' least-squares fit with a constant acceleration (m/s²); variance is that of each
// component of the fitted acceleration, from the fit's own residual (white position noise).
// Nothing with fewer than four poses, more than the smoother's window (SuperTruc::kPoseWindow)
// or without three distinct times.
struct PoseAcceleration {
    Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();
    double variance = 0.0;
};
std::optional<PoseAcceleration> fit_pose_acceleration(const boost::circular_buffer<w::PoseT>& poses);

// Per-axis variance (m²/s⁴) of the accelerometer's white noise over the samples timed in
// [from, to], from their second differences: a smooth motion, a turning body included, barely
// feeds them, while noise and vibration do. mean_period gets the mean sample interval. Nothing
// with fewer than three samples there.
std::optional<double> accel_noise_variance(const boost::circular_buffer<ImuData>& samples, double from, double to,
                                           double gravity, double& mean_period);

// The velocity change over the carry of duration T (seconds) from the window's middle to its newest
// pose when the IMU's integrated change (imu_variance per axis, m²/s²) is the noisier of the two
// carries: its weight is the ratio of the poses' variance (theirs times T²) to its own, and the
// poses' fitted acceleration times T takes the rest, so the two meet where the variances do.
// Nothing where the IMU's carry is at least as precise (or a variance is not finite): it stands.
std::optional<Eigen::Vector3d> fused_carry(const Eigen::Vector3d& imu_change, double imu_variance,
                                           const PoseAcceleration& poses, double T);

// Bias and gravity steps bounded per call (1e-4 per bias component, 1e-5 m/s²), then the window
// mean state carried by the IMU to the newest pose. With carry_history the velocity's carry is
// the fused one above, the IMU's variance its white noise (accel_noise_variance) integrated over
// T, the poses' the larger of the fit's and the mean excess disagreement kept in carry_history
// (this call's appended), so that an accelerometer that vibrates far beyond what the poses show
// does not turn into velocity. While the window shows the body at rest (every pose within 3 mm of
// the poses' mean, the IMU's change over the carry within its own noise of zero) the poses' share
// of the carry is zero acceleration rather than the fit's, which is then the vision's slow wander.
// Gravity is gravity_rotation·(0, gravity, 0). Until poses is full and samples hold more than its
// capacity:
// DEBUG "Buffer of poses " n " / " N and (identity pose at time −1, zero).
std::pair<w::PoseT, Eigen::Vector3d> smooth_last_pose_and_velocity2(const boost::circular_buffer<w::PoseT>& poses,
                                                                    const boost::circular_buffer<ImuData>& samples,
                                                                    Eigen::Vector3d& accel_bias,
                                                                    Eigen::Vector3d& gyro_bias, double& gravity,
                                                                    bool estimate_bias, bool estimate_gravity,
                                                                    boost::circular_buffer<double>* carry_history = nullptr,
                                                                    const Eigen::Matrix3d& gravity_rotation =
                                                                        Eigen::Matrix3d::Identity());

// Mean rotation of a range of poses: iterative mean on the rotation group, orthogonalised;
// identity for an empty range.
template <class It>
Eigen::Matrix3d rotation_mean_pose(It first, It last) {
    std::vector<Eigen::Matrix3d> rotations;
    for (It it = first; it != last; ++it) rotations.push_back(it->R);
    if (rotations.empty()) return Eigen::Matrix3d::Identity();
    return w::orthogonalize(w::rotation_mean(rotations.begin(), rotations.end()));
}

// Mean translation of a range of poses; zero for an empty range.
template <class It>
Eigen::Vector3d translation_mean_pose(It first, It last) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    std::size_t n = 0;
    for (It it = first; it != last; ++it, ++n) sum += it->t;
    return n == 0 ? sum : Eigen::Vector3d(sum / static_cast<double>(n));
}

// Mean of the poses index − width/2 … index + width/2 (clipped to the range), timed at
// poses[index]; std::out_of_range when index is outside the poses.
w::PoseT average_pose(const boost::circular_buffer<w::PoseT>& poses, int index, int width);
w::PoseT average_pose(const std::vector<w::PoseT>& poses, int index, int width);

// Rotation and translation means of all poses, timed at the middle pose (index size/2).
w::PoseT avg_all_pose(const std::vector<w::PoseT>& poses);
// Mean finite-difference velocity of consecutive pairs; a pair without a positive time step is
// left out, and with no pair kept the result is zero.
Eigen::Vector3d avg_all_velocity(const std::vector<w::PoseT>& poses);
// The same over the two pairs around it (it − 1, it) and (it, it + 1).
Eigen::Vector3d mean_velocity3(std::vector<w::PoseT>::const_iterator it);

// Mid time, mid translation and mean rotation of a and b.
w::PoseT mean_pose2(const w::PoseT& a, const w::PoseT& b);
