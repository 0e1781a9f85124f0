/*
 * Fuses SLAM poses and IMU samples through a Kalman filter that is driven by the poses: an IMU
 * sample is only stored, while each accepted pose averages both raw rings around its time and
 * feeds the averages to the filter as one measurement. The filter's prediction goes into the
 * smoothed pose ring, which pose_at interpolates; for later times pose_at asks the filter
 * directly. The averaging and interpolation helpers need time-ordered rings.
 */
#include "slam/filters/smoothers/slam_imu_kalman_filter.h"

#include "slam/core/rotation_stats.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

// Serves both to scale readings from g to m/s² and as the gravity taken off, so the two cancel for
// a body at rest.
constexpr double kG = 9.81;

// [first, last): the entries with key in [lo, hi) and the first entry at or after hi.
template <typename It, typename Key>
std::pair<It, It> window(It first, It last, double lo, double hi, Key key) {
    const It a = std::partition_point(first, last, [&](const auto& x) { return key(x) < lo; });
    It b = std::partition_point(a, last, [&](const auto& x) { return key(x) < hi; });
    // The extra entry lets a sparse stream reach the 3 entries that the averages need.
    if (b != last) ++b;
    return {a, b};
}

double entryTime(const SlamImuKalmanFilter::ImuEntry& e) { return e.first; }
double poseTime(const w::PoseT& p) { return p.time; }

}  // namespace

SlamImuKalmanFilter::SlamImuKalmanFilter(std::size_t imu_capacity, std::size_t pose_capacity, double delay_s,
                                         double filter_dt)
    : imu_filter(filter_dt),
      imu_buffer(imu_capacity),
      smoothed_imu_buffer(imu_capacity),
      pose_buffer(pose_capacity),
      smoothed_pose_buffer(pose_capacity),
      delay(delay_s) {}

void SlamImuKalmanFilter::add_imu_data(const ImuData& s) {
    if (!imu_buffer.empty()) {
        if (imu_buffer.back().first > s.time) return;
        if ((imu_buffer.back().second.head<3>() - s.gyro).norm() < 1e-30) return;
    }
    Eigen::Matrix<double, 6, 1> v;
    if (pose_buffer.empty()) {
        // Without a pose there is no attitude to turn the reading with, so it stays in body axes
        // with gravity still in it.
        v << s.gyro, kG * s.accel;
    } else {
        // The newest pose turns the specific force into the world, where gravity (0, 9.81, 0) is
        // taken off; the rate stays in the body, where the orientation filter reads it.
        v << s.gyro, kG * (pose_buffer.back().R * s.accel) + Eigen::Vector3d(0, kG, 0);
    }
    imu_buffer.push_back({s.time, v});
}

void SlamImuKalmanFilter::add_slam_data(const w::PoseT& p) {
    if (!pose_buffer.empty() && pose_buffer.back().time > p.time) return;
    pose_buffer.push_back(p);
    update(p.time);
}

// Averages values and times alike over 2·width on either side of t, so mean_time is the centre of
// the samples actually found, not t. With fewer than 3 it returns false, with mean zero and
// mean_time untouched.
bool SlamImuKalmanFilter::smooth_imu(const double& t, Eigen::Matrix<double, 6, 1>& mean, double& mean_time,
                                     const double& width) {
    mean.setZero();
    const auto [first, last] = window(imu_buffer.begin(), imu_buffer.end(), t - 2 * width, t + 2 * width, entryTime);
    Eigen::Matrix<double, 6, 1> sum = Eigen::Matrix<double, 6, 1>::Zero();
    double time_sum = 0;
    int n = 0;
    for (auto it = first; it != last; ++it, ++n) {
        sum += it->second;
        time_sum += it->first;
    }
    if (n < 3) return false;
    mean = sum / n;
    mean_time = time_sum / n;
    return true;
}

bool SlamImuKalmanFilter::smooth_slam_pose(const double& t, w::PoseT& mean, const double& width) {
    mean = w::PoseT();
    // Reaches back only. The window's upper bound is exclusive, so the added 0.001 s keeps a pose
    // at exactly t inside.
    const auto [first, last] = window(pose_buffer.begin(), pose_buffer.end(), t - 2 * width, t + 0.001, poseTime);
    std::vector<Eigen::Matrix3d> rotations;
    Eigen::Vector3d t_sum = Eigen::Vector3d::Zero();
    double time_sum = 0;
    for (auto it = first; it != last; ++it) {
        rotations.push_back(it->R);
        t_sum += it->t;
        time_sum += it->time;
    }
    if (rotations.size() < 3) return false;
    const double n = static_cast<double>(rotations.size());
    mean.R = w::rotation_mean(rotations.begin(), rotations.end());
    mean.t = t_sum / n;
    mean.time = time_sum / n;
    return true;
}

