// The pose refinement's problem set: two-pose inertial window, dense single-precision LDLT.
#include "slam/localisation/pose_refinement_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<pose_refinement::InertialSolver::Problem>;
template struct lma::Assembly<pose_refinement::InertialSolver::Problem, float>;
template pose_refinement::InertialSolver& pose_refinement::InertialSolver::solve(const pose_refinement::Ldlt&, lma::enable_verbose_output);
