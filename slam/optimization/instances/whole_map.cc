// The whole-map problem set, Schur complement with dense LDLT, silent or with the iteration report.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::WholeMapSolver::Problem>;
template struct lma::Assembly<ba::WholeMapSolver::Problem, double>;
template ba::WholeMapSolver& ba::WholeMapSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
template ba::WholeMapSolver& ba::WholeMapSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
