// The incremental window's problem set, PCG over the whole system.
#include "slam/optimization/ba_solvers.h"

#include "slam/lma/solver_impl.h"

template ba::IncrementalSolver& ba::IncrementalSolver::solve(const ba::Pcg&, lma::default_callbacks_for_solver);
