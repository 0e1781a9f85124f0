// The essential graph's problem sets (six degrees of freedom per pose, or position and yaw),
// whole-system sparse LDLT and PCG, silent.
#include "slam/loopclosure/essential_graph_solver.h"

#include "slam/lma/solver_impl.h"
#include "slam/lma/sparse_impl.h"

template class lma::Bundle<loop_closure::EssentialGraphSolver::Problem>;
template struct lma::Assembly<loop_closure::EssentialGraphSolver::Problem, double>;
template loop_closure::EssentialGraphSolver& loop_closure::EssentialGraphSolver::solve(
    const loop_closure::EssentialGraphPcg&, lma::default_callbacks_for_solver);
template loop_closure::EssentialGraphSolver& loop_closure::EssentialGraphSolver::solve(
    const loop_closure::EssentialGraphSparse&, lma::default_callbacks_for_solver);
template class lma::Bundle<loop_closure::YawEssentialGraphSolver::Problem>;
template struct lma::Assembly<loop_closure::YawEssentialGraphSolver::Problem, double>;
template loop_closure::YawEssentialGraphSolver& loop_closure::YawEssentialGraphSolver::solve(
    const loop_closure::EssentialGraphSparse&, lma::default_callbacks_for_solver);
