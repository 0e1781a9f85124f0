// The bundle adjustments' problem sets: the incremental window (Schur with dense LDLT, or PCG
// over the points), the same with the depth factors (Schur with dense LDLT), the whole map (Schur
// with dense LDLT) and one point (dense LDLT), each instantiated in its own unit under
// slam/optimization/instances/.
#pragma once

#include "slam/lma/solver.h"
#include "slam/map/tof_factors.h"
#include "slam/optimization/reprojection.h"

namespace ba {

using IncrementalSolver = lma::Solver<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, DeprecatedReprojectionPose>;
using IncrementalTofSolver = lma::Solver<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, DeprecatedReprojectionPose,
                                         DepthPlaneFactor, DepthPointFactor, DepthFixedPointFactor>;
using WholeMapSolver = lma::Solver<ReprojectionPoseP3D<0>, ReprojectionP3D_<0>>;
using PointSolver = lma::Solver<ReprojectionP3D_<0>>;

using SchurLdlt = lma::LdltTag<lma::Eig, double, 1>;
using Pcg = lma::PcgTag<lma::Eig, double, 0>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace ba

extern template class lma::Bundle<ba::IncrementalSolver::Problem>;
extern template struct lma::Assembly<ba::IncrementalSolver::Problem, double>;
extern template ba::IncrementalSolver& ba::IncrementalSolver::solve(const ba::SchurLdlt&,
                                                                   lma::default_callbacks_for_solver);
extern template ba::IncrementalSolver& ba::IncrementalSolver::solve(const ba::Pcg&, lma::default_callbacks_for_solver);
extern template class lma::Bundle<ba::IncrementalTofSolver::Problem>;
extern template struct lma::Assembly<ba::IncrementalTofSolver::Problem, double>;
extern template ba::IncrementalTofSolver& ba::IncrementalTofSolver::solve(const ba::SchurLdlt&,
                                                                         lma::default_callbacks_for_solver);
extern template class lma::Bundle<ba::WholeMapSolver::Problem>;
extern template struct lma::Assembly<ba::WholeMapSolver::Problem, double>;
extern template ba::WholeMapSolver& ba::WholeMapSolver::solve(const ba::SchurLdlt&, lma::default_callbacks_for_solver);
extern template ba::WholeMapSolver& ba::WholeMapSolver::solve(const ba::SchurLdlt&, lma::enable_verbose_output);
extern template class lma::Bundle<ba::PointSolver::Problem>;
extern template struct lma::Assembly<ba::PointSolver::Problem, double>;
extern template ba::PointSolver& ba::PointSolver::solve(const ba::Ldlt&, lma::default_callbacks_for_solver);
