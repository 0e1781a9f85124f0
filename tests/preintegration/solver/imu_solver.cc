// The inertial problem sets' one instance TU.
#include "tests/preintegration/solver/imu_solver.h"

#include "slam/lma/solver_impl.h"

// These definitions pair with the extern template declarations in the header, which keep including
// units from instantiating the same members implicitly. A changed problem set or solve signature
// has to be changed in both places, or linking fails.
template class lma::Bundle<preint_test::PosejSolver::Problem>;
template struct lma::Assembly<preint_test::PosejSolver::Problem, double>;
template preint_test::PosejSolver& preint_test::PosejSolver::solve(const preint_test::Ldlt&,
                                                                  lma::default_callbacks_for_solver);
template class lma::Bundle<preint_test::BiasPosejSolver::Problem>;
template struct lma::Assembly<preint_test::BiasPosejSolver::Problem, double>;
template preint_test::BiasPosejSolver& preint_test::BiasPosejSolver::solve(const preint_test::Ldlt&,
                                                                          lma::default_callbacks_for_solver);
