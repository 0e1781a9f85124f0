// The double-precision relocalisation refinement's problem set: robust reprojections alone, dense
// double LDLT.
#include "slam/localisation/relocalization_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<relocalization_refinement::Solver::Problem>;
template struct lma::Assembly<relocalization_refinement::Solver::Problem, double>;
template relocalization_refinement::Solver& relocalization_refinement::Solver::solve(
    const relocalization_refinement::Ldlt&, lma::default_callbacks_for_solver);
