// The inertial layer's problem sets, dense LDLT.
#include "slam/inertial/inertial_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<inertial::RotationSolver::Problem>;
template struct lma::Assembly<inertial::RotationSolver::Problem, double>;
template inertial::RotationSolver& inertial::RotationSolver::solve(const inertial::Ldlt&,
                                                                  lma::default_callbacks_for_solver);
template class lma::Bundle<inertial::BiasSolver::Problem>;
template struct lma::Assembly<inertial::BiasSolver::Problem, double>;
template inertial::BiasSolver& inertial::BiasSolver::solve(const inertial::Ldlt&, lma::default_callbacks_for_solver);
