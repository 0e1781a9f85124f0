// The problem sets of the rigid alignment and the anchor shift refinement: one double-precision
// pose block, dense LDLT, instantiated in slam/map/instances/rigid_alignment.cc.
#pragma once

#include "slam/lma/report.h"
#include "slam/lma/solver.h"
#include "slam/map/rigid_alignment.h"

namespace rigid_alignment {

using PoseBlock = fq::Transform_<double>;
using PlainSolver = lma::Solver<ttt::List<PoseBlock>, ComputeRT<0>>;
using RobustSolver = lma::Solver<ttt::List<PoseBlock>, ComputeRT<1>>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace rigid_alignment

extern template class lma::Bundle<rigid_alignment::PlainSolver::Problem>;
extern template struct lma::Assembly<rigid_alignment::PlainSolver::Problem, double>;
extern template rigid_alignment::PlainSolver& rigid_alignment::PlainSolver::solve(const rigid_alignment::Ldlt&,
                                                                                  lma::default_callbacks_for_solver);
extern template class lma::Bundle<rigid_alignment::RobustSolver::Problem>;
extern template struct lma::Assembly<rigid_alignment::RobustSolver::Problem, double>;
extern template rigid_alignment::RobustSolver& rigid_alignment::RobustSolver::solve(
    const rigid_alignment::Ldlt&, lma::default_callbacks_for_solver);
