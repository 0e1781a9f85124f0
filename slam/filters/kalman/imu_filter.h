// IMUFilter: a pose stream with its IMU readings smoothed by three axis Kalman filters (position,
// velocity, acceleration) and one orientation filter, with closed-form pose prediction.
#pragma once

#include "slam/filters/kalman/extented_kalman_filter.h"
#include "slam/filters/kalman/kalman_filter.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>

namespace fq::kalman {

// One pose measurement with its IMU readings, all in the world frame but the angular velocity.
struct Measurement {
    double time = 0;  // s
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();  // body to world
    Eigen::Vector3d position = Eigen::Vector3d::Zero();               // m
    Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();           // m/s², world
    Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();        // rad/s, body
};

// Axis filters: state (p, v, a), measured (p, a). Orientation filter: state (q w, x, y, z, ω, α),
// measured (q, ω). Not thread safe; init before the first update or prediction.
class IMUFilter {
public:
    explicit IMUFilter(double dt);

    void init(const Measurement& meas);
    // Advances the four filters to meas.time and corrects them. A measurement older than the
    // last is ignored (a DEBUG line); one at the same time corrects in place. The measured
    // quaternion is taken on the state's side of the sphere (q and −q are one rotation).
    void update(const Measurement& meas);
    // Position and orientation at t from the filtered states (constant acceleration, constant
    // angular acceleration).
    void predictor(double t, double& px, double& py, double& pz, Eigen::Quaterniond& q) const;

    const KalmanFilter& axisFilter(int k) const { return axes.at(static_cast<std::size_t>(k)); }
    const ExtentedKalmanFilter& orientationFilter() const { return orientation; }

private:
    std::array<KalmanFilter, 3> axes;
    ExtentedKalmanFilter orientation;
};

// s[0] + s[1]·Δ + s[2]·Δ²/2 with Δ = t − t0: s is an axis filter's state.
void translation_predictor(const Eigen::VectorXd& s, double const& t0, double t, double& out);
// q ⊗ exp(v) with v = ω·Δ/2 + α·Δ²/4 (half the rotation vector, body frame), normalised: s is the
// orientation filter's state (q w, x, y, z, ω, α).
void rotation_predictor(const Eigen::VectorXd& s, double const& t0, double t, Eigen::Quaterniond& out);

}  // namespace fq::kalman
