// The multi-camera MLPnP refinement, dense LDLT.
#include "slam/geometry/pose_solvers.h"

#include "slam/lma/solver_impl.h"

// Explicit instantiation puts the solver code for this problem into this translation unit, where
// the implementation header is included, so that callers can link to it.
template class lma::Bundle<geometry_solvers::McsMlpnpSolver::Problem>;
template struct lma::Assembly<geometry_solvers::McsMlpnpSolver::Problem, double>;
template geometry_solvers::McsMlpnpSolver& geometry_solvers::McsMlpnpSolver::solve(const geometry_solvers::Ldlt&,
                                                                                   lma::enable_verbose_output);
