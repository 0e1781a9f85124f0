// The whole-system conjugate gradient inside the solver: a rotation/point problem with diagonal,
// cross and symmetric tables against the dense solve, and a NaN Jacobian through a whole solve.
#include "tests/lma/rig_scene.h"
#include "tests/lma/schur_engines.h"
#include "tests/slam/misc_test_support.h"

#include "slam/core/rotation.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using lma_test::flatten;
using lma_test::relative_error;
using misc_test::StreamCapture;

using lma_schur::Rig;
using lma_schur::RigScene;

TEST(PcgGlobal, RotationPointShapeAgainstTheDenseSolve) {
    // If the block types of the rig were changed so that one of these table kinds disappeared,
    // compilation would stop here instead of the test quietly covering less.
    static_assert(std::is_same_v<Rig::Problem::TableTag<0, 0>, lma::Diagonal>);
    static_assert(std::is_same_v<Rig::Problem::TableTag<1, 1>, lma::Symetric>);
    RigScene scene(3);
    for (const double lambda : {1e-3, 1.0}) {
        // Each step gets its own λ variable, so all three start from the same damping whatever a
        // step does with its argument.
        double l0 = lambda, l1 = lambda;
        const auto dense = lma_test::step<lma_schur::Ldlt0>(scene.solver, l0);
        const auto pcg = lma_test::step<lma_schur::Pcg0>(scene.solver, l1);
        double l2 = lambda;
        // The default stop is too loose for a comparison of increments at 1e-8, so a third step
        // runs with a much tighter tolerance.
        const auto tight = lma_test::step(scene.solver, l2, lma_schur::Pcg0{1 - 1e-13});
        EXPECT_LT(relative_error(flatten(tight->delta), flatten(dense->delta)), 1e-8);

        lma_test::Assembled<Rig> a(scene.solver);
        const lma_test::DenseLayout<Rig::Problem> L(scene.solver.bundle);
        const lma_test::Expanded<Rig::Problem, double> ex(a.bas, scene.solver.bundle, L);
        // The steps solve the damped system, so λ is added to the diagonal here too; against the
        // undamped H the residual below would not be small.
        const Eigen::MatrixXd H = ex.H + lambda * Eigen::MatrixXd::Identity(ex.H.rows(), ex.H.cols());
        const auto& cg = pcg->algorithm.pcg;
        // Only a run that stopped by its tolerance promises a small residual; one that ended on
        // the cap is not judged.
        if (cg.iterations < cg.max_iterations) {
            EXPECT_LT((ex.g - H * flatten(pcg->delta)).norm(), 1e-4 * ex.g.norm());
        }
    }
    // A solve moves the parameters, so each solver gets its own scene, built from the same
    // argument. The halved cost rules out an agreement reached by two runs that went nowhere.
    RigScene ldlt(4), cg(4);
    ldlt.solver.solve(lma_schur::Ldlt0{}, lma::default_callbacks_for_solver{});
    cg.solver.solve(lma_schur::Pcg0{}, lma::default_callbacks_for_solver{});
    EXPECT_LT(ldlt.solver.final_cost, 0.5 * ldlt.solver.initial_cost);
    EXPECT_NEAR(cg.solver.final_cost, ldlt.solver.final_cost, 1e-9 * ldlt.solver.final_cost);
}

// A Jacobian with a NaN: the step reports the failure and the run ends on the same cost.
TEST(PcgGlobal, NanThroughAWholeSolve) {
    double a = 3.0;
    lma_schur::NanSolver solver(0.1, 10, 0.9999, 0.0);
    solver.add(lma_schur::NanSlope{}, &a);
    StreamCapture out(std::cout), err(std::cerr);
    solver.solve(lma_schur::Pcg0{}, lma::default_callbacks_for_solver{});
    EXPECT_NE(out.text().find(" Optimization failure : PCG: isnan(p*Ap)\n"), std::string::npos) << out.text();
    EXPECT_NE(err.text().find(" PCG : p.dot(Ap) == NAN "), std::string::npos);
    // Exact equality also excludes a NaN cost, since NaN compares unequal to everything, itself
    // included.
    EXPECT_EQ(solver.final_cost, solver.initial_cost);
    EXPECT_EQ(a, 3.0);
}

}  // namespace
