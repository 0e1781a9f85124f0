// Synthetic ground robot for the robot filter tests: a unicycle at constant speed along its body z
// axis with piecewise-constant yaw rates, its exact pose and its exact IMU readings, by the same
// formulas as the IMU trajectory (ω = vee(RᵀṘ), f = Rᵀ(p̈ − g)/|g|, world y down).
#pragma once

#include "tests/support/imu_trajectory.h"

#include <Eigen/Core>

#include <utility>
#include <vector>

namespace wq::test {

class UnicycleTrajectory {
public:
    // Segments of (duration s, yaw rate rad/s) one after the other from t = 0; after the last one
    // the robot keeps its last yaw rate. R(t) = roty(ψ(t)), so the forward axis is (sin ψ, 0, cos ψ).
    UnicycleTrajectory(double speed, std::vector<std::pair<double, double>> segments);

    double heading(double t) const;
    double yaw_rate(double t) const;
    Eigen::Matrix3d rotation(double t) const;
    Eigen::Vector3d position(double t) const;
    Eigen::Vector3d velocity(double t) const;
    Eigen::Vector3d gyro(double t) const;
    Eigen::Vector3d specific_force(double t) const;

    // Sample k at t0 + k/rate up to t1 included.
    std::vector<ImuSample> samples(double t0, double t1, double rate) const;

private:
    struct Segment {
        double start, rate, heading;  // heading at start
        Eigen::Vector3d position;     // at start
    };
    const Segment& segment(double t) const;

    double speed_;
    std::vector<Segment> segments_;
};

}  // namespace wq::test
