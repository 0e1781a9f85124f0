// The plane problem set the bundle-adjustment tests solve: a plane and a horizontal plane, each
// fitted to fixed points, by dense LDLT.
#pragma once

#include "slam/lma/solver.h"
#include "slam/optimization/plane_constraints.h"

namespace ba_test {

using PlaneSolver = lma::Solver<w::MinimisePlanNoP3D, w::MinimiseHPlanNoP3D>;
using PlaneLdlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace ba_test

extern template class lma::Bundle<ba_test::PlaneSolver::Problem>;
extern template struct lma::Assembly<ba_test::PlaneSolver::Problem, double>;
extern template ba_test::PlaneSolver& ba_test::PlaneSolver::solve(const ba_test::PlaneLdlt&,
                                                                 lma::default_callbacks_for_solver);
