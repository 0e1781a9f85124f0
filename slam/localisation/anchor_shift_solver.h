// The anchor shift refinement's problem set: robust reprojections on one double-precision pose,
// dense LDLT, instantiated in slam/localisation/instances/anchor_shift.cc.
#pragma once

#include "slam/lma/report.h"
#include "slam/lma/solver.h"
#include "slam/localisation/anchor_drift.h"

namespace anchor_shift {

using Solver = lma::Solver<ttt::List<fq::Transform_<double>>, ComputeRT2D>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace anchor_shift

extern template class lma::Bundle<anchor_shift::Solver::Problem>;
extern template struct lma::Assembly<anchor_shift::Solver::Problem, double>;
extern template anchor_shift::Solver& anchor_shift::Solver::solve(const anchor_shift::Ldlt&,
                                                                  lma::default_callbacks_for_solver);
