// The rig recalibration's problem sets: rectifying rotations (dense LDLT) and focal blocks with
// eliminated depths (Schur complement, dense LDLT).
#include "slam/optimization/recalibration_solvers.h"

#include "slam/lma/solver_impl.h"

// solve is a member template, so instantiating the classes does not emit it: each pairing of
// linear solver and callback type needs its own line.
template class lma::Bundle<recalibration::RectificationSolver::Problem>;
template struct lma::Assembly<recalibration::RectificationSolver::Problem, double>;
template recalibration::RectificationSolver& recalibration::RectificationSolver::solve(const recalibration::Ldlt&,
                                                                                      lma::enable_verbose_output);
// The callback type is part of the signature, so the silent solve is a separate function from the
// reporting one above.
template recalibration::RectificationSolver& recalibration::RectificationSolver::solve(
    const recalibration::Ldlt&, lma::default_callbacks_for_solver);
// Both solves of this problem take the Schur solver type, where the rectification takes plain
// Ldlt; the two are not interchangeable at the call.
template class lma::Bundle<recalibration::IntrinsicSolver::Problem>;
template struct lma::Assembly<recalibration::IntrinsicSolver::Problem, double>;
template recalibration::IntrinsicSolver& recalibration::IntrinsicSolver::solve(const recalibration::SchurLdlt&,
                                                                              lma::enable_verbose_output);
template recalibration::IntrinsicSolver& recalibration::IntrinsicSolver::solve(const recalibration::SchurLdlt&,
                                                                              lma::default_callbacks_for_solver);
