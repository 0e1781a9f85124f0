// The single-precision canary problem set on the Schur path with LDLT.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template canary::SolverF& canary::SolverF::solve(const canary::LdltF1&, lma::default_callbacks_for_solver);
