// The single-camera MLPnP refinement, dense LDLT.
#include "slam/geometry/pose_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<geometry_solvers::MlpnpSolver::Problem>;
template struct lma::Assembly<geometry_solvers::MlpnpSolver::Problem, double>;
// Only the pairing of Ldlt with enable_verbose_output is instantiated here; solving with other
// argument types needs a further instantiation.
template geometry_solvers::MlpnpSolver& geometry_solvers::MlpnpSolver::solve(const geometry_solvers::Ldlt&,
                                                                             lma::enable_verbose_output);
