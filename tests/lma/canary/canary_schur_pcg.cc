// The canary problem set of the largest shape on the Schur path with PCG.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template canary::Solver& canary::Solver::solve(const canary::Pcg1&, lma::default_callbacks_for_solver);
