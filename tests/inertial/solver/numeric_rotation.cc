// The numerically differentiated rotation refinement, dense LDLT.
#include "tests/inertial/solver/numeric_rotation.h"

#include "slam/lma/solver_impl.h"

// These definitions match the extern template declarations in the header, so including files need
// not instantiate the solver themselves.
template class lma::Bundle<NumericRotationSolver::Problem>;
template struct lma::Assembly<NumericRotationSolver::Problem, double>;
template NumericRotationSolver& NumericRotationSolver::solve(const NumericLdlt&, lma::default_callbacks_for_solver);
