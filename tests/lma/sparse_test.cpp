// The whole-system sparse LDLT inside the solver against the dense LDLT on the rotation/point scene
// (diagonal, cross and symmetric tables, so every table shape is gathered into the sparse upper
// triangle): one damped step, and whole solves from the same start.
#include "tests/lma/rig_scene.h"
#include "tests/lma/schur_engines.h"

#include "slam/lma/sparse_impl.h"

#include <gtest/gtest.h>

namespace {

using lma_schur::RigScene;
using lma_test::flatten;
using lma_test::relative_error;
using Sparse = lma::SparseLdltTag<lma::Eig, double>;

TEST(SparseGlobal, StepEqualsTheDenseStep) {
    RigScene scene(3);
    for (const double lambda : {1e-3, 1.0}) {
        double l0 = lambda, l1 = lambda;
        const auto dense = lma_test::step<lma_schur::Ldlt0>(scene.solver, l0);
        const auto sparse = lma_test::step<Sparse>(scene.solver, l1);
        EXPECT_LT(relative_error(flatten(sparse->delta), flatten(dense->delta)), 1e-10) << lambda;
    }
}

TEST(SparseGlobal, WholeSolveLandsWhereTheDenseSolveDoes) {
    for (const unsigned seed : {4u, 9u}) {
        SCOPED_TRACE(seed);
        RigScene dense(seed), sparse(seed);
        dense.solver.solve(lma_schur::Ldlt0{}, lma::default_callbacks_for_solver{});
        sparse.solver.solve(Sparse{}, lma::default_callbacks_for_solver{});
        EXPECT_LT(dense.solver.final_cost, 0.5 * dense.solver.initial_cost);
        EXPECT_NEAR(sparse.solver.final_cost, dense.solver.final_cost, 1e-9 * dense.solver.final_cost);
        // The scene has a gauge (a common motion of the rigs against the points leaves every
        // residual as it is), along which the two solves part by a few 1e-7 before the stop rule
        // ends them; the predicted measurements R·X + t are free of it (about 3e-8 apart).
        for (std::size_t i = 0; i < dense.rotations.size(); ++i)
            for (std::size_t j = 0; j < dense.points.size(); ++j) {
                const Eigen::Vector3d a = dense.rotations[i] * dense.points[j] + dense.translations[i];
                const Eigen::Vector3d b = sparse.rotations[i] * sparse.points[j] + sparse.translations[i];
                EXPECT_LT((a - b).norm(), 2e-7) << i << " " << j;
            }
    }
}

}  // namespace
