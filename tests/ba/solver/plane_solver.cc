// The plane problem set's one instance TU.
#include "tests/ba/solver/plane_solver.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba_test::PlaneSolver::Problem>;
template struct lma::Assembly<ba_test::PlaneSolver::Problem, double>;
template ba_test::PlaneSolver& ba_test::PlaneSolver::solve(const ba_test::PlaneLdlt&, lma::default_callbacks_for_solver);
