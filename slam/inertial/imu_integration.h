// IMU samples and vectors in time (interpolation, accelerometer mean, finite-difference velocity),
// free integration of a run of samples from a pose, and the planar robot step. Stateless: any
// thread may call them. Accelerometers are in units of g and are scaled by the gravity magnitude
// where they enter an integration; gravity acts along the world's +y axis.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/input/input_records.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include "slam/core/rotation.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// A default sample at time whose vectors are a + (b − a)·(time − ta)/(tb − ta), extrapolating
// outside [ta, tb]; with ta = tb, a's vectors.
ImuData interpolate(const ImuData& a, const ImuData& b, double time);
// A copy of a before ta, of b after tb, otherwise interpolate(a, b, time).
ImuData imu_interpolation(const ImuData& a, const ImuData& b, double time);

// (b − a)/(tb − ta)·(t − ta) + a.
Eigen::Vector3d linear_interpolation(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const double& ta,
                                     const double& tb, const double& t);
// a + (b − a)·u.
Eigen::Vector3d translation_linear_interpolation(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double u);

// The pose i places from the newest (0 = newest); std::out_of_range beyond the oldest.
w::PoseT& rback(boost::circular_buffer<w::PoseT>& poses, std::size_t i);

// Mean accelerometer vector; zero for no sample.
Eigen::Vector3d calculate_accel_avg(const boost::circular_buffer<ImuData>& samples);

// Mean of the finite-difference velocities p0→p1 and p1→p2.
Eigen::Vector3d get_velocity(const w::PoseT& p0, const w::PoseT& p1, const w::PoseT& p2);

// One planar robot step: rotation by the gyroscope over dt, translation by the odometry velocity
// (second, 0, first component) through the extrinsic, the height (y) kept, time + dt.
void robot_pose_update(w::PoseT& pose, const Eigen::Vector3d& gyro, const OdoData& odo,
                       const fq::Transform_<double>& extrinsic, double dt);

// Carries (start, velocity) from start.time to end_time through the time-ordered samples, with
// zero-order hold (each interval uses its starting sample; the first starts at the sample
// interpolated at start.time), bias-corrected vectors and the gravity gravity_rotation·(0, g, 0).
// Without a sample before and two from start.time on: ERROR "-Missing IMU, cannot integrate
// pose" and (identity pose at time −1, zero velocity).
std::pair<w::PoseT, Eigen::Vector3d> integrate_pose(const boost::circular_buffer<ImuData>& samples,
                                                    const w::PoseT& start, const Eigen::Vector3d& velocity,
                                                    double end_time, const Eigen::Vector3d& accel_bias,
                                                    const Eigen::Vector3d& gyro_bias, double gravity,
                                                    const Eigen::Matrix3d& gravity_rotation);
std::pair<w::PoseT, Eigen::Vector3d> integrate_pose(const std::vector<ImuData>& samples, const w::PoseT& start,
                                                    const Eigen::Vector3d& velocity, double end_time,
                                                    const Eigen::Vector3d& accel_bias,
                                                    const Eigen::Vector3d& gyro_bias, double gravity,
                                                    const Eigen::Matrix3d& gravity_rotation);

namespace imu_detail {

// Zero-order-hold steps from the sample c through next, next + 1, … up to end_time (the last step
// cut there), with a = (accel − accel_bias)·gravity and the world gravity G. False when the samples
// end before end_time; (P, v) then hold the state reached.
template <class It>
bool integrate_steps(ImuData c, It next, It end, double end_time, const Eigen::Vector3d& accel_bias,
                     const Eigen::Vector3d& gyro_bias, double gravity, const Eigen::Vector3d& G, w::PoseT& P,
                     Eigen::Vector3d& v) {
    for (;; ++next) {
        if (next == end) return false;
        const ImuData& n = *next;
        const double dt = std::min(n.time, end_time) - c.time;
        const Eigen::Vector3d Ra = P.R * ((c.accel - accel_bias) * gravity);
        P.t += v * dt + 0.5 * G * dt * dt + 0.5 * Ra * dt * dt;
        v += G * dt + Ra * dt;
        w::apply_rotation(P.R, (c.gyro - gyro_bias) * dt);
        c = n;
        if (!(end_time > n.time)) return true;
    }
}

// The first sample whose time is not below t, in time-ordered samples.
template <class Samples>
auto first_not_before(const Samples& samples, double t) {
    return std::lower_bound(samples.begin(), samples.end(), t,
                            [](const ImuData& s, double time) { return s.time < time; });
}

}  // namespace imu_detail

// The integration behind both integrate_pose overloads.
template <class Samples>
std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(const Samples& samples, const w::PoseT& start,
                                                     const Eigen::Vector3d& velocity, double end_time,
                                                     const Eigen::Vector3d& accel_bias,
                                                     const Eigen::Vector3d& gyro_bias, double gravity,
                                                     const Eigen::Matrix3d& gravity_rotation);
extern template std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(
    const boost::circular_buffer<ImuData>&, const w::PoseT&, const Eigen::Vector3d&, double, const Eigen::Vector3d&,
    const Eigen::Vector3d&, double, const Eigen::Matrix3d&);
extern template std::pair<w::PoseT, Eigen::Vector3d> integrate_pose_(const std::vector<ImuData>&, const w::PoseT&,
                                                                     const Eigen::Vector3d&, double,
                                                                     const Eigen::Vector3d&, const Eigen::Vector3d&,
                                                                     double, const Eigen::Matrix3d&);
