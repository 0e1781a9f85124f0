// The problem set of the constraint pose optimisation: reprojections (pose and point, point only)
// and the two relative-pose residuals, Schur complement of the points with the reduced system by
// block-Jacobi PCG; instantiated in slam/loopclosure/instances/constraints.cc.
#pragma once

#include "slam/lma/solver.h"
#include "slam/loopclosure/constraint_optimization.h"
#include "slam/optimization/reprojection.h"

class Solution;
struct Config;

namespace loop_closure {

using ConstraintSolver =
    lma::Solver<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, RelativeDistance2Pose, RelativeDistance1Pose>;
using SchurPcg = lma::PcgTag<lma::Eig, double, 1>;

// The residuals of optimise_with_constraints2 added to solver (see there); the indices are checked
// first (std::out_of_range, nothing added). The residuals point into map.
void add_constraint_problem(ConstraintSolver& solver, const RelativeConstraints& constraints, Solution& map,
                            const Config& config, bool with_reprojection);
// Its linear solver: tolerance 0.9999, at most 100 iterations, no recomputed residual.
SchurPcg constraint_pcg();

}  // namespace loop_closure

template <>
struct ttt::TypeName<RelativeDistance2Pose> {
    static constexpr std::string_view value = "RelativeDistance2Pose";
};
template <>
struct ttt::TypeName<RelativeDistance1Pose> {
    static constexpr std::string_view value = "RelativeDistance1Pose";
};

extern template class lma::Bundle<loop_closure::ConstraintSolver::Problem>;
extern template struct lma::Assembly<loop_closure::ConstraintSolver::Problem, double>;
extern template loop_closure::ConstraintSolver& loop_closure::ConstraintSolver::solve(
    const loop_closure::SchurPcg&, lma::default_callbacks_for_solver);
