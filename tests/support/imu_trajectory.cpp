/*
 * Evaluates a smooth body motion in closed form and turns it into exact or noisy IMU readings.
 * Orientation comes from three angle functions and position from sines, cosines and a linear term.
 * The rates are written out as their derivatives, so a changed amplitude or frequency must be
 * carried into each formula derived from it. Sampling adds bias and noise to the exact readings,
 * while the true increments are differences of the same pose functions, so both describe one
 * motion.
 */
#include "tests/support/imu_trajectory.h"

#include "slam/core/rotation.h"

#include <cmath>
#include <random>

namespace wq::test {

namespace {

// Angles (a, b, c) and their first derivatives.
void angles(double t, Eigen::Vector3d& q, Eigen::Vector3d& dq) {
    q = Eigen::Vector3d(0.3 * std::sin(0.7 * t) + 0.2 * t, 0.25 * std::sin(1.1 * t + 0.3), 0.2 * std::cos(0.9 * t));
    // Term-by-term derivative of the line above, for example 0.3·0.7 = 0.21 and 0.25·1.1 = 0.275;
    // gyro() relies on the two agreeing.
    dq = Eigen::Vector3d(0.21 * std::cos(0.7 * t) + 0.2, 0.275 * std::cos(1.1 * t + 0.3), -0.18 * std::sin(0.9 * t));
}

}  // namespace

Eigen::Matrix3d ImuTrajectory::rotation(double t) const {
    Eigen::Vector3d q, dq;
    angles(t, q, dq);
    return w::rotz(q[0]) * w::roty(q[1]) * w::rotx(q[2]);
}

Eigen::Vector3d ImuTrajectory::position(double t) const {
    return Eigen::Vector3d(1.5 * std::sin(0.8 * t), 0.4 * std::sin(1.3 * t), 2.0 * std::cos(0.5 * t) + 0.3 * t);
}

Eigen::Vector3d ImuTrajectory::velocity(double t) const {
    return Eigen::Vector3d(1.2 * std::cos(0.8 * t), 0.52 * std::cos(1.3 * t), -1.0 * std::sin(0.5 * t) + 0.3);
}

Eigen::Vector3d ImuTrajectory::acceleration(double t) const {
    return Eigen::Vector3d(-0.96 * std::sin(0.8 * t), -0.676 * std::sin(1.3 * t), -0.5 * std::cos(0.5 * t));
}

Eigen::Vector3d ImuTrajectory::gyro(double t) const {
    Eigen::Vector3d q, dq;
    angles(t, q, dq);
    const Eigen::Matrix3d Ra = w::rotz(q[0]), Rb = w::roty(q[1]), Rc = w::rotx(q[2]);
    // Product rule over the three factors. RᵀṘ is then skew-symmetric up to rounding, and its
    // three free entries are the body rate.
    const Eigen::Matrix3d dR =
        w::drotz(q[0]) * dq[0] * Rb * Rc + Ra * w::droty(q[1]) * dq[1] * Rc + Ra * Rb * w::drotx(q[2]) * dq[2];
    const Eigen::Matrix3d W = (Ra * Rb * Rc).transpose() * dR;
    return w::decompose_skew(W);
}

Eigen::Vector3d ImuTrajectory::specific_force(double t) const {
    return rotation(t).transpose() * (acceleration(t) - gravity()) / gravity().norm();
}

std::vector<ImuSample> ImuTrajectory::samples(double t0, double t1, double rate, const ImuNoise& noise) const {
    std::vector<ImuSample> out;
    const double step = 1.0 / rate;
    const long n = std::lround((t1 - t0) * rate);
    std::mt19937 engine(noise.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    // A density divided by the sample interval gives the variance of one reading: at 1000 Hz,
    // 3.045e-7 / 0.001 = 3.045e-4, a deviation of about 0.01745 rad/s.
    const double sg = std::sqrt(3.045e-7 / step);
    const double sa = std::sqrt(0.002165 / step) / gravity().norm();
    for (long k = 0; k <= n; ++k) {
        ImuSample s;
        s.t = t0 + static_cast<double>(k) * step;
        s.gyro = gyro(s.t) + noise.gyro_bias;
        s.acc = specific_force(s.t) + noise.acc_bias;
        if (noise.white) {
            for (int i = 0; i < 3; ++i) s.gyro[i] += sg * normal(engine);
            for (int i = 0; i < 3; ++i) s.acc[i] += sa * normal(engine);
        }
        out.push_back(s);
    }
    return out;
}

TrueIncrement ImuTrajectory::truth(double ti, double tj) const {
    const Eigen::Matrix3d Ri = rotation(ti);
    const double dt = tj - ti;
    const Eigen::Vector3d g = gravity();
    TrueIncrement d;
    d.DR = Ri.transpose() * rotation(tj);
    // Taking out g·dt leaves what an accelerometer integrates to: a body at rest for 0.5 s still
    // has a Dv of length 4.903 m/s.
    d.Dv = Ri.transpose() * (velocity(tj) - velocity(ti) - g * dt);
    d.Dp = Ri.transpose() * (position(tj) - position(ti) - velocity(ti) * dt - 0.5 * g * dt * dt);
    d.dt = dt;
    return d;
}

}  // namespace wq::test
