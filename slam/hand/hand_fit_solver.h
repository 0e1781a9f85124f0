// The hand fit's problem set: the hand model and its length scale under the keypoint, depth and
// joint-limit residuals, dense LDLT, instantiated in slam/hand/instances/hand_fit.cc.
#pragma once

#include "slam/hand/hand_residuals.h"
#include "slam/lma/report.h"
#include "slam/lma/solver.h"

namespace hg {

using HandFitSolver =
    lma::Solver<ttt::List<HandModel, double>, ErrorWrtDetectedBones, ErrorWrtDepthSensing, ErrorJointLimit>;
using HandFitLdlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace hg

extern template class lma::Bundle<hg::HandFitSolver::Problem>;
extern template struct lma::Assembly<hg::HandFitSolver::Problem, double>;
extern template hg::HandFitSolver& hg::HandFitSolver::solve(const hg::HandFitLdlt&, lma::default_callbacks_for_solver);
