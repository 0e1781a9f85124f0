// The explicit Schur complement path against the whole-system LDLT on random problems of every
// table shape (one to three a-types, symmetric and mixed a-type tables, point-only residuals, an
// a-type no point touches, 3-vector and scalar eliminated types): single damped steps, whole
// solves, and a problem with points only.
#include "tests/lma/schur_engines.h"
#include "tests/lma/schur_float.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

namespace lma_schur {
namespace {

using lma_test::flatten;
using lma_test::relative_error;
using lma_test::step;

// The Schur increments solve the damped whole system as well as the dense LDLT does (backward
// error), and equal its increments where a strong damping keeps the system well conditioned.
template <class Solver>
void expect_same_step(Solver& solver, double lambda) {
    double l0 = lambda, l1 = lambda, lp = lambda;
    const auto global = step<Ldlt0>(solver, l0);
    const auto schur = step<Ldlt1>(solver, l1);
    const auto pcg = step<Pcg1>(solver, lp);
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(l0, lp);
    const Eigen::VectorXd dg = flatten(global->delta), ds = flatten(schur->delta);
    EXPECT_GT(dg.norm(), 0.0);
    lma_test::Assembled<Solver> a(solver);
    const lma_test::DenseLayout<typename Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<typename Solver::Problem, double> ex(a.bas, solver.bundle, L);
    const Eigen::MatrixXd H = ex.H + l0 * Eigen::MatrixXd::Identity(ex.H.rows(), ex.H.cols());
    EXPECT_LT((H * ds - ex.g).norm(), 1e-9 * ex.g.norm());
    if (l0 >= 1.0) {
        EXPECT_LT(relative_error(ds, dg), 1e-9);
    }
    const auto& cg = pcg->algorithm.pcg;
    if (cg.iterations < cg.max_iterations) {
        EXPECT_LE(lma_test::reduced_residual(*pcg), 1e-4);
    }
}

const MixedShape kShapes[] = {
    {"three a-types, symmetric and mixed U, priors", true, true, true, true, true},
    {"rotations touched by no point", false, true, true, true, false},
    {"block-diagonal U, no prior", true, true, false, false, false},
    {"two a-types (no scalars)", true, false, true, true, true},
    {"one a-type", false, false, false, false, true},
};

TEST(SchurStep, IncrementsEqualTheWholeSystemLdlt) {
    for (const MixedShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        for (const double lambda : {-1.0, 1e-2, 10.0}) {
            MixedScene scene(shape, 21);
            expect_same_step(scene.solver, lambda);
        }
    }
    {
        SCOPED_TRACE("scalar eliminated type");
        DepthScene scene(5);
        expect_same_step(scene.solver, -1.0);
        expect_same_step(scene.solver, 1e-3);
    }
    {
        SCOPED_TRACE("bundle adjustment");
        lma_ref::BundleProblem ba(6, 60, 3, 9);
        BA solver(-1.0, 10, 0.9999, 0.0);
        for (auto& o : ba.observations) {
            const auto i = std::size_t(o.pose), j = std::size_t(o.point);
            if (i < 2)
                solver.add(ReprojectionPoint{o.f, ba.poses[i]}, &ba.points[j]);
            else
                solver.add(o.f, &ba.poses[i], &ba.points[j]);
        }
        expect_same_step(solver, -1.0);
        expect_same_step(solver, 1.0);
    }
}

// In single precision the pose increments DA and the point increments DB each equal the
// whole-system LDLT's at the same λ. The largest diagonal entry of this pixel-scaled problem is
// about 1e7: near the λ = −1 default (1e-5 of it) either float path keeps only about four digits
// of the undamped reduced system, so the check uses 1e-3 and 1e-2 of it, which still leaves the
// rotation blocks far above λ.
TEST(SchurStep, FloatIncrementsEqualTheWholeSystemLdlt) {
    lma_ref::BundleProblem ba(6, 60, 3, 9);
    BAFScene scene(ba);
    for (const double lambda : {1e4, 1e5}) {
        SCOPED_TRACE(lambda);
        double l0 = lambda, l1 = lambda;
        const auto global = step<LdltF0>(scene.solver, l0);
        const auto schur = step<LdltF1>(scene.solver, l1);
        EXPECT_EQ(l0, l1);
        const Eigen::VectorXd ga = flatten(std::tie(std::get<0>(global->delta)));
        const Eigen::VectorXd gb = flatten(std::tie(std::get<1>(global->delta)));
        EXPECT_GT(ga.norm(), 0.0);
        EXPECT_GT(gb.norm(), 0.0);
        EXPECT_LT(relative_error(flatten(std::tie(std::get<0>(schur->delta))), ga), 1e-4);
        EXPECT_LT(relative_error(flatten(std::tie(std::get<1>(schur->delta))), gb), 1e-4);
    }
}

TEST(SchurSolve, WholeSolvesEndAtTheSameCost) {
    for (const MixedShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        MixedScene global(shape, 33), schur(shape, 33), pcg(shape, 33);
        for (MixedScene* s : {&global, &schur, &pcg}) s->solver.max_iterations = 2000;
        global.solver.solve(Ldlt0{}, lma::default_callbacks_for_solver{});
        schur.solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
        pcg.solver.solve(Pcg1{}, lma::default_callbacks_for_solver{});
        EXPECT_LT(global.solver.final_cost, 0.5 * global.solver.initial_cost);
        EXPECT_NEAR(schur.solver.final_cost, global.solver.final_cost, 1e-9 * global.solver.final_cost);
        // Inexact steps end the run a little earlier or later.
        EXPECT_NEAR(pcg.solver.final_cost, global.solver.final_cost, 1e-6 * global.solver.final_cost);
    }
    DepthScene global(8), schur(8);
    global.solver.solve(Ldlt0{}, lma::default_callbacks_for_solver{});
    schur.solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
    EXPECT_LT(global.solver.final_cost, 0.5 * global.solver.initial_cost);
    EXPECT_NEAR(schur.solver.final_cost, global.solver.final_cost, 1e-9 * global.solver.final_cost);
}

TEST(SchurEdges, PointsOnlyGiveDbFromVAlone) {
    std::array<Vec3, 3> points{Vec3(1, 2, 3), Vec3(-1, 0, 2), Vec3(0, 0, 9)};
    Mixed solver(-1.0, 10, 0.9999, 0.0);
    for (auto& X : points) solver.add(PointPrior{X + Vec3(0.1, 0.2, -0.3)}, &X);
    double lambda = 0.25;
    const auto engine = step<Ldlt1>(solver, lambda);
    EXPECT_EQ(std::get<0>(engine->algorithm.St).size(), 0u);
    EXPECT_EQ(std::get<0>(engine->algorithm.B).size(), 0);
    EXPECT_EQ(engine->algorithm.work.A.size(), 0);
    // V ≈ 0.04·I + λ, g_b ≈ 0.04·(X0 − X) (forward differences).
    for (int k = 0; k < 3; ++k) {
        const Vec3 expected = Vec3(0.1, 0.2, -0.3) * 0.04 / (0.04 + lambda);
        EXPECT_LT((std::get<3>(engine->delta)[k] - expected).norm(), 1e-9 * expected.norm());
    }
}

}  // namespace
}  // namespace lma_schur
