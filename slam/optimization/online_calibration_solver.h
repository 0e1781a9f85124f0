// The online calibration's problem set: intrinsic, pose, 5-DoF extrinsic and point blocks under
// the six reprojection functor types, Schur complement of the points with a dense LDLT, silent or
// with the iteration report; instantiated in slam/optimization/instances/online_calibration.cc.
#pragma once

#include "slam/lma/solver.h"
#include "slam/optimization/online_calibration.h"

namespace ba {

// Type order Intrinsic, pose, ExtrinsicSM, point: the reduced system lists the intrinsics, then
// the poses, then the extrinsics; the points are eliminated.
using OnlineCalibrationParams = ttt::List<Intrinsic, fq::Transform_<double>, ExtrinsicSM, Eigen::Vector3d>;
using OnlineCalibrationSolver = lma::SolverFC<CalibrationFactors, OnlineCalibrationParams>;
using OnlineCalibrationBase = OnlineCalibrationSolver::Base;
using OnlineCalibrationSchur = lma::LdltTag<lma::Eig, double, 1>;

}  // namespace ba

extern template class lma::Bundle<ba::OnlineCalibrationBase::Problem>;
extern template struct lma::Assembly<ba::OnlineCalibrationBase::Problem, double>;
extern template ba::OnlineCalibrationBase& ba::OnlineCalibrationBase::solve(const ba::OnlineCalibrationSchur&,
                                                                           lma::enable_verbose_output);
extern template ba::OnlineCalibrationBase& ba::OnlineCalibrationBase::solve(const ba::OnlineCalibrationSchur&,
                                                                           lma::default_callbacks_for_solver);
