// The inertial map initialisation's problem set, dense LDLT with the iteration report.
#include "slam/preintegration/inertial_init_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<inertial_init::InitSolver::Problem>;
template struct lma::Assembly<inertial_init::InitSolver::Problem, double>;
template inertial_init::InitSolver& inertial_init::InitSolver::solve(const inertial_init::Ldlt&,
                                                                    lma::enable_verbose_output);
