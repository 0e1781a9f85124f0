// The problem set of the double-precision pose refinement of a relocalisation match set: robust
// reprojections on one double body-pose block, dense LDLT; instantiated in
// slam/localisation/instances/relocalization.cc.
#pragma once

#include "slam/lma/report.h"
#include "slam/lma/solver.h"
#include "slam/localisation/reprojection_pose.h"

namespace relocalization_refinement {

using PoseBlock = fq::Transform_<double>;
using Reprojection = ReprojectionPose<double, 1>;
using Solver = lma::Solver<ttt::List<PoseBlock>, Reprojection>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace relocalization_refinement

extern template class lma::Bundle<relocalization_refinement::Solver::Problem>;
extern template struct lma::Assembly<relocalization_refinement::Solver::Problem, double>;
extern template relocalization_refinement::Solver& relocalization_refinement::Solver::solve(
    const relocalization_refinement::Ldlt&, lma::default_callbacks_for_solver);
