// The tag-set pose's problem set: one pose block, central differences, dense double LDLT.
#include "slam_api/src/detectors/tag_set_pose.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<fq::TagSetSolver::Problem>;
template struct lma::Assembly<fq::TagSetSolver::Problem, double>;
template fq::TagSetSolver& fq::TagSetSolver::solve(const fq::TagSetLdlt&, lma::default_callbacks_for_solver);
