// A hand controller circling in front of a moving headset, for the moving-controller runs: both
// exact poses and the controller's exact IMU readings, by the IMU trajectory's formulas
// (ω = vee(RᵀṘ), f = Rᵀ(p̈ − g)/|g|, world y down). Header only.
#pragma once

#include "slam/core/transform.h"
#include "tests/support/imu_trajectory.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace wq::test {

// The headset sways along all three axes (a few cm) and yaws by ±0.2 rad: R_h = roty(a(t)). In
// headset coordinates the controller runs round a circle in the x-y plane at `distance` along z,
// at `rate` rad/s from `phase`, and turns about the headset's z axis at the same rate:
// R_rel = rotz(rate·t)·start. Poses map body to world.
struct CirclingController {
    double radius = 0.15;        // metres (a 0.3 m circle)
    double distance = 0.5;       // metres, centre of the circle ahead of the headset
    double rate = M_PI / 2;      // rad/s (90°/s), round the circle and about the controller's own turn
    double phase = 0;            // radians, position on the circle at t = 0
    Eigen::Matrix3d start = Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitX()).toRotationMatrix();

    static Eigen::Vector3d headsetPosition(double t) {
        return {0.08 * std::sin(0.9 * t), 0.04 * std::sin(1.3 * t), 0.05 * std::sin(0.6 * t)};
    }
    static Eigen::Vector3d headsetAcceleration(double t) {
        return {-0.08 * 0.81 * std::sin(0.9 * t), -0.04 * 1.69 * std::sin(1.3 * t), -0.05 * 0.36 * std::sin(0.6 * t)};
    }
    // Yaw a(t) and its two derivatives.
    static double yaw(double t) { return 0.2 * std::sin(0.8 * t); }
    static double yawRate(double t) { return 0.16 * std::cos(0.8 * t); }
    static double yawAcceleration(double t) { return -0.128 * std::sin(0.8 * t); }

    static fq::Transform_<double> headset(double t) {
        return {Eigen::AngleAxisd(yaw(t), Eigen::Vector3d::UnitY()).toRotationMatrix(), headsetPosition(t)};
    }

    // Controller in headset coordinates.
    fq::Transform_<double> relative(double t) const {
        const double phi = phase + rate * t;
        return {Eigen::AngleAxisd(rate * t, Eigen::Vector3d::UnitZ()).toRotationMatrix() * start,
                Eigen::Vector3d(radius * std::cos(phi), radius * std::sin(phi), distance)};
    }
    fq::Transform_<double> pose(double t) const { return headset(t) * relative(t); }

    // Body-frame rate: R_relᵀ·(e_y·ȧ + e_z·rate), the headset's yaw and the controller's own turn.
    Eigen::Vector3d gyro(double t) const {
        return relative(t).R.transpose() * Eigen::Vector3d(0, yawRate(t), rate);
    }
    // p = h + R_h·r: p̈ = ḧ + R_h·([e_y]×²·ȧ² + [e_y]×·ä)·r + 2·R_h·[e_y]×·ȧ·ṙ + R_h·r̈.
    Eigen::Vector3d specificForce(double t) const {
        const double phi = phase + rate * t;
        const Eigen::Vector3d r = relative(t).t;
        const Eigen::Vector3d dr = radius * rate * Eigen::Vector3d(-std::sin(phi), std::cos(phi), 0);
        const Eigen::Vector3d ddr = -radius * rate * rate * Eigen::Vector3d(std::cos(phi), std::sin(phi), 0);
        Eigen::Matrix3d Y;
        Y << 0, 0, 1, 0, 0, 0, -1, 0, 0;  // [e_y]×
        const double da = yawRate(t), dda = yawAcceleration(t);
        const Eigen::Matrix3d Rh = headset(t).R;
        const Eigen::Vector3d acc =
            headsetAcceleration(t) + Rh * ((Y * Y * da * da + Y * dda) * r + 2 * da * Y * dr + ddr);
        return pose(t).R.transpose() * (acc - ImuTrajectory::gravity()) / ImuTrajectory::gravity().norm();
    }

    // Sample k at k/rate_hz for every k with t0 ≤ k/rate_hz ≤ t1, so that sample times repeat
    // exactly between calls.
    std::vector<ImuSample> samples(double t0, double t1, double rate_hz) const {
        std::vector<ImuSample> out;
        for (long k = long(std::ceil(t0 * rate_hz - 1e-9)); double(k) / rate_hz <= t1 + 1e-12; ++k) {
            const double t = double(k) / rate_hz;
            out.push_back({t, gyro(t), specificForce(t)});
        }
        return out;
    }
};

}  // namespace wq::test
