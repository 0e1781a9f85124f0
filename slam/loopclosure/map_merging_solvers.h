// The map merge's problem sets: the pose-pair residual on one transform, plain and robust, dense
// LDLT; instantiated in slam/loopclosure/instances/map_merging.cc.
#pragma once

#include "slam/lma/solver.h"
#include "slam/loopclosure/map_merging.h"

namespace map_merging {

using PlainSolver = lma::Solver<ttt::List<fq::Transform_<double>>, ErrorRT<0>>;
using RobustSolver = lma::Solver<ttt::List<fq::Transform_<double>>, ErrorRT<1>>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace map_merging

template <int R>
struct ttt::TypeName<ErrorRT<R>> {
    // R mirrors the Robust parameter, so 0 yields the plain name and any other value the robust
    // one; the two problems thus carry distinct names.
    static constexpr std::string_view value = R == 0 ? "ErrorRT" : "ErrorRT<robust>";
};

// The extern declarations below stop including files from instantiating these solvers again. They
// must match the explicit instantiations type for type: changing the tag or the callback type here
// alone can leave calls that fail at link time.
extern template class lma::Bundle<map_merging::PlainSolver::Problem>;
extern template struct lma::Assembly<map_merging::PlainSolver::Problem, double>;
extern template map_merging::PlainSolver& map_merging::PlainSolver::solve(const map_merging::Ldlt&,
                                                                          lma::default_callbacks_for_solver);
extern template class lma::Bundle<map_merging::RobustSolver::Problem>;
extern template struct lma::Assembly<map_merging::RobustSolver::Problem, double>;
extern template map_merging::RobustSolver& map_merging::RobustSolver::solve(const map_merging::Ldlt&,
                                                                            lma::default_callbacks_for_solver);
