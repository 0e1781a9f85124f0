// The pose refinement's problem set: robust reprojections with the velocity-and-rotation prior, dense single-precision LDLT.
#include "slam/localisation/pose_refinement_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<pose_refinement::Lma2Solver::Problem>;
template struct lma::Assembly<pose_refinement::Lma2Solver::Problem, float>;
template pose_refinement::Lma2Solver& pose_refinement::Lma2Solver::solve(const pose_refinement::Ldlt&, lma::enable_verbose_output);
