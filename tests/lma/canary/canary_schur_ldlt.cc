// The canary problem set of the largest shape on the Schur path with LDLT.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template canary::Solver& canary::Solver::solve(const canary::Ldlt1&, lma::default_callbacks_for_solver);
