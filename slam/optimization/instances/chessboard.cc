// The chessboard window's problem set, Schur complement with dense LDLT and the iteration report.
#include "slam/optimization/objects_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::ChessboardSolver::Problem>;
template struct lma::Assembly<ba::ChessboardSolver::Problem, double>;
template ba::ChessboardSolver& ba::ChessboardSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
