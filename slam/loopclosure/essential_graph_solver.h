// The essential graph's problem set: the two relative-pose residuals on pose blocks, solved on the
// whole system by sparse LDLT or by block-Jacobi PCG; instantiated in
// slam/loopclosure/instances/essential_graph.cc.
#pragma once

#include "slam/lma/solver.h"
#include "slam/lma/sparse.h"
#include "slam/loopclosure/essential_graph.h"

namespace loop_closure {

using EssentialGraphSolver = lma::Solver<fq::RelativeDistance2Pose_, fq::RelativeDistance1Pose_>;
using EssentialGraphPcg = lma::PcgTag<lma::Eig, double, 0>;
using EssentialGraphSparse = lma::SparseLdltTag<lma::Eig, double>;
using YawEssentialGraphSolver = lma::Solver<fq::RelativeYaw2Pose_, fq::RelativeYaw1Pose_>;

// Tolerance 0.9999, at most 100 iterations, residual never recomputed.
inline EssentialGraphPcg essential_graph_pcg() { return EssentialGraphPcg{}; }

}  // namespace loop_closure

// An explicit specialisation has to be declared before the first use that would otherwise
// instantiate the primary template, so the names of the residual types stand here, ahead of the
// solver declarations that follow.
template <>
struct ttt::TypeName<fq::RelativeDistance2Pose_> {
    static constexpr std::string_view value = "RelativeDistance2Pose_";
};
template <>
struct ttt::TypeName<fq::RelativeDistance1Pose_> {
    static constexpr std::string_view value = "RelativeDistance1Pose_";
};
template <>
struct ttt::TypeName<fq::RelativeYaw2Pose_> {
    static constexpr std::string_view value = "RelativeYaw2Pose_";
};
template <>
struct ttt::TypeName<fq::RelativeYaw1Pose_> {
    static constexpr std::string_view value = "RelativeYaw1Pose_";
};

// These extern declarations stop a file that includes this header from instantiating the templates
// implicitly; the symbols come from the matching definitions in instances/essential_graph.cc. The
// two lists have to change together, because a declaration here without its definition there
// leaves an undefined symbol at link time.
extern template class lma::Bundle<loop_closure::EssentialGraphSolver::Problem>;
extern template struct lma::Assembly<loop_closure::EssentialGraphSolver::Problem, double>;
extern template loop_closure::EssentialGraphSolver& loop_closure::EssentialGraphSolver::solve(
    const loop_closure::EssentialGraphPcg&, lma::default_callbacks_for_solver);
// The type of the linear solver argument selects the overload, so PCG and sparse LDLT are separate
// instantiations of solve on the same problem.
extern template loop_closure::EssentialGraphSolver& loop_closure::EssentialGraphSolver::solve(
    const loop_closure::EssentialGraphSparse&, lma::default_callbacks_for_solver);
extern template class lma::Bundle<loop_closure::YawEssentialGraphSolver::Problem>;
extern template struct lma::Assembly<loop_closure::YawEssentialGraphSolver::Problem, double>;
// The position and yaw solver is declared for the sparse factorisation alone; a PCG solve of it
// would need a line here and its definition in the instances file.
extern template loop_closure::YawEssentialGraphSolver& loop_closure::YawEssentialGraphSolver::solve(
    const loop_closure::EssentialGraphSparse&, lma::default_callbacks_for_solver);
