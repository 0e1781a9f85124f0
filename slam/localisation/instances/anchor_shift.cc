// The anchor shift refinement's problem set: robust reprojections on one pose, dense double LDLT.
#include "slam/localisation/anchor_shift_solver.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<anchor_shift::Solver::Problem>;
template struct lma::Assembly<anchor_shift::Solver::Problem, double>;
template anchor_shift::Solver& anchor_shift::Solver::solve(const anchor_shift::Ldlt&,
                                                           lma::default_callbacks_for_solver);
