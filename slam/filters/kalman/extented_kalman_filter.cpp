/*
 * Corrects a state that begins with a quaternion by comparing measurements with its unit-length
 * form, linearised afresh at the current x for every measurement.
 */
#include "slam/filters/kalman/extented_kalman_filter.h"

#include <cmath>
#include <stdexcept>

namespace fq::kalman {

ExtentedKalmanFilter::ExtentedKalmanFilter(double dt_, const Eigen::MatrixXd& Q_, const Eigen::MatrixXd& R_,
                                           const Eigen::MatrixXd& P0_) {
    (*this)(dt_, Q_, R_, P0_);
}

void ExtentedKalmanFilter::operator()(double dt_, const Eigen::MatrixXd& Q_, const Eigen::MatrixXd& R_,
                                      const Eigen::MatrixXd& P0_) {
    if (R_.rows() != 7 || Q_.rows() < 7) {
        throw std::invalid_argument("ExtentedKalmanFilter: needs a measurement of 7 (R 7x7) and a state of at least 7");
    }
    configure(dt_, Q_, R_, P0_);
}

void ExtentedKalmanFilter::time_update_() {
    // A zero step adds no uncertainty; any other adds Q whole, whatever its length.
    if (dt != 0) P += Q;
}

void ExtentedKalmanFilter::measurement_update_(const Eigen::VectorXd& y) {
    // q must not be zero, since e divides below. For q = (2, 0, 0, 0), e is 4 and the block is
    // diag(0, 0.5, 0.5, 0.5): a change of length alone does not show in the measurement.
    const Eigen::Vector4d q = x.head<4>();
    const double e = q.squaredNorm();
    // d(q/‖q‖)/dq = (e·I − q·qᵀ)/e^(3/2).
    C.topLeftCorner<4, 4>() = (e * Eigen::Matrix4d::Identity() - q * q.transpose()) / (e * std::sqrt(e));
    C(4, 4) = C(5, 5) = C(6, 6) = 1;
    Eigen::VectorXd h(7);
    h.head<4>() = q / std::sqrt(e);
    h.tail<3>() = x.segment<3>(4);
    if (correct(y - h)) xNew.head<4>().normalize();
}

}  // namespace fq::kalman
