// The gyroscope bias of SimpleImuSmoother: the smoothed gyroscope rate at the midpoint of each pair
// of consecutive smoothed SLAM poses against the rate the pair's rotation implies.
#include "slam/core/rotation.h"
#include "slam/filters/legacy/time_ordered_buffers.h"
#include "slam/filters/smoothers/find_bracketing.h"
#include "slam/filters/smoothers/simple_imu_smoother.h"
#include "slam/impl/log/csv_log.h"

#include <iostream>
#include <iterator>

Eigen::Matrix<double, 3, 1> SimpleImuSmoother::gyro_bias_estimation_at(double t) {
    return gyro_bias_estimation_at(t, smoothed_imu_buffer, smoothed_pose_buffer);
}

// Narrows the two streams to their common time span in three steps, then averages the rate
// differences of the pose pairs that pass the gate. Each search needs its buffer ordered by time.
Eigen::Matrix<double, 3, 1> SimpleImuSmoother::gyro_bias_estimation_at(double t, const ImuBuffer& imu,
                                                                       const PoseBuffer& poses) {
    const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
    if (imu.empty() || poses.empty()) return zero;
    const LessThan<w::PoseT, double> poseTime([](const w::PoseT& p) { return p.time; });
    const LessThan<ImuEntry, double> imuTime([](const ImuEntry& e) { return e.first; });

    auto [p0, p1] = find_range(poses.begin(), poses.end(), t - 10, t + 10, poseTime);
    if (p0 == p1) return zero;
    // The poses found near t set the span in which IMU entries are looked for; the IMU entries
    // found then set the span for the poses, so that the pairs lie where there are rates to
    // compare with.
    double lo = p0->time;
    double hi = p1 != poses.end() ? p1->time : t + 10;

    const auto [i0, i1] = find_range(imu.begin(), imu.end(), lo, hi, imuTime);
    if (i0 == i1) return zero;
    lo = i0->first;
    if (i1 != imu.end()) hi = i1->first;

    std::tie(p0, p1) = find_range(poses.begin(), poses.end(), lo, hi, poseTime);
    if (p0 == p1) return zero;
    std::cout << "bias range: " << p0->time << " " << (p1 != poses.end() ? std::prev(p1)->time : -1.0) << std::endl;

    Eigen::Vector3d sum = zero;
    int n = 0;
    for (auto prev = p0, cur = std::next(p0); cur != p1; prev = cur, ++cur) {
        const double dt = cur->time - prev->time;
        // The transposed product is the turn from prev to cur seen in prev's body axes, so the
        // rate is in the body frame like the gyroscope's.
        const Eigen::Vector3d w_slam = w::decompose_skew(w::rotation_log(prev->R.transpose() * cur->R)) / dt;
        const double tm = prev->time + dt / 2;
        std::pair<ImuBuffer::const_iterator, ImuBuffer::const_iterator> ab;
        // A midpoint without an IMU entry on both sides is skipped. On success a.first < b.first
        // holds, so the division below has a positive divisor.
        if (!find_bracketing(i0, i1, tm, ab, imuTime)) continue;
        const ImuEntry& a = *ab.first;
        const ImuEntry& b = *ab.second;
        // With entries at 1.00 and 1.01 and a midpoint of 1.004, beta is 0.4 and the entries weigh
        // 0.6 and 0.4.
        const double beta = (tm - a.first) / (b.first - a.first);
        const Eigen::Vector3d w_gyro = (1 - beta) * a.second.head<3>() + beta * b.second.head<3>();
        // Logged before the gate, so the two files also hold the pairs that the mean leaves out.
        fq::log::csv_append("gyro_w.csv", tm, w_gyro);
        fq::log::csv_append("slam_w.csv", tm, w_slam);
        // The gate also bounds the answer: a mean of differences shorter than 0.1 rad/s is itself
        // shorter than 0.1 rad/s.
        if ((w_gyro - w_slam).norm() < 0.1) {
            sum += w_gyro - w_slam;
            ++n;
        }
    }
    return sum / n;
}
