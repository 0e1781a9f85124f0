// The board fit's problem set, whole-system LDLT and the iteration report.
#include "slam/optimization/objects_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::ChessboardFitSolver::Problem>;
template struct lma::Assembly<ba::ChessboardFitSolver::Problem, double>;
template ba::ChessboardFitSolver& ba::ChessboardFitSolver::solve(const ba::Ldlt&, lma::enable_verbose_output);
