// The incremental window's problem set with the depth factors, Schur complement with dense LDLT.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::IncrementalTofSolver::Problem>;
template struct lma::Assembly<ba::IncrementalTofSolver::Problem, double>;
template ba::IncrementalTofSolver& ba::IncrementalTofSolver::solve(const ba::SchurLdlt&,
                                                                  lma::default_callbacks_for_solver);
