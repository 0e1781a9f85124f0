// The constraint pose optimisation's problem set, Schur complement with PCG, silent.
#include "slam/loopclosure/constraint_solver.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<loop_closure::ConstraintSolver::Problem>;
template struct lma::Assembly<loop_closure::ConstraintSolver::Problem, double>;
template loop_closure::ConstraintSolver& loop_closure::ConstraintSolver::solve(const loop_closure::SchurPcg&,
                                                                             lma::default_callbacks_for_solver);
