// The odometry problem set's one instance TU.
#include "tests/preintegration/solver/odo_solver.h"

#include "slam/lma/solver_impl.h"

// Each definition here answers an extern template declaration in the header; dropping one leaves
// the tests that use it with unresolved symbols.
template class lma::Bundle<preint_test::OdoPosejSolver::Problem>;
template struct lma::Assembly<preint_test::OdoPosejSolver::Problem, double>;
template preint_test::OdoPosejSolver& preint_test::OdoPosejSolver::solve(const preint_test::OdoLdlt&,
                                                                        lma::default_callbacks_for_solver);
