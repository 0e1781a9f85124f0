// The inertial window's problem set with bias blocks, Schur complement with dense LDLT.
#include "slam/optimization/inertial_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::BiasSolver::Problem>;
template struct lma::Assembly<ba::BiasSolver::Problem, double>;
template ba::BiasSolver& ba::BiasSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
