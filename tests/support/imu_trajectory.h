// Synthetic IMU trajectory for the inertial tests: an analytic body pose and its exact gyroscope
// and accelerometer readings, with optional constant biases and white noise, and the ground-truth
// relative motion between two instants.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace wq::test {

// One IMU sample: time (s), angular rate (rad/s, body frame), specific force (units of |g|).
struct ImuSample {
    double t = 0;
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();
};

// Relative motion between two instants in the body frame at the first one, gravity removed.
struct TrueIncrement {
    Eigen::Matrix3d DR;
    Eigen::Vector3d Dv, Dp;
    double dt;
};

struct ImuNoise {
    Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();  // rad/s, added to every gyroscope reading
    Eigen::Vector3d acc_bias = Eigen::Vector3d::Zero();   // units of |g|, added to every accelerometer reading
    bool white = false;  // white noise of variance density 3.045e-7 rad²/s and 0.002165 m²/s³
    std::uint32_t seed = 1;
};

// p(t) smooth in all three axes; R(t) = rotz(a(t))·roty(b(t))·rotx(c(t)); world gravity
// (0, 9.80665, 0) (y down), so a body at rest reads f = −g/|g|.
class ImuTrajectory {
public:
    static Eigen::Vector3d gravity() { return Eigen::Vector3d(0, 9.80665, 0); }

    Eigen::Matrix3d rotation(double t) const;
    Eigen::Vector3d position(double t) const;
    Eigen::Vector3d velocity(double t) const;
    Eigen::Vector3d acceleration(double t) const;
    // ω = vee(RᵀṘ) from the exact derivative of R.
    Eigen::Vector3d gyro(double t) const;
    // f = Rᵀ(p̈ − g)/|g|.
    Eigen::Vector3d specific_force(double t) const;

    // Samples at t0, t0 + 1/rate, …, up to t1 included (within rounding).
    std::vector<ImuSample> samples(double t0, double t1, double rate, const ImuNoise& noise = {}) const;

    TrueIncrement truth(double ti, double tj) const;
};

}  // namespace wq::test
