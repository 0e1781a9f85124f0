/*
 * Carries a pose and velocity through a run of IMU samples, and supplies the interpolation,
 * averaging and velocity helpers around that. Both integrate_pose overloads forward to one
 * template, which finds the start by binary search, so samples must be in time order, and leaves
 * the stepping to integrate_steps. The planar robot step is independent of this path and uses
 * odometry instead of the accelerometer.
 */
#include "slam/inertial/imu_integration.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"

#include <algorithm>

ImuData interpolate(const ImuData& a, const ImuData& b, double time) {
    ImuData out;
    out.time = time;
    if (b.time == a.time) {
        out.gyro = a.gyro;
        out.accel = a.accel;
        return out;
    }
    // k is the fraction of the interval passed: times 1.0 and 1.2 with a request at 1.05 give
    // 0.25. The branch above keeps the divisor from being zero.
    const double k = (time - a.time) / (b.time - a.time);
    out.gyro = (b.gyro - a.gyro) * k + a.gyro;
    out.accel = (b.accel - a.accel) * k + a.accel;
    return out;
}

ImuData imu_interpolation(const ImuData& a, const ImuData& b, double time) {
    // The copy keeps its own time stamp, so outside the interval the result's time differs from
    // the one asked for.
    if (time < a.time) return a;
    if (time > b.time) return b;
    return interpolate(a, b, time);
}

Eigen::Vector3d linear_interpolation(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const double& ta,
                                     const double& tb, const double& t) {
    // Unlike interpolate, there is no branch for equal times: ta and tb must differ.
    return (b - a) / (tb - ta) * (t - ta) + a;
}

Eigen::Vector3d translation_linear_interpolation(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double u) {
    return a + (b - a) * u;
}

w::PoseT& rback(boost::circular_buffer<w::PoseT>& poses, std::size_t i) {
    // Checked first because the unsigned index below would wrap. With five poses, i = 0 gives
    // index 4, i = 4 gives index 0 and i = 5 throws.
    if (i >= poses.size()) return poses.at(poses.size());  // throws std::out_of_range
    return poses[poses.size() - 1 - i];
}

Eigen::Vector3d calculate_accel_avg(const boost::circular_buffer<ImuData>& samples) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    if (samples.empty()) return sum;
    for (const ImuData& s : samples) sum += s.accel;
    return sum / static_cast<double>(samples.size());
}

Eigen::Vector3d get_velocity(const w::PoseT& p0, const w::PoseT& p1, const w::PoseT& p2) {
    // Both intervals weigh the same whatever their length: 1 m in 0.1 s, then 1 m in 0.2 s, gives
    // (10 + 5) / 2 = 7.5 m/s, not the overall 6.7. Neither interval may be zero.
    return ((p2.t - p1.t) / (p2.time - p1.time) + (p1.t - p0.t) / (p1.time - p0.time)) / 2.0;
}

void robot_pose_update(w::PoseT& pose, const Eigen::Vector3d& gyro, const OdoData& odo,
                       const fq::Transform_<double>& extrinsic, double dt) {
    // Saved before the turn, because the translation needs both the old and the new rotation.
    const Eigen::Matrix3d R0 = pose.R;
    const Eigen::Vector3d t0 = pose.t;
    w::apply_rotation(pose.R, gyro * dt);
    const Eigen::Vector3d v(odo.velocity[1], 0.0, odo.velocity[0]);
    // Makes the point at extrinsic.t in the body move by exactly dt·R0·extrinsic.R·v before the
    // height is restored. With zero velocity and a turn, that point stays put horizontally and the
    // body origin swings around it.
    pose.t = t0 + R0 * extrinsic.t - pose.R * extrinsic.t + dt * (R0 * extrinsic.R) * v;
    pose.t.y() = t0.y();
    pose.time += dt;
}

template <class Samples>
std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(const Samples& samples, const w::PoseT& start,
                                                     const Eigen::Vector3d& velocity, double end_time,
                                                     const Eigen::Vector3d& accel_bias,
                                                     const Eigen::Vector3d& gyro_bias, double gravity,
                                                     const Eigen::Matrix3d& gravity_rotation) {
    const auto L = imu_detail::first_not_before(samples, start.time);
    // The end test must come first, as std::next may not be applied to end. For samples at 0.00,
    // 0.01, 0.02 and 0.03, a start of 0.005 works; 0.00 fails for want of an earlier sample, and
    // 0.025 for want of a second later one.
    if (L == samples.end() || L == samples.begin() || std::next(L) == samples.end()) {
        FQ_LOG(fq::log::ERROR) << "-Missing IMU, cannot integrate pose";
        return {w::PoseT(), Eigen::Vector3d::Zero()};
    }
    w::PoseT P = start;
    Eigen::Vector3d v = velocity;
    const Eigen::Vector3d G = gravity_rotation * Eigen::Vector3d(0.0, gravity, 0.0);
    if (!imu_detail::integrate_steps(interpolate(*std::prev(L), *L, start.time), L, samples.end(), end_time,
                                     accel_bias, gyro_bias, gravity, G, P, v))
        FQ_LOG(fq::log::DEV) << " Should not reach enf of imu datas in integrate_pose " << "true";
    // integrate_steps moves rotation, translation and velocity but leaves the pose's time alone,
    // so it is set here.
    P.time = end_time;
    return {P, v};
}

// The header declares these two instantiations extern, so they must be emitted here for its users
// to link; another container type would need its own.
template std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(const boost::circular_buffer<ImuData>&,
                                                              const w::PoseT&, const Eigen::Vector3d&, double,
                                                              const Eigen::Vector3d&, const Eigen::Vector3d&,
                                                              double, const Eigen::Matrix3d&);
template std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(const std::vector<ImuData>&, const w::PoseT&,
                                                              const Eigen::Vector3d&, double, const Eigen::Vector3d&,
                                                              const Eigen::Vector3d&, double,
                                                              const Eigen::Matrix3d&);

std::pair<w::PoseT, Eigen::Vector3d> integrate_pose(const boost::circular_buffer<ImuData>& samples,
                                                    const w::PoseT& start, const Eigen::Vector3d& velocity,
                                                    double end_time, const Eigen::Vector3d& accel_bias,
                                                    const Eigen::Vector3d& gyro_bias, double gravity,
                                                    const Eigen::Matrix3d& gravity_rotation) {
    return integrate_pose_(samples, start, velocity, end_time, accel_bias, gyro_bias, gravity, gravity_rotation);
}

std::pair<w::PoseT, Eigen::Vector3d> integrate_pose(const std::vector<ImuData>& samples, const w::PoseT& start,
                                                    const Eigen::Vector3d& velocity, double end_time,
                                                    const Eigen::Vector3d& accel_bias,
                                                    const Eigen::Vector3d& gyro_bias, double gravity,
                                                    const Eigen::Matrix3d& gravity_rotation) {
    return integrate_pose_(samples, start, velocity, end_time, accel_bias, gyro_bias, gravity, gravity_rotation);
}
