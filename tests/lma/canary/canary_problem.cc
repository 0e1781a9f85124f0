// The canary problem set's one instance TU.
#include "tests/lma/canary/canary_problem.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<canary::Solver::Problem>;
template struct lma::Assembly<canary::Solver::Problem, double>;
