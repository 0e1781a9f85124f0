// The inertial problem sets the pre-integration tests solve: a later keyframe's pose and velocity
// under one plain inertial factor, and under one bias-aware factor, by dense LDLT.
#pragma once

#include "slam/lma/solver.h"
#include "slam/preintegration/imu_bias_factors.h"
#include "slam/preintegration/imu_factors.h"

namespace preint_test {

using PosejSolver = lma::Solver<PreintegratedImuPosej>;
using BiasPosejSolver = lma::Solver<PreintegratedImuBiasPosej>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace preint_test

extern template class lma::Bundle<preint_test::PosejSolver::Problem>;
extern template struct lma::Assembly<preint_test::PosejSolver::Problem, double>;
extern template preint_test::PosejSolver& preint_test::PosejSolver::solve(const preint_test::Ldlt&,
                                                                         lma::default_callbacks_for_solver);
extern template class lma::Bundle<preint_test::BiasPosejSolver::Problem>;
extern template struct lma::Assembly<preint_test::BiasPosejSolver::Problem, double>;
extern template preint_test::BiasPosejSolver& preint_test::BiasPosejSolver::solve(const preint_test::Ldlt&,
                                                                                 lma::default_callbacks_for_solver);
