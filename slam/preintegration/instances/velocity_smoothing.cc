// The velocity smoothing's problem set, dense LDLT.
#include "slam/preintegration/inertial_init_solvers.h"

#include "slam/lma/solver_impl.h"

// Each definition supplies the code that the header's matching extern template declaration leaves
// to another translation unit, so the signatures must stay in step.
template class lma::Bundle<inertial_init::VelocitySolver::Problem>;
template struct lma::Assembly<inertial_init::VelocitySolver::Problem, double>;
template inertial_init::VelocitySolver& inertial_init::VelocitySolver::solve(const inertial_init::Ldlt&,
                                                                            lma::default_callbacks_for_solver);
