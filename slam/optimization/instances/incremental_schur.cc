// The incremental window's problem set, Schur complement with dense LDLT.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::IncrementalSolver::Problem>;
template struct lma::Assembly<ba::IncrementalSolver::Problem, double>;
template ba::IncrementalSolver& ba::IncrementalSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
