// The map merge's problem sets: plain and robust pose-pair residuals on one transform, dense LDLT.
#include "slam/loopclosure/map_merging_solvers.h"

#include "slam/lma/solver_impl.h"

// Each solver needs its Bundle, its Assembly and its solve instantiated together, in this source,
// where solver_impl.h is included.
template class lma::Bundle<map_merging::PlainSolver::Problem>;
template struct lma::Assembly<map_merging::PlainSolver::Problem, double>;
template map_merging::PlainSolver& map_merging::PlainSolver::solve(const map_merging::Ldlt&,
                                                                   lma::default_callbacks_for_solver);
template class lma::Bundle<map_merging::RobustSolver::Problem>;
template struct lma::Assembly<map_merging::RobustSolver::Problem, double>;
// The robust solver is instantiated for the same Ldlt tag as the plain one; a solve with another
// tag would need its own line here.
template map_merging::RobustSolver& map_merging::RobustSolver::solve(const map_merging::Ldlt&,
                                                                     lma::default_callbacks_for_solver);
