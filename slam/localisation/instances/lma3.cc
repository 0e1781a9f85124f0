// The pose refinement's problem set: pre-integration prior with the robust reprojections, dense single-precision LDLT.
#include "slam/localisation/pose_refinement_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<pose_refinement::Lma3Solver::Problem>;
template struct lma::Assembly<pose_refinement::Lma3Solver::Problem, float>;
template pose_refinement::Lma3Solver& pose_refinement::Lma3Solver::solve(const pose_refinement::Ldlt&, lma::default_callbacks_for_solver);
