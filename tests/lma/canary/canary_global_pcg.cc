// The canary problem set of the largest shape on the whole-system PCG.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template canary::Solver& canary::Solver::solve(const canary::Pcg0&, lma::default_callbacks_for_solver);