// Runs one filter step at time t and appends the predicted pose. It returns false, leaving the
// filter untouched, when either average has too few entries. A time before the newest smoothed
// pose is reported, but the step still runs.
bool SlamImuKalmanFilter::update(const double& t) {
    if (!smoothed_pose_buffer.empty() && t < smoothed_pose_buffer.back().time) {
        std::cerr << "data unordered: " << t << " " << smoothed_pose_buffer.back().time << std::endl;
    }
    Eigen::Matrix<double, 6, 1> m6;
    double tm = 0;
    if (!smooth_imu(t, m6, tm, delay)) return false;
    w::PoseT P;
    if (!smooth_slam_pose(t, P, delay)) return false;

    fq::kalman::Measurement m;
    m.time = t;
    m.orientation = Eigen::Quaterniond(P.R).normalized();
    m.position = P.t;
    m.acceleration = m6.tail<3>();
    m.angularVelocity = m6.head<3>();
    // The first complete measurement only sets the filter's state; later ones correct it.
    if (needs_init) {
        imu_filter.init(m);
        needs_init = false;
    } else {
        imu_filter.update(m);
    }
    w::PoseT filtered;
    Eigen::Quaterniond q;
    // The pose average covers 2·delay back from t, so for evenly spaced poses it lags by about
    // delay. Predicting to t + delay makes up for this, and the result is stored as the pose at t.
    imu_filter.predictor(t + delay, filtered.t.x(), filtered.t.y(), filtered.t.z(), q);
    filtered.R = q.normalized().toRotationMatrix();
    filtered.time = t;
    smoothed_pose_buffer.push_back(filtered);
    return true;
}

w::PoseT SlamImuKalmanFilter::pose_at(const double& t) {
    w::PoseT result;
    if (smoothed_pose_buffer.empty()) return result;
    result.time = t;
    if (t > smoothed_pose_buffer.back().time) {
        Eigen::Quaterniond q;
        // Uses the same offset as update, so that predicted poses follow on from the stored ones.
        imu_filter.predictor(t + delay, result.t.x(), result.t.y(), result.t.z(), q);
        result.R = q.normalized().toRotationMatrix();
        return result;
    }
    if (t < smoothed_pose_buffer.front().time) return result;
    return interpolate(smoothed_pose_buffer, t, "INVALID_TIMESTAMP_SERIES{}");
}

// Finds the first pose at or after t and blends it with the one before. Throws error if the ring
// is empty or t is after its last pose.
w::PoseT SlamImuKalmanFilter::interpolate(const PoseBuffer& poses, double t, const char* error) {
    w::PoseT result;
    result.time = t;
    auto q = poses.begin();
    while (q != poses.end() && q->time < t) ++q;
    if (q == poses.end()) throw std::runtime_error(error);
    if (q == poses.begin()) {
        // The cast copies the rotation and translation only, so result.time stays t.
        result = static_cast<const fq::Transform_<double>&>(*q);
        return result;
    }
    const auto p = std::prev(q);
    // p is earlier than t and q is not, so the divisor is positive. Poses at 1.0 and 1.1 with t =
    // 1.025 give alpha 0.25.
    const double alpha = (t - p->time) / (q->time - p->time);
    result.t = p->t + alpha * (q->t - p->t);
    result.R = w::rotation_linear_interpolation(p->R, q->R, alpha);
    return result;
}

// Replaces each sample by the mean of its window; one with fewer than 3 neighbours, itself
// included, is left out, so out may be shorter than in. in must be ordered by time and be a
// different object from out, which is cleared first. The result is true even when out ends up
// empty.
bool smooth_imu_(const ImuSampleList& in, ImuSampleList& out, double width) {
    out.clear();
    const auto key = [](const ImuData& s) { return s.time; };
    for (const ImuData& s : in) {
        const auto [first, last] = window(in.begin(), in.end(), s.time - 2 * width, s.time + 2 * width, key);
        const auto n = std::distance(first, last);
        if (n < 3) continue;
        ImuData mean;
        mean.time = 0;
        for (auto it = first; it != last; ++it) {
            mean.gyro += it->gyro;
            mean.accel += it->accel;
            mean.time += it->time;
        }
        mean.gyro /= static_cast<double>(n);
        mean.accel /= static_cast<double>(n);
        mean.time /= static_cast<double>(n);
        out.push_back(mean);
    }
    return true;
}
