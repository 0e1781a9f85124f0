// The tag pattern pose's problem set: one pose block, central differences, dense double LDLT.
#include "slam/features/detectors/apriltag/pattern_pose.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<fq::apriltag::PatternSolver::Problem>;
template struct lma::Assembly<fq::apriltag::PatternSolver::Problem, double>;
template fq::apriltag::PatternSolver& fq::apriltag::PatternSolver::solve(const fq::apriltag::PatternLdlt&,
                                                                         lma::default_callbacks_for_solver);
