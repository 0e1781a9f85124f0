// The visual-inertial bundle adjustments' problem sets over poses, velocities (and, with bias
// blocks, the gravity direction)
// with the points eliminated by the Schur complement and the reduced system solved by dense LDLT:
// inertial (its reprojections under Huber's estimator: the window's links admit mismatches of a
// few pixels), inertial with the depth factors, and with bias blocks (Huber's too), each
// instantiated in its own unit under slam/optimization/instances/.
#pragma once

#include "slam/lma/solver.h"
#include "slam/map/tof_factors.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/reprojection.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/gravity_factors.h"
#include "slam/preintegration/imu_bias_factors.h"
#include "slam/preintegration/imu_factors.h"

#include <Eigen/Core>

namespace ba {

using InertialParams = ttt::List<fq::Transform_<double>, Velocity, Eigen::Vector3d>;
using InertialSolver = lma::Solver<InertialParams, ReprojectionPoseP3D<2>, ReprojectionP3D_<2>, PreintegratedImuPoses,
                                   PreintegratedImuPosej, PreintegratedImuPosei>;
using InertialTofSolver =
    lma::Solver<InertialParams, ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, PreintegratedImuPoses,
                PreintegratedImuPosej, PreintegratedImuPosei, DepthPlaneFactor, DepthPointFactor, DepthFixedPointFactor>;
// The points come last: the Schur complement eliminates the last block type.
using BiasSolver = lma::Solver<ttt::List<fq::Transform_<double>, Velocity, Bias3d, GravityDirection, Eigen::Vector3d>,
                               ReprojectionPoseP3D<2>, ReprojectionP3D_<2>, PreintegratedImuBiasPoses,
                               PreintegratedImuBiasPosej, BiasPoses, BiasPosei, BiasPosej, GravityImuBiasPoses,
                               GravityImuBiasPosej, GravityPrior>;

}  // namespace ba

extern template class lma::Bundle<ba::InertialSolver::Problem>;
extern template struct lma::Assembly<ba::InertialSolver::Problem, double>;
extern template ba::InertialSolver& ba::InertialSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
extern template class lma::Bundle<ba::InertialTofSolver::Problem>;
extern template struct lma::Assembly<ba::InertialTofSolver::Problem, double>;
extern template ba::InertialTofSolver& ba::InertialTofSolver::solve(const ba::SchurLdlt&,
                                                                   lma::default_callbacks_for_solver);
extern template class lma::Bundle<ba::BiasSolver::Problem>;
extern template struct lma::Assembly<ba::BiasSolver::Problem, double>;
extern template ba::BiasSolver& ba::BiasSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
