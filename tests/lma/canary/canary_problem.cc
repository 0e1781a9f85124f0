// The double-precision canary set's instance TU (the single-precision set has its own, so each
// stays within the compile-time budget on its own).
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<canary::Solver::Problem>;
template struct lma::Assembly<canary::Solver::Problem, double>;
template canary::Solver& canary::Solver::solve(const canary::Ldlt&, lma::default_callbacks_for_solver);
template canary::Solver& canary::Solver::solve(const canary::Ldlt&, lma::enable_verbose_output);
