// The single-precision canary set's instance TU.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

// Explicitly instantiates the float solver's bundle, its assembly and its LdltF solve, once with
// the default callbacks and once with verbose output.
template class lma::Bundle<canary::SolverF::Problem>;
template struct lma::Assembly<canary::SolverF::Problem, float>;
template canary::SolverF& canary::SolverF::solve(const canary::LdltF&, lma::default_callbacks_for_solver);
template canary::SolverF& canary::SolverF::solve(const canary::LdltF&, lma::enable_verbose_output);
