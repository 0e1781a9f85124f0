/*
 * Computes the weighted residual between a measured and a predicted relative pose, and its
 * derivatives for the two poses. Both functions rebuild the same prediction and weights, so a
 * change of sign or order in one must be carried into the other.
 */
#include "slam/loopclosure/relative_pose.h"

#include "slam/core/rotation.h"
#include "slam/geometry/rotation_angle.h"

void relative_pose::residual(const fq::Transform_<double>& a, const fq::Transform_<double>& b,
                             const fq::Transform_<double>& measured, double weight, double rotation_weight,
                             Vector6& r) {
    const fq::Transform_<double> predicted = w::relative(a, b);
    r.head<3>() = weight * (measured.t - predicted.t);
    r.tail<3>() = (weight * rotation_weight) * w::rotation_to_angle(measured.R.transpose() * predicted.R);
}

void relative_pose::jacobians(const fq::Transform_<double>& a, const fq::Transform_<double>& b,
                              const fq::Transform_<double>& measured, double weight, double rotation_weight,
                              Matrix6& J_a, Matrix6& J_b) {
    const fq::Transform_<double> predicted = w::relative(a, b);
    const Eigen::Matrix3d RaT = a.R.transpose();
    const double wr = weight * rotation_weight;

    J_a.setZero();
    J_a.block<3, 3>(0, 0) = weight * RaT;
    J_a.block<3, 3>(0, 3) = -weight * w::skew_matrixd(predicted.t);
    for (int k = 0; k < 3; ++k) {
        // Turning A by a small δ about axis k puts exp(−[δ]×) in front of the predicted rotation,
        // hence the minus sign and its place between the two factors.
        const Eigen::Matrix3d N = measured.R.transpose() * (-w::skew_matrixd(Eigen::Vector3d::Unit(k))) * predicted.R;
        J_a.block<3, 1>(3, 3 + k) = wr * Eigen::Vector3d(N(2, 1), N(0, 2), N(1, 0));
    }

    J_b.setZero();
    J_b.block<3, 3>(0, 0) = -weight * RaT;
    J_b.block<3, 3>(3, 3) = wr * Eigen::Matrix3d::Identity();
}
