// The anchored bundle adjustment of a gravity-aligned map, Schur complement with dense LDLT, silent.
#include "slam/loopclosure/yaw_anchored_adjustment.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<loop_closure::YawAnchoredSolver::Problem>;
template struct lma::Assembly<loop_closure::YawAnchoredSolver::Problem, double>;
template loop_closure::YawAnchoredSolver& loop_closure::YawAnchoredSolver::solve(const ba::SchurLdlt&,
                                                                                 lma::default_callbacks_for_solver);
