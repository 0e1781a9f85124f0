// The rig motion problem over rig poses and points, conjugate gradient on the whole system.
#include "slam/geometry/pose_solvers.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<geometry_solvers::RigSolver::Problem>;
template struct lma::Assembly<geometry_solvers::RigSolver::Problem, double>;
template geometry_solvers::RigSolver& geometry_solvers::RigSolver::solve(const geometry_solvers::Pcg&,
                                                                         lma::enable_verbose_output);
