// The problem sets of the rig recalibration: the rectifying rotations of a stereo pair (dense
// LDLT) and the focal blocks with one depth per correspondence (depths eliminated by the Schur
// complement), instantiated in slam/optimization/instances/recalibration.cc.
#pragma once

#include "slam/lma/report.h"
#include "slam/lma/solver.h"
#include "slam/optimization/recalibration.h"
#include "slam/optimization/stereo_rectification.h"

namespace recalibration {

using RectificationSolver = lma::Solver<ttt::List<Eigen::Matrix3d>, CF_SRect_Rr, CF_SRect_Rl_Rr>;
using IntrinsicSolver = lma::Solver<ttt::List<lma::IntrinsicFocal, double>, Error>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;
using SchurLdlt = lma::LdltTag<lma::Eig, double, 1>;

}  // namespace recalibration

extern template class lma::Bundle<recalibration::RectificationSolver::Problem>;
extern template struct lma::Assembly<recalibration::RectificationSolver::Problem, double>;
extern template recalibration::RectificationSolver& recalibration::RectificationSolver::solve(
    const recalibration::Ldlt&, lma::enable_verbose_output);
extern template recalibration::RectificationSolver& recalibration::RectificationSolver::solve(
    const recalibration::Ldlt&, lma::default_callbacks_for_solver);
extern template class lma::Bundle<recalibration::IntrinsicSolver::Problem>;
extern template struct lma::Assembly<recalibration::IntrinsicSolver::Problem, double>;
extern template recalibration::IntrinsicSolver& recalibration::IntrinsicSolver::solve(const recalibration::SchurLdlt&,
                                                                                     lma::enable_verbose_output);
extern template recalibration::IntrinsicSolver& recalibration::IntrinsicSolver::solve(const recalibration::SchurLdlt&,
                                                                                     lma::default_callbacks_for_solver);
