// The problem sets of the inertial layer: the per-sample rotation refinement (VRAT_ROTATION) and
// the per-frame bias problem (SBiasError), both dense LDLT, instantiated in
// slam/inertial/instances/inertial.cc.
#pragma once

#include "slam/inertial/bias_smoother.h"
#include "slam/inertial/gravity_init.h"
#include "slam/lma/solver.h"

namespace inertial {

using RotationSolver = lma::Solver<VRAT_ROTATION>;
using BiasSolver = lma::Solver<SBiasError>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace inertial

extern template class lma::Bundle<inertial::RotationSolver::Problem>;
extern template struct lma::Assembly<inertial::RotationSolver::Problem, double>;
extern template inertial::RotationSolver& inertial::RotationSolver::solve(const inertial::Ldlt&,
                                                                         lma::default_callbacks_for_solver);
extern template class lma::Bundle<inertial::BiasSolver::Problem>;
extern template struct lma::Assembly<inertial::BiasSolver::Problem, double>;
extern template inertial::BiasSolver& inertial::BiasSolver::solve(const inertial::Ldlt&,
                                                                 lma::default_callbacks_for_solver);
