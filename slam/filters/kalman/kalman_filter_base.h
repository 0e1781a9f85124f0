// The layout, construction, initialisation and update cycle that the small dense Kalman filters
// share: a state, its covariance and a time, advanced and corrected by each measurement.
#pragma once

#include <Eigen/Core>

namespace fq::kalman {

// Not thread safe. Sizes: n the state (rows of Q), m the measurement (rows of R).
class KalmanFilterBase {
public:
    virtual ~KalmanFilterBase() = default;

    // x = 0 (its current size), P = P0, t0 = t = 0.
    void init();
    // x = x0 (any size: the caller gives the state the filter was configured for), P = P0, t0 = t.
    void init(double t0, const Eigen::VectorXd& x0);
    // The time update over the stored step, the correction by y, then t += dt.
    // std::invalid_argument when y does not have m entries.
    void update(const Eigen::VectorXd& y);
    // The step becomes dt for this and every later update.
    void update(const Eigen::VectorXd& y, double dt);

    const Eigen::VectorXd& state() const { return x; }
    const Eigen::MatrixXd& covariance() const { return P; }
    const Eigen::MatrixXd& gain() const { return K; }
    const Eigen::MatrixXd& measurementMatrix() const { return C; }
    double time() const { return t; }
    double initialTime() const { return t0; }
    double stepSize() const { return dt; }
    bool isInitialized() const { return initialized; }
    int stateSize() const { return n; }
    int measurementSize() const { return m; }

protected:
    KalmanFilterBase() = default;
    KalmanFilterBase(const KalmanFilterBase&) = default;
    KalmanFilterBase& operator=(const KalmanFilterBase&) = default;

    // Stores the model, sizes x and xNew (zero) and I; A and C zero. Checks only that Q and P0 are
    // square of one size and R square (std::invalid_argument); the filters check their own sizes.
    void configure(double dt, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0);
    // K = P·Cᵀ·(C·P·Cᵀ + R)⁻¹, xNew = x + K·innovation, P = (I − K·C)·P with its upper triangle
    // copied onto the lower. A singular or non-finite C·P·Cᵀ + R leaves xNew = x and P as they
    // were (one WARNING per filter) and gives false: a general inverse would poison the state.
    bool correct(const Eigen::VectorXd& innovation);

    virtual void time_update_() = 0;
    virtual void measurement_update_(const Eigen::VectorXd& y) = 0;

    Eigen::MatrixXd A;   // n×n system matrix
    Eigen::MatrixXd C;   // m×n measurement matrix
    Eigen::MatrixXd Q;   // n×n process noise
    Eigen::MatrixXd R;   // m×m measurement noise
    Eigen::MatrixXd P;   // n×n state covariance
    Eigen::MatrixXd K;   // n×m gain of the last correction
    Eigen::MatrixXd P0;  // n×n initial covariance
    int m = 0;
    int n = 0;
    double t0 = 0;
    double t = 0;
    double dt = 0;
    bool initialized = false;
    Eigen::MatrixXd I;  // n×n identity
    Eigen::VectorXd x;
    Eigen::VectorXd xNew;

private:
    bool warnedSingular = false;
};

}  // namespace fq::kalman
