// The whole-map problem set, Schur complement with dense LDLT.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::WholeMapSolver::Problem>;
template struct lma::Assembly<ba::WholeMapSolver::Problem, double>;
template ba::WholeMapSolver& ba::WholeMapSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
