/*
 * Averages rotations by adding the matrices and projecting the sum back onto the rotations with an
 * SVD. Lists of zero or one entry return before any of this.
 */
#include "slam/geometry/rotation_averaging.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <limits>

Eigen::Matrix3d linear_single_rotation_averaging(
    const std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>>& rotations, bool verbose,
    std::ostream& stream) {
    if (rotations.empty()) {
        if (verbose) stream << "INFO: vRi is empty!!!" << std::endl;
        return Eigen::Matrix3d::Identity();
    }
    if (rotations.size() == 1) {
        if (verbose) stream << "INFO: vRi.size() == 1" << std::endl;
        return rotations.front();
    }
    // The sum is not divided by the count, because a positive factor changes the singular values
    // but not U·Vᵀ. For turns of 0° and 90° about z the upper block is [1 −1; 1 1], √2 times the
    // 45° turn.
    Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
    for (const Eigen::Matrix3d& Ri : rotations) C += Ri;
    // The decomposition leaves its factors unset for a non-finite input.
    if (!C.allFinite()) return Eigen::Matrix3d::Constant(std::numeric_limits<double>::quiet_NaN());
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(C, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
    // A negative determinant means a reflection. Singular values come sorted in decreasing order,
    // so flipping the third direction changes the fit least.
    if (R.determinant() < 0.0)
        R = svd.matrixU() * Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal() * svd.matrixV().transpose();
    if (verbose) {
        stream << "matCe = \n" << C << std::endl;
        stream << "Eigenvalues = " << svd.singularValues().transpose() << std::endl;
        stream << "matR = \n" << R << std::endl;
        stream << "det(matR) = " << R.determinant() << std::endl;
    }
    return R;
}
