/*
 * Dead reckoning from wheel data in three forms: an arc from steering angle and wheel speeds, a
 * planar track from left and right speeds, and a pose moved by one velocity and yaw-rate sample.
 * The pose forms turn about y and take z as forward.
 */
#include "slam/preintegration/wheel_odometry.h"

#include "slam/core/rotation.h"

#include <boost/format.hpp>

#include <cmath>
#include <iostream>

namespace {

constexpr double kWheelbase = 2.837;  // m

}  // namespace

w::PoseT Odometry::evolve(const w::PoseT& pose) const {
    // Positive wheel readings give a negative d, so they move the pose towards −z.
    double d = -(wheel[0] + wheel[1]) / 2.0 * (time - pose.time);
    double theta = 0.0;
    // Near zero steer the radius grows without bound, 28370 m at 1e-4, so smaller angles count as
    // straight.
    if (std::abs(steer) > 1e-4) {
        const double rho = kWheelbase / std::tan(steer);
        theta = d / rho;
        // Turns arc length into chord length: steer 0.1 and d = 1 give ρ ≈ 28.27, θ ≈ 0.0354 and a
        // chord of about 0.99995. The chord points along half the turn, hence θ/2 below.
        d = 2.0 * rho * std::sin(theta / 2.0);
    }
    w::PoseT out;
    out.R = pose.R * w::roty(-theta);
    out.t = pose.t + pose.R * Eigen::Vector3d(-d * std::sin(theta / 2.0), 0.0, d * std::cos(theta / 2.0));
    out.time = time;
    return out;
}

w::PoseT Odometry::evolve(const w::PoseT& pose, bool forward) const {
    if (forward) return evolve(pose);
    Odometry backwards = *this;
    backwards.wheel[0] = -wheel[0];
    backwards.wheel[1] = -wheel[1];
    return backwards.evolve(pose);
}

std::ostream& operator<<(std::ostream& os, const Odometry& o) {
    return os << boost::format("[Time : %1% ][ Steer : %2% ][ Wheel : %3%,%4% ][ Control : %5%,%6% ][ Speed : %7% ]") %
                     o.time % o.steer % o.wheel[0] % o.wheel[1] % o.control[0] % o.control[1] % o.speed;
}

Odometer::Odometer(double track_, double posX_, double posY_, double heading_)
    : track(track_), posX(posX_), posY(posY_), heading(heading_) {}

void Odometer::update(double left, double right, double dt) {
    // The position moves along the heading from before this update.
    const double e = (left + right) / 2.0 * dt;
    posX += std::cos(heading) * e;
    posY += std::sin(heading) * e;
    // Dividing by a zero or non-finite track would make this and every later position NaN.
    if (track != 0.0 && std::isfinite(track)) heading += (right - left) / track * dt;
}

std::ostream& operator<<(std::ostream& os, const OdoData& o) {
    return os << Eigen::Map<const Eigen::RowVector2d>(o.velocity.data()) << "; " << o.yaw_rate << "; " << o.time
              << " ; " << o.further;
}

w::PoseT planar_odo_update(const w::PoseT& pose, const fq::Transform_<double>& extrinsic, const OdoData& sample) {
    const double dt = sample.time - pose.time;
    const fq::Transform_<double> delta(w::roty(-dt * sample.yaw_rate),
                                       Eigen::Vector3d(-dt * sample.velocity[1], 0.0, dt * sample.velocity[0]));
    const w::PoseT seen(w::to_coordinate_system_of(extrinsic, (extrinsic * pose) * delta), sample.time);
    std::cout << seen << std::endl;
    // The returned pose depends on pose and delta alone; the extrinsic enters just the first
    // printed one.
    const w::PoseT out(w::from_coordinate_system_of(pose, delta), sample.time);
    std::cout << out << std::endl;
    return out;
}
