// The dead-reckoning reference of the smoother tests and benchmark: classical RK4 on (q, p, v) with
// the rates and specific forces interpolated linearly between consecutive samples.
#pragma once

#include "slam/core/imu_data.h"

#include <Eigen/Geometry>

#include <cstddef>
#include <vector>

namespace wq::test::smoothers {

struct Rk4State {
    Eigen::Quaterniond q;  // body to world
    Eigen::Vector3d p, v;  // world, m and m/s
};

// From samples[from] to samples[to]; g the world's gravity, whose norm scales the readings in g.
template <typename Samples>
Rk4State rk4(Rk4State x, const Samples& s, std::size_t from, std::size_t to, const Eigen::Vector3d& g) {
    using Eigen::Vector3d;
    using Eigen::Vector4d;
    const double gn = g.norm();
    const auto deriv = [&](const Rk4State& y, const Vector3d& w, const Vector3d& a, Vector4d& dq, Vector3d& dp,
                           Vector3d& dv) {
        dq = 0.5 * (y.q * Eigen::Quaterniond(0, w.x(), w.y(), w.z())).coeffs();
        dp = y.v;
        dv = g + y.q.normalized().toRotationMatrix() * (gn * a);
    };
    const auto add = [](const Rk4State& y, double h, const Vector4d& dq, const Vector3d& dp, const Vector3d& dv) {
        Rk4State out = y;
        out.q.coeffs() += h * dq;
        out.p += h * dp;
        out.v += h * dv;
        return out;
    };
    for (std::size_t k = from; k < to; ++k) {
        const double h = s[k + 1].time - s[k].time;
        const Vector3d w0 = s[k].gyro, w1 = s[k + 1].gyro, a0 = s[k].accel, a1 = s[k + 1].accel;
        const Vector3d wm = 0.5 * (w0 + w1), am = 0.5 * (a0 + a1);
        Vector4d q1, q2, q3, q4;
        Vector3d p1, p2, p3, p4, v1, v2, v3, v4;
        deriv(x, w0, a0, q1, p1, v1);
        deriv(add(x, h / 2, q1, p1, v1), wm, am, q2, p2, v2);
        deriv(add(x, h / 2, q2, p2, v2), wm, am, q3, p3, v3);
        deriv(add(x, h, q3, p3, v3), w1, a1, q4, p4, v4);
        x.q.coeffs() += h / 6 * (q1 + 2 * q2 + 2 * q3 + q4);
        x.q.normalize();
        x.p += h / 6 * (p1 + 2 * p2 + 2 * p3 + p4);
        x.v += h / 6 * (v1 + 2 * v2 + 2 * v3 + v4);
    }
    return x;
}

}  // namespace wq::test::smoothers
