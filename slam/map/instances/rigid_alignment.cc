// The rigid alignment's problem sets: plain and robust point-pair residuals on one pose, dense
// double LDLT.
#include "slam/map/rigid_alignment_solvers.h"

#include "slam/lma/solver_impl.h"

// Explicit instantiation makes the compiler emit every member of Bundle for this problem here,
// from the template bodies that solver_impl.h brings in.
template class lma::Bundle<rigid_alignment::PlainSolver::Problem>;
template struct lma::Assembly<rigid_alignment::PlainSolver::Problem, double>;
// solve is itself a template, so each pairing of LDLT tag and callbacks needs its own line; a call
// with other arguments is not covered by this one.
template rigid_alignment::PlainSolver& rigid_alignment::PlainSolver::solve(const rigid_alignment::Ldlt&,
                                                                           lma::default_callbacks_for_solver);
template class lma::Bundle<rigid_alignment::RobustSolver::Problem>;
template struct lma::Assembly<rigid_alignment::RobustSolver::Problem, double>;
template rigid_alignment::RobustSolver& rigid_alignment::RobustSolver::solve(const rigid_alignment::Ldlt&,
                                                                             lma::default_callbacks_for_solver);
