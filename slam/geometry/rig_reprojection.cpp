/*
 * Evaluates the bearing residual of one rig observation and its derivatives, both through
 * bearing_residual and from the same stored data, so value and Jacobians stay consistent. The
 * three functors differ in which quantities are solver blocks and in their order; the formula is
 * shared. analytical_derivative fills one 2×3 matrix per block, in the order in which operator()
 * takes the blocks. No call changes the functor.
 */
#include "slam/geometry/rig_reprojection.h"

#include "slam/geometry/bearing_residual.h"

bool CF_MCS::operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Eigen::Vector3d& P,
                        Eigen::Vector2d& e) const {
    e = bearing_residual::residual(camera_rotation, camera_translation, R, t, P, null_space_basis, weight, weighted);
    // No input is rejected: the result is true whatever the residual.
    return true;
}

void CF_MCS::analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const Eigen::Vector3d& P,
                                   Eigen::Matrix<double, 2, 3>& J_R, Eigen::Matrix<double, 2, 3>& J_t,
                                   Eigen::Matrix<double, 2, 3>& J_P) const {
    const auto J =
        bearing_residual::jacobians(camera_rotation, camera_translation, R, t, P, null_space_basis, weight, weighted);
    J_R = J.rotation;
    J_t = J.translation;
    J_P = J.point;
}

bool CF_MCS_Reverse::operator()(const Eigen::Matrix3d& R, const Eigen::Vector3d& P, const Eigen::Vector3d& t,
                                Eigen::Vector2d& e) const {
    // The blocks arrive as (R, P, t) but bearing_residual takes (R, t, P), so the two vectors swap
    // places here. Both are Vector3d, so a mix-up would still compile.
    e = bearing_residual::residual(camera_rotation, camera_translation, R, t, P, null_space_basis, weight, weighted);
    return true;
}

void CF_MCS_Reverse::analytical_derivative(const Eigen::Matrix3d& R, const Eigen::Vector3d& P,
                                           const Eigen::Vector3d& t, Eigen::Matrix<double, 2, 3>& J_R,
                                           Eigen::Matrix<double, 2, 3>& J_P, Eigen::Matrix<double, 2, 3>& J_t) const {
    const auto J =
        bearing_residual::jacobians(camera_rotation, camera_translation, R, t, P, null_space_basis, weight, weighted);
    J_R = J.rotation;
    J_P = J.point;
    J_t = J.translation;
}

bool CF_MCS_FixRt::operator()(const Eigen::Vector3d& P, Eigen::Vector2d& e) const {
    e = bearing_residual::residual(camera_rotation, camera_translation, rig_rotation, rig_translation, P,
                                   null_space_basis, weight, weighted);
    return true;
}

void CF_MCS_FixRt::analytical_derivative(const Eigen::Vector3d& P, Eigen::Matrix<double, 2, 3>& J_P) const {
    // The pose derivatives are computed too and dropped, as the pose is no block here.
    J_P = bearing_residual::jacobians(camera_rotation, camera_translation, rig_rotation, rig_translation, P,
                                      null_space_basis, weight, weighted)
              .point;
}
