// The controller pose fits' problem sets: robust and plain pose refinement, translation fit.
#include "slam/controller/pose_solvers_problems.h"

#include "slam/lma/solver_impl.h"

CTRL_POSE_FIT_INSTANCES()
