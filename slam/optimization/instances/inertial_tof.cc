// The inertial window's problem set with the depth factors, Schur complement with dense LDLT.
#include "slam/optimization/inertial_ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::InertialTofSolver::Problem>;
template struct lma::Assembly<ba::InertialTofSolver::Problem, double>;
template ba::InertialTofSolver& ba::InertialTofSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
