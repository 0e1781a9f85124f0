/*
 * Fixes the matrices of a three-state model and predicts with a closed-form transition, while
 * update in the base class drives both overrides and correct does the gain and covariance work.
 */
#include "slam/filters/kalman/kalman_filter.h"

#include <stdexcept>

namespace fq::kalman {

KalmanFilter::KalmanFilter(double dt_, const Eigen::MatrixXd& Q_, const Eigen::MatrixXd& R_, const Eigen::MatrixXd& P0_) {
    (*this)(dt_, Q_, R_, P0_);
}

void KalmanFilter::operator()(double dt_, const Eigen::MatrixXd& Q_, const Eigen::MatrixXd& R_,
                              const Eigen::MatrixXd& P0_) {
    // Comparing rows is enough because configure rejects non-square matrices; throwing first keeps
    // the previous configuration.
    if (Q_.rows() != 3 || R_.rows() != 2) {
        throw std::invalid_argument("KalmanFilter: its model needs a state of 3 (Q 3x3) and a measurement of 2 (R 2x2)");
    }
    configure(dt_, Q_, R_, P0_);
    // Has to follow configure, which sizes A and C.
    A << 0, 1, 0, 0, 0, 1, 0, 0, 0;
    C << 1, 0, 0, 0, 0, 1;
}

Eigen::Matrix3d KalmanFilter::transition(double d) {
    Eigen::Matrix3d phi;
    phi << 1, d, 0.5 * d * d, 0, 1, d, 0, 0, 1;
    return phi;
}

void KalmanFilter::time_update_() {
    // Q is skipped too, so repeated measurements at one time do not inflate P.
    if (dt == 0) return;
    const Eigen::MatrixXd phi = transition(dt);
    x = phi * x;
    P = phi * P * phi.transpose() + Q;
}

void KalmanFilter::measurement_update_(const Eigen::VectorXd& y) { correct(y - C * x); }

}  // namespace fq::kalman
