// The constraint pose optimisation against Ceres on the same residuals: reprojections with their
// analytic Jacobians, the two-pose relative residual with its analytic Jacobians, the one-pose
// residual by central differences, ITERATIVE_SCHUR.
#include "slam/loopclosure/constraint_optimization.h"

#include "slam/loopclosure/constraint_solver.h"

#include "tests/loopclosure/ceres_constraints.h"
#include "tests/loopclosure/loop_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace wq::test;

// The same problem solved to convergence on both sides (100 iterations, our RMS-ratio stop moved
// to 1 − 1e-12) reaches the same cost; optimise_with_constraints2 itself stops once an iteration
// improves the RMS error by less than 0.01 %, close above that minimum.
TEST(CeresCrossCheck, ConstraintOptimisationReachesTheCeresCost) {
    LoopMap loop = drifting_loop();
    Config config = loop_stage_config();
    config.nb_lm_iteration_incremental = 100;
    const RelativeConstraints constraints = true_loop_constraints(loop);

    Solution reference = loop.map;
    loop_ref::ConstraintProblem ceres_problem(constraints, reference, config);
    const double start = ceres_problem.cost();
    const ceres::Solver::Summary summary = ceres_problem.solve(ceres::ITERATIVE_SCHUR, 100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.FullReport();
    const double ceres_cost = ceres_problem.cost();
    EXPECT_LT(ceres_cost, 1e-4 * start);

    Solution converged = loop.map;
    loop_closure::ConstraintSolver solver(1.0, 100, 1.0 - 1e-12, 1e-16);
    loop_closure::add_constraint_problem(solver, constraints, converged, config, true);
    solver.solve(loop_closure::constraint_pcg(), lma::default_callbacks_for_solver());
    ceres_problem.set_values(converged);
    EXPECT_NEAR(ceres_problem.cost(), ceres_cost, 1e-6 * ceres_cost) << "start " << start;
    EXPECT_NEAR(solver.final_cost, ceres_cost, 1e-6 * ceres_cost);

    optimise_with_constraints2(constraints, loop.map, config, true);
    ceres_problem.set_values(loop.map);
    EXPECT_NEAR(ceres_problem.cost(), ceres_cost, 1e-3 * ceres_cost);
}

}  // namespace
