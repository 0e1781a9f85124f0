// The problem sets of the single-precision pose refinements: robust reprojections alone, with the
// velocity-and-rotation prior, with the pre-integration prior, and the two-pose inertial window;
// each instantiated in its own unit under slam/localisation/instances/.
#pragma once

#include "slam/lma/report.h"
#include "slam/lma/solver.h"
#include "slam/localisation/inertial_residuals.h"
#include "slam/localisation/pose_priors.h"
#include "slam/localisation/reprojection_pose.h"

namespace pose_refinement {

using PoseBlock = fq::Transform_<float>;
using ReprojectionRobust = ReprojectionPose<float, 1>;
using ReprojectionPlain = ReprojectionPose<float, 0>;

using LmaSolver = lma::Solver<ttt::List<PoseBlock>, ReprojectionRobust>;
using Lma2Solver = lma::Solver<ttt::List<PoseBlock>, ReprojectionRobust, ErrorVelocity>;
using Lma3Solver = lma::Solver<ttt::List<PoseBlock>, ErrorPreInt, ReprojectionRobust, ErrorVelocity2>;
using InertialSolver = lma::Solver<ttt::List<PoseBlock>, ReprojectionPlain, LastChanceError, LastChanceErrorVelocity,
                                   LastChanceError0, LastChanceErrorVelocity0>;

using Ldlt = lma::LdltTag<lma::Eig, float, 0>;

}  // namespace pose_refinement

// These declarations stop each including unit from implicitly instantiating the solver code. Every
// one needs a matching explicit instantiation definition in exactly one linked unit, otherwise its
// uses fail at link time.
extern template class lma::Bundle<pose_refinement::LmaSolver::Problem>;
extern template struct lma::Assembly<pose_refinement::LmaSolver::Problem, float>;
// solve is a template on the callback type, so each callback kind needs its own declaration. A
// call with a kind not declared here is instantiated in the calling unit instead.
extern template pose_refinement::LmaSolver& pose_refinement::LmaSolver::solve(const pose_refinement::Ldlt&,
                                                                              lma::enable_verbose_output);
// LmaSolver is the one set declared with both callback kinds; robuste_compute_pose_lma uses the
// verbose one.
extern template pose_refinement::LmaSolver& pose_refinement::LmaSolver::solve(const pose_refinement::Ldlt&,
                                                                              lma::default_callbacks_for_solver);
// Named through the alias, so a change to Lma2Solver's residual list changes the type declared
// here, and its instantiation has to be rebuilt with it.
extern template class lma::Bundle<pose_refinement::Lma2Solver::Problem>;
extern template struct lma::Assembly<pose_refinement::Lma2Solver::Problem, float>;
// Matches the verbose callback that robuste_compute_pose_lma2 passes.
extern template pose_refinement::Lma2Solver& pose_refinement::Lma2Solver::solve(const pose_refinement::Ldlt&,
                                                                                lma::enable_verbose_output);
extern template class lma::Bundle<pose_refinement::Lma3Solver::Problem>;
// The scalar is float, as in Ldlt and PoseBlock.
extern template struct lma::Assembly<pose_refinement::Lma3Solver::Problem, float>;
// Matches the default callbacks that robuste_compute_pose_lma3 passes; giving that function a
// verbose report calls for another declaration and definition pair.
extern template pose_refinement::Lma3Solver& pose_refinement::Lma3Solver::solve(const pose_refinement::Ldlt&,
                                                                                lma::default_callbacks_for_solver);
// This set uses ReprojectionPlain, so its reprojections are a different type from the robust ones
// above and share no instantiation with them.
extern template class lma::Bundle<pose_refinement::InertialSolver::Problem>;
extern template struct lma::Assembly<pose_refinement::InertialSolver::Problem, float>;
extern template pose_refinement::InertialSolver& pose_refinement::InertialSolver::solve(const pose_refinement::Ldlt&,
                                                                                        lma::enable_verbose_output);
