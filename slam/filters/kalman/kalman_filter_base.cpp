/*
 * Runs the predict and correct cycle of a dense Kalman filter around two virtual steps. configure
 * sizes the matrices, init loads the starting state and covariance, and update calls the time step
 * and then the measurement step. The measurement step leaves its result in xNew, which update
 * copies into x, so it has to set xNew even when it rejects the measurement.
 */
#include "slam/filters/kalman/kalman_filter_base.h"

#include "slam/impl/log/logger.h"

#include <Eigen/LU>

#include <stdexcept>
#include <string>

namespace fq::kalman {

void KalmanFilterBase::configure(double dt_, const Eigen::MatrixXd& Q_, const Eigen::MatrixXd& R_,
                                 const Eigen::MatrixXd& P0_) {
    if (Q_.rows() != Q_.cols() || P0_.rows() != Q_.rows() || P0_.cols() != Q_.cols() || R_.rows() != R_.cols()) {
        throw std::invalid_argument("Kalman filter: Q and P0 must be square of one size and R square");
    }
    dt = dt_;
    Q = Q_;
    R = R_;
    P0 = P0_;
    n = static_cast<int>(Q.rows());
    m = static_cast<int>(R.rows());
    initialized = false;
    I = Eigen::MatrixXd::Identity(n, n);
    A = Eigen::MatrixXd::Zero(n, n);
    C = Eigen::MatrixXd::Zero(m, n);
    x = Eigen::VectorXd::Zero(n);
    xNew = Eigen::VectorXd::Zero(n);
}

void KalmanFilterBase::init() {
    x.setZero();
    P = P0;
    t0 = t = 0;
    initialized = true;
}

void KalmanFilterBase::init(double t0_, const Eigen::VectorXd& x0) {
    x = x0;
    P = P0;
    t0 = t = t0_;
    initialized = true;
}

void KalmanFilterBase::update(const Eigen::VectorXd& y) {
    // Tested before the time update, so a rejected y leaves the state and the time untouched.
    if (y.size() != m) {
        throw std::invalid_argument("Kalman filter: a measurement of " + std::to_string(y.size()) + " entries, not " +
                                    std::to_string(m));
    }
    time_update_();
    measurement_update_(y);
    x = xNew;
    t += dt;
}

void KalmanFilterBase::update(const Eigen::VectorXd& y, double dt_) {
    dt = dt_;
    update(y);
}

bool KalmanFilterBase::correct(const Eigen::VectorXd& innovation) {
    const Eigen::MatrixXd CP = C * P;
    const Eigen::MatrixXd S = CP * C.transpose() + R;
    // S is symmetric, so Kᵀ = S⁻¹·C·P.
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(S);
    if (!S.allFinite() || !lu.isInvertible()) {
        if (!warnedSingular) {
            FQ_LOG(fq::log::WARNING) << "Kalman filter: singular or non-finite innovation covariance, measurement "
                                        "ignored (reported once per filter)";
            warnedSingular = true;
        }
        // Keeps the predicted state through the copy in update, where t still advances.
        xNew = x;
        return false;
    }
    // With one state, P = 4, C = 1 and R = 1 give S = 5, K = 0.8 and a new P of 0.2 · 4 = 0.8.
    K = lu.solve(CP).transpose();
    xNew = x + K * innovation;
    P = (I - K * C) * P;
    // Rounding can leave the product slightly asymmetric, and the transposed solve above relies on
    // a symmetric P.
    P.triangularView<Eigen::StrictlyLower>() = P.transpose();
    return true;
}

}  // namespace fq::kalman
