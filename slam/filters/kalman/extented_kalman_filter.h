// ExtentedKalmanFilter: a Kalman filter whose state starts with a quaternion (w, x, y, z) and
// three values, measured through the normalised quaternion and those three values.
#pragma once

#include "slam/filters/kalman/kalman_filter_base.h"

namespace fq::kalman {

// A is zero: the time update holds x and adds Q to P. The measurement function is
// h(x) = (q/‖q‖, x₄, x₅, x₆); C holds its Jacobian at the current state. After each correction
// the quaternion is renormalised.
class ExtentedKalmanFilter : public KalmanFilterBase {
public:
    ExtentedKalmanFilter() = default;
    // std::invalid_argument unless R is 7×7 and Q, P0 n×n with n ≥ 7.
    ExtentedKalmanFilter(double dt, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0);
    void operator()(double dt, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0);

private:
    void time_update_() override;
    void measurement_update_(const Eigen::VectorXd& y) override;
};

}  // namespace fq::kalman
