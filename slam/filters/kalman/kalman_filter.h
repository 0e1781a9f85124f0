// KalmanFilter: a linear Kalman filter of a position, velocity, acceleration state measured in
// position and acceleration, propagated by its own derivative model between measurements.
#pragma once

#include "slam/filters/kalman/kalman_filter_base.h"

namespace fq::kalman {

// Model: A = [0 1 0; 0 0 1; 0 0 0] (ẋ = A·x), C = [1 0 0; 0 0 1]. The time update over a step d
// is x ← Φ·x, P ← Φ·P·Φᵀ + Q with Φ = I + A·d + A²·d²/2, exact since A³ = 0; d = 0 corrects in
// place.
class KalmanFilter : public KalmanFilterBase {
public:
    KalmanFilter() = default;
    // std::invalid_argument unless Q and P0 are 3×3 and R 2×2.
    KalmanFilter(double dt, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0);
    // Reconfigures: not initialised again until init; P and K keep what they held.
    void operator()(double dt, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0);

    // Φ(d) of the model.
    static Eigen::Matrix3d transition(double d);

private:
    void time_update_() override;
    void measurement_update_(const Eigen::VectorXd& y) override;
};

}  // namespace fq::kalman
