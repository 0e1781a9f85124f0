/*
 * Predicts the accelerometer and gyroscope readings at the middle of three timed poses by finite
 * differences, and turns their distance from a sample into a shaped, scaled residual. The formulas
 * live in the types with a fixed middle pose; the two-block types build one of those around the B
 * they are given and delegate, so both forms stay identical. Interval lengths are not checked
 * here, so the caller must keep the times distinct.
 */
#include "slam/localisation/inertial_residuals.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/couleur.h"

#include <cmath>
#include <iostream>
#include <sstream>

// The times are subtracted before narrowing: near 1e9 s, neighbouring floats are 64 s apart and a
// frame interval would vanish.
Eigen::Vector3f fqworld_velocity(const Eigen::Vector3f& p0, const Eigen::Vector3f& p1, double t0, double t1) {
    return (p1 - p0) / static_cast<float>(t1 - t0);
}

// Positions 0, 2, 5 at times 0, 2, 3 give velocities 1 and 3 and an acceleration of 2.
Eigen::Vector3f fqworld_acceleration(const Eigen::Vector3f& p0, const Eigen::Vector3f& p1, const Eigen::Vector3f& p2,
                                     double t0, double t1, double t2) {
    return (fqworld_velocity(p1, p2, t1, t2) - fqworld_velocity(p0, p1, t0, t1)) / static_cast<float>(t2 - t1);
}

// The factor starts at 1 on the threshold, so the curve has no jump, and the sign is kept. An
// accelerometer error of 0.202 gives g = 5 · 0.2 = 1 and doubles to 0.404.
Eigen::Matrix<float, 6, 1> shape_inertial_error(const Eigen::Matrix<float, 6, 1>& e, std::array<bool, 6>& shaped) {
    constexpr float tau_acc = 0.002f, tau_gyro = 0.004f;
    constexpr double kappa_acc = 5.0, kappa_gyro = 2.0;
    Eigen::Matrix<float, 6, 1> out = e;
    for (int k = 0; k < 6; ++k) {
        const float tau = k < 3 ? tau_acc : tau_gyro;
        const double kappa = k < 3 ? kappa_acc : kappa_gyro;
        const float a = std::abs(e[k]);
        // A NaN compares false here, so it passes through unshaped and still reaches the solver.
        shaped[std::size_t(k)] = a > tau;
        if (!shaped[std::size_t(k)]) continue;
        const double g = kappa * (double(a) - double(tau));
        out[k] = static_cast<float>(double(e[k]) * (1.0 + g * g));
    }
    return out;
}

// The transpose turns the world vector into B's axes. A body at rest with identity rotation is
// predicted to read (0, -1, 0), so the sample must be in units of gravity too.
Eigen::Vector3f LastChanceError0::linear_acceleration(const fq::Transform_<float>& C) const {
    const Eigen::Vector3f a = fqworld_acceleration(pose_a->t, pose_b->t, C.t, t_a, t_b, t_c);
    return pose_b->R.transpose() * (a / static_cast<float>(gravity) - Eigen::Vector3f(0.0f, 1.0f, 0.0f));
}

// At 1 rad/s about z with poses at 0, 0.1 and 0.2 s, the halfway rotations are 0.05 and 0.15 rad;
// their difference 0.1 over D = 0.1 gives back 1. The three entries picked from the skew-symmetric
// logarithm are its x, y and z.
Eigen::Vector3f LastChanceError0::angular_velocity(const fq::Transform_<float>& C) const {
    const Eigen::Matrix3f M1 = w::rotation_linear_interpolation(pose_a->R, pose_b->R, 0.5);
    const Eigen::Matrix3f M2 = w::rotation_linear_interpolation(pose_b->R, C.R, 0.5);
    const float D = static_cast<float>((t_b + t_c) * 0.5 - (t_a + t_b) * 0.5);
    const Eigen::Matrix3f L = w::rotation_logf(M1.transpose() * M2);
    return Eigen::Vector3f(L(2, 1), L(0, 2), L(1, 0)) / D;
}

bool LastChanceError0::operator()(const fq::Transform_<float>& C, Vec6& r) const {
    Vec6 e;
    e.head<3>() = linear_acceleration(C) - imu->accel.cast<float>();
    e.tail<3>() = angular_velocity(C) - imu->gyro.cast<float>();
    std::array<bool, 6> shaped{};
    const Vec6 s = shape_inertial_error(e, shaped);
    // Built apart and written at once, so that concurrent solves do not interleave inside a line.
    std::ostringstream trace;
    trace << " error before " << e.norm() << "; " << " after  " << s.norm() << " // ";
    for (const bool f : shaped) trace << (f ? couleur.red() : couleur.green()) << (f ? 1 : 0) << couleur.reset() << " ";
    trace << " diff " << (s - e).transpose() << "\n";
    std::cout << trace.str() << std::flush;
    // Scaled after the trace is written, so the traced norms lack the factor 20.
    r = 20.0f * s;
    return true;
}

// The temporary keeps B's address only for this one evaluation.
bool LastChanceError::operator()(const fq::Transform_<float>& B, const fq::Transform_<float>& C, Vec6& r) const {
    return at(B)(C, r);
}

Eigen::Vector3f LastChanceError::linear_acceleration(const fq::Transform_<float>& B,
                                                     const fq::Transform_<float>& C) const {
    return at(B).linear_acceleration(C);
}

Eigen::Vector3f LastChanceError::angular_velocity(const fq::Transform_<float>& B, const fq::Transform_<float>& C) const {
    return at(B).angular_velocity(C);
}

Eigen::Vector3f LastChanceErrorVelocity0::get_velocity(const fq::Transform_<float>& C) const {
    return 0.5f * (fqworld_velocity(pose_a->t, pose_b->t, t_a, t_b) + fqworld_velocity(pose_b->t, C.t, t_b, t_c));
}

bool LastChanceErrorVelocity0::operator()(const fq::Transform_<float>& C, Eigen::Vector3f& r) const {
    // An exact zero switches the residual off before any division by an interval.
    if (weight == 0.0) {
        r.setZero();
        return false;
    }
    r = static_cast<float>(weight) * (get_velocity(C) - static_cast<float>(scale) * *velocity);
    return true;
}

bool LastChanceErrorVelocity::operator()(const fq::Transform_<float>& B, const fq::Transform_<float>& C,
                                         Eigen::Vector3f& r) const {
    return at(B)(C, r);
}

Eigen::Vector3f LastChanceErrorVelocity::get_velocity(const fq::Transform_<float>& B,
                                                      const fq::Transform_<float>& C) const {
    return at(B).get_velocity(C);
}
