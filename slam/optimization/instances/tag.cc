// The tag window's problem set, Schur complement with dense LDLT and the iteration report.
#include "slam/optimization/objects_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::TagSolver::Problem>;
template struct lma::Assembly<ba::TagSolver::Problem, double>;
template ba::TagSolver& ba::TagSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
