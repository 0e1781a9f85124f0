// The quaternion filter: its measurement Jacobian against central differences of q/‖q‖, one
// update against the textbook correction, unit quaternions after every update, sizes refused.
#include "slam/filters/kalman/extented_kalman_filter.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace extented_kalman_filter_test {
namespace {

using fq::kalman::ExtentedKalmanFilter;
using Eigen::MatrixXd;
using Eigen::VectorXd;

ExtentedKalmanFilter tenStateFilter(double dt) {
    VectorXd q(10), r(7), p(10);
    q << 0.01, 0.01, 0.01, 0.01, 0.1, 0.1, 0.1, 0.5, 0.5, 0.5;
    r << 0.02, 0.02, 0.02, 0.02, 0.3, 0.3, 0.3;
    p << 1, 1, 1, 1, 5, 5, 5, 5, 5, 5;
    return ExtentedKalmanFilter(dt, q.asDiagonal(), r.asDiagonal(), p.asDiagonal());
}

VectorXd h(const VectorXd& x) {
    VectorXd out(7);
    out.head<4>() = x.head<4>().normalized();
    out.tail<3>() = x.segment<3>(4);
    return out;
}

TEST(ExtentedKalmanFilter, JacobianMatchesCentralDifferencesAndQuaternionsStayUnit) {
    ExtentedKalmanFilter f = tenStateFilter(0.01);
    VectorXd x0 = VectorXd::Zero(10);
    x0.head<4>() << 1.3, -0.2, 0.4, 0.1;  // not unit: the Jacobian of q/‖q‖ is not a projection then
    x0.segment<3>(4) << 0.1, 0.2, -0.3;
    f.init(0, x0);
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0, 0.05);
    for (int k = 0; k < 50; ++k) {
        const VectorXd before = f.state();
        VectorXd y(7);
        const Eigen::Quaterniond q =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.02 * k, Eigen::Vector3d(1, 2, -1).normalized())) *
            Eigen::Quaterniond(x0[0], x0[1], x0[2], x0[3]).normalized();
        y << q.w() + n(rng), q.x() + n(rng), q.y() + n(rng), q.z() + n(rng), 0.1 + n(rng), 0.2, -0.3;
        f.update(y);
        // The Jacobian the correction used: at the state before it.
        MatrixXd numeric(7, 10);
        for (int j = 0; j < 10; ++j) {
            VectorXd a = before, b = before;
            a[j] += 1e-6;
            b[j] -= 1e-6;
            numeric.col(j) = (h(a) - h(b)) / 2e-6;
        }
        EXPECT_LT((f.measurementMatrix() - numeric).cwiseAbs().maxCoeff(), 1e-8) << k;
        EXPECT_NEAR(f.state().head<4>().norm(), 1.0, 1e-15) << k;
        EXPECT_EQ(f.covariance(), f.covariance().transpose()) << k;
    }
    EXPECT_NEAR(f.time(), 0.5, 1e-12);
}

// One update at d = 0: x + K·(y − h(x)) with the textbook gain, then the quaternion normalised.
TEST(ExtentedKalmanFilter, OneUpdateIsTheTextbookCorrection) {
    ExtentedKalmanFilter f = tenStateFilter(0.01);
    VectorXd x0 = VectorXd::Zero(10);
    x0.head<4>() << 0.9, 0.1, -0.3, 0.2;
    f.init(0, x0);
    const MatrixXd P0 = f.covariance();
    VectorXd y(7);
    y << 0.8, 0.2, -0.35, 0.25, 0.5, -0.1, 0.05;
    f.update(y, 0);
    const MatrixXd C = f.measurementMatrix();
    VectorXd r(7);
    r << 0.02, 0.02, 0.02, 0.02, 0.3, 0.3, 0.3;
    const MatrixXd K = P0 * C.transpose() * (C * P0 * C.transpose() + MatrixXd(r.asDiagonal())).inverse();
    VectorXd x = x0 + K * (y - h(x0));
    x.head<4>().normalize();
    EXPECT_LT((f.state() - x).norm(), 1e-12);
    EXPECT_LT((f.covariance() - (MatrixXd::Identity(10, 10) - K * C) * P0).norm(), 1e-12);
    EXPECT_EQ(f.time(), 0);
}

TEST(ExtentedKalmanFilter, SizesOutsideTheModelAreRefused) {
    EXPECT_THROW(ExtentedKalmanFilter(0.01, MatrixXd::Identity(10, 10), MatrixXd::Identity(6, 6),
                                      MatrixXd::Identity(10, 10)),
                 std::invalid_argument);
    EXPECT_THROW(ExtentedKalmanFilter(0.01, MatrixXd::Identity(6, 6), MatrixXd::Identity(7, 7),
                                      MatrixXd::Identity(6, 6)),
                 std::invalid_argument);
    ExtentedKalmanFilter f(0.01, MatrixXd::Identity(7, 7), MatrixXd::Identity(7, 7), MatrixXd::Identity(7, 7));
    f.init();
    EXPECT_THROW(f.update(VectorXd::Zero(4)), std::invalid_argument);
    // A zero quaternion fixes no Jacobian: the correction is skipped, not turned into NaN.
    f.update(VectorXd::Ones(7));
    EXPECT_TRUE(f.state().allFinite());
}

}  // namespace
}  // namespace extented_kalman_filter_test
