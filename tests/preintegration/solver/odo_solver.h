// The odometry problem set the pre-integration tests solve: a later keyframe pose under one
// odometry factor (the earlier keyframe fixed) and one ground-plane factor, by dense LDLT.
#pragma once

#include "slam/lma/solver.h"
#include "slam/preintegration/odo_factors.h"

namespace preint_test {

using OdoPosejSolver = lma::Solver<PreintegratedOdoPosej, Planefactor>;
using OdoLdlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace preint_test

extern template class lma::Bundle<preint_test::OdoPosejSolver::Problem>;
extern template struct lma::Assembly<preint_test::OdoPosejSolver::Problem, double>;
extern template preint_test::OdoPosejSolver& preint_test::OdoPosejSolver::solve(const preint_test::OdoLdlt&,
                                                                               lma::default_callbacks_for_solver);
