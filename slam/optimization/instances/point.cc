// The one-point problem set, dense LDLT.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::PointSolver::Problem>;
template struct lma::Assembly<ba::PointSolver::Problem, double>;
template ba::PointSolver& ba::PointSolver::solve(const ba::Ldlt&, lma::default_callbacks_for_solver);
