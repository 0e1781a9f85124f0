// The hand fit's problem set: 23 model parameters and the scale, dense double LDLT.
#include "slam/hand/hand_fit_solver.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<hg::HandFitSolver::Problem>;
template struct lma::Assembly<hg::HandFitSolver::Problem, double>;
template hg::HandFitSolver& hg::HandFitSolver::solve(const hg::HandFitLdlt&, lma::default_callbacks_for_solver);
