// The rotation refinement's residual differentiated numerically (forward differences), to compare
// the solve with its analytic Jacobian against one with exact derivatives of the same residual.
#pragma once

#include "slam/inertial/gravity_init.h"
#include "slam/lma/solver.h"

struct NumericVrat {
    VRAT_ROTATION f;
    bool operator()(const Eigen::Matrix3d& R, Eigen::Matrix<double, 6, 1>& r) const { return f(R, r); }
};

using NumericRotationSolver = lma::Solver<NumericVrat>;
using NumericLdlt = lma::LdltTag<lma::Eig, double, 0>;

extern template class lma::Bundle<NumericRotationSolver::Problem>;
extern template struct lma::Assembly<NumericRotationSolver::Problem, double>;
extern template NumericRotationSolver& NumericRotationSolver::solve(const NumericLdlt&,
                                                                   lma::default_callbacks_for_solver);
