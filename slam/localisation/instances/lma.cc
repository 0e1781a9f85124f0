// The pose refinement's problem set: robust reprojections alone, dense single-precision LDLT.
#include "slam/localisation/pose_refinement_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<pose_refinement::LmaSolver::Problem>;
template struct lma::Assembly<pose_refinement::LmaSolver::Problem, float>;
template pose_refinement::LmaSolver& pose_refinement::LmaSolver::solve(const pose_refinement::Ldlt&, lma::enable_verbose_output);
template pose_refinement::LmaSolver& pose_refinement::LmaSolver::solve(const pose_refinement::Ldlt&, lma::default_callbacks_for_solver);
