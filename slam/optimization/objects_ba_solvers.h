// The map objects' bundle adjustments' problem sets: the chessboard window (poses, boards, points;
// Schur complement with dense LDLT), the board fit (whole-system LDLT) and the tag window (poses
// and tag poses, velocities, points; Schur complement with dense LDLT), all with the iteration
// report, each instantiated in its own unit under slam/optimization/instances/.
#pragma once

#include "slam/lma/solver.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/chessboard_factors.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/reprojection.h"
#include "slam/optimization/tag_factors.h"

#include <Eigen/Core>

namespace ba {

using ChessboardSolver =
    lma::Solver<ttt::List<fq::Transform_<double>, w::ChessBoard, Eigen::Vector3d>, ReprojectionPoseP3D<0>,
                ReprojectionP3D_<0>, w::MinimiseChessBoardP3D, w::MinimiseNoChessBoardP3D, w::MinimiseChessBoardNoP3D>;
using ChessboardFitSolver = lma::Solver<w::MinimiseChessBoardNoP3D2>;
using TagSolver = lma::Solver<InertialParams, ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, MinimiseTagKF,
                              MinimiseTagKFInv, MinimiseTag, PreintegratedImuPoses, PreintegratedImuPosej,
                              PreintegratedImuPosei>;

}  // namespace ba

extern template class lma::Bundle<ba::ChessboardSolver::Problem>;
extern template struct lma::Assembly<ba::ChessboardSolver::Problem, double>;
extern template ba::ChessboardSolver& ba::ChessboardSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
extern template class lma::Bundle<ba::ChessboardFitSolver::Problem>;
extern template struct lma::Assembly<ba::ChessboardFitSolver::Problem, double>;
extern template ba::ChessboardFitSolver& ba::ChessboardFitSolver::solve(const ba::Ldlt&, lma::enable_verbose_output);
extern template class lma::Bundle<ba::TagSolver::Problem>;
extern template struct lma::Assembly<ba::TagSolver::Problem, double>;
extern template ba::TagSolver& ba::TagSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
