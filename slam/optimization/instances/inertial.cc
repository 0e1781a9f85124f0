// The inertial window's problem set, Schur complement with dense LDLT.
#include "slam/optimization/inertial_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::InertialSolver::Problem>;
template struct lma::Assembly<ba::InertialSolver::Problem, double>;
template ba::InertialSolver& ba::InertialSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
