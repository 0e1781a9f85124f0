// The anchored bundle adjustment of a gravity-aligned map: the reprojection residual on a keyframe
// pose free in position and yaw (fq::PositionYaw) and a map point, and its problem set with the
// point-only residual, Schur complement with dense LDLT (slam/loopclosure/instances/).
#pragma once

#include "slam/loopclosure/position_yaw.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/reprojection.h"

#include <string_view>

namespace fq {

// Predicted minus observed pixels of point p seen through a rig camera (extrinsic) from the pose
// (R_y(ψ)·R₀, t); analytic Jacobians: the pose's columns are t then ψ, the rotation column being
// the body-frame rotation column along R₀ᵀ·R_y(ψ)ᵀ·e_y. Weighed by Huber's estimator, as the
// point-only residual of its problem set.
struct ReprojectionYawP3D : reprojection_detail::Weighting<2> {
    const UCM* model = nullptr;
    const Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;
    Eigen::Matrix3d R0 = Eigen::Matrix3d::Identity();

    ReprojectionYawP3D(const UCM* m, const Transform_<double>* ext, const Eigen::Vector2f* obs, const Eigen::Matrix3d& r0)
        : model(m), extrinsic(ext), observation(obs), R0(r0) {}

    bool operator()(const PositionYaw& pose, const Eigen::Vector3d& p, Eigen::Vector2d& r) const;
    void analytical_derivative(const PositionYaw& pose, const Eigen::Vector3d& p, Eigen::Matrix<double, 2, 4>& J_pose,
                               Eigen::Matrix<double, 2, 3>& J_p) const;
};

}  // namespace fq

namespace loop_closure {
using YawAnchoredSolver = lma::Solver<fq::ReprojectionYawP3D, ReprojectionP3D_<2>>;
}  // namespace loop_closure

template <>
struct ttt::TypeName<fq::ReprojectionYawP3D> {
    static constexpr std::string_view value = "ReprojectionYawP3D";
};

extern template class lma::Bundle<loop_closure::YawAnchoredSolver::Problem>;
extern template struct lma::Assembly<loop_closure::YawAnchoredSolver::Problem, double>;
extern template loop_closure::YawAnchoredSolver& loop_closure::YawAnchoredSolver::solve(
    const ba::SchurLdlt&, lma::default_callbacks_for_solver);
