// The explicit Schur complement path on a hand-built scene: the structure laid out once per solve
// (Y, S's pattern, the reverse index, the reduction list), the reduced matrix, and the edge cases
// of the step (automatic λ, a zero point block, re-damping, a failing solve in a worker thread).
#include "tests/lma/schur_engines.h"
#include "tests/slam/misc_test_support.h"

#include "slam/impl/threads/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace lma_schur {
namespace {

using lma_test::flatten;
using lma_test::relative_error;
using lma_test::step;

// 4 poses and 5 points. X0 is seen by P0 only, X1 by P0, P1 and P2, X2 by P1 and P2, X3 by P3
// only, X4 by P2 and P3: P3 shares no point with P0 or P1. Blocks are registered from the last
// address to the first.
struct Structure {
    std::array<Pose, 4> poses;
    std::array<Vec3, 5> points;
    BA solver{-1.0, 10, 0.9999, 0.0};
    static constexpr std::array<std::array<int, 2>, 9> observations{
        {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {2, 4}, {3, 4}}};

    Structure() {
        std::mt19937 rng(4);
        for (auto& T : poses) T = lma_ref::random_camera(rng);
        for (auto& X : points) X = lma_ref::random_point(rng);
        for (int n = 8; n >= 0; --n) {
            const auto [i, k] = observations[std::size_t(n)];
            ReprojectionBA f;
            f.obs = Eigen::Vector2d(300 + n, 200 - n);
            solver.add(f, &poses[std::size_t(i)], &points[std::size_t(k)]);
        }
    }
};

TEST(SchurStructure, LayoutOfYSReverseIndexAndReductionList) {
    Structure s;
    const auto engine = lma_test::prepare(s.solver, Ldlt1{});
    const auto& a = engine->algorithm;
    const auto& W = engine->bas.h<0, 1>();
    const auto& Y = std::get<0>(a.Y);

    EXPECT_EQ(Y.offsets(), W.offsets());
    ASSERT_EQ(Y.size(), 9u);
    for (std::size_t b = 0; b < Y.size(); ++b) EXPECT_EQ(Y.column_of(b), W.column_of(b));
    EXPECT_EQ(W.offsets(), (std::vector<int>{0, 2, 4, 7, 9}));

    // Per point, its observers ascending: the position of the point in each observer's row.
    EXPECT_EQ(a.reverse[0], (std::vector<int>{0, 1, 0, 0, 1, 1, 0, 2, 1}));

    const auto& S = std::get<0>(a.St);
    EXPECT_EQ(S.offsets(), (std::vector<int>{0, 3, 5, 7, 8}));
    std::vector<int> columns;
    for (std::size_t b = 0; b < S.size(); ++b) columns.push_back(S.column_of(b));
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 1, 2, 2, 3, 3}));

    // (i, j, k in Y row i, j in S row i, k in W row j), bucketed by (i, j), points ascending.
    const std::vector<lma::ReductionTerm> expected{
        {0, 0, 0, 0, 0}, {0, 0, 1, 0, 1},                   // X0, X1
        {0, 1, 1, 1, 0}, {0, 2, 1, 2, 0},                   // X1
        {1, 1, 0, 0, 0}, {1, 1, 1, 0, 1},                   // X1, X2
        {1, 2, 0, 1, 0}, {1, 2, 1, 1, 1},                   // X1, X2
        {2, 2, 0, 0, 0}, {2, 2, 1, 0, 1}, {2, 2, 2, 0, 2},  // X1, X2, X4
        {2, 3, 2, 1, 1},                                    // X4
        {3, 3, 0, 0, 0}, {3, 3, 1, 0, 1}};                  // X3, X4
    EXPECT_EQ(a.reduction[0], expected);
}

// The dense reduced matrix leaves the blocks of poses that share no point at zero, and its upper
// triangle equals U − W V⁻¹ Wᵀ of the damped store.
TEST(SchurStructure, ReducedMatrixOfTheStructure) {
    Structure s;
    double lambda = 0.5;
    const auto engine = step<Ldlt1>(s.solver, lambda);
    const Eigen::MatrixXd& A = engine->algorithm.work.A;
    ASSERT_EQ(A.rows(), 24);
    EXPECT_EQ(A.block(0, 18, 6, 6).norm(), 0.0);   // P0–P3
    EXPECT_EQ(A.block(6, 18, 6, 6).norm(), 0.0);   // P1–P3
    EXPECT_GT(A.block(12, 18, 6, 6).norm(), 0.0);  // P2–P3 share X4

    lma_test::Assembled<BA> fresh(s.solver);
    const lma_test::DenseLayout<BA::Problem> L(s.solver.bundle);
    Eigen::MatrixXd H = lma_test::Expanded<BA::Problem, double>(fresh.bas, s.solver.bundle, L).H;
    H.diagonal().array() += lambda;
    const Eigen::MatrixXd Ssc = H.topLeftCorner(24, 24) -
                                H.topRightCorner(24, 15) * H.bottomRightCorner(15, 15).inverse() * H.bottomLeftCorner(15, 24);
    EXPECT_LT(relative_error(Eigen::MatrixXd(A.triangularView<Eigen::Upper>()),
                             Eigen::MatrixXd(Ssc.triangularView<Eigen::Upper>())), 1e-12);
}

// λ given as exactly −1 becomes 1e-5 times the largest absolute diagonal element over the pose
// blocks U and the point blocks V, and is written back. Three cameras see one point: far away a
// rotation entry of a pose block is the largest, close by the point block (three observations of
// it) is; the test sums the blocks from the residuals' Jacobians itself.
TEST(SchurEdges, AutomaticLambdaIsWrittenBack) {
    for (const double depth : {7.0, 0.5}) {
        SCOPED_TRACE(depth);
        std::array<Pose, 3> poses;
        poses[1].t = Vec3(0.2, 0.0, 0.0);
        poses[2].t = Vec3(0.0, 0.1, 0.0);
        Vec3 point(0.05, -0.02, depth);
        BA solver{-1.0, 10, 0.9999, 0.0};
        double maxU = 0.0;
        Eigen::Matrix3d V = Eigen::Matrix3d::Zero();
        for (Pose& T : poses) {
            ReprojectionBA f;
            f.obs = Eigen::Vector2d(321, 239);
            solver.add(f, &T, &point);
            Eigen::Matrix<double, 2, 6> JT;
            Eigen::Matrix<double, 2, 3> JX;
            lma_ref::reprojection_jacobians(f.cam, T, point, JT, JX);
            maxU = std::max(maxU, (JT.transpose() * JT).diagonal().cwiseAbs().maxCoeff());
            V += JX.transpose() * JX;
        }
        const double maxV = V.diagonal().cwiseAbs().maxCoeff();
        EXPECT_EQ(maxV > maxU, depth < 1.0) << "the largest element lies where the case says";

        double lambda = -1.0;
        step<Ldlt1>(solver, lambda);
        const double expected = 1e-5 * std::max(maxU, maxV);
        EXPECT_NEAR(lambda, expected, 1e-12 * expected);
    }
}

// A point whose residuals all fail has a zero V block: with λ = 0 the step throws its index and
// applies nothing; with λ > 0 the block inverts and the point does not move.
TEST(SchurEdges, ZeroPointBlock) {
    for (const double lambda : {0.0, 1e-3}) {
        Structure s;
        s.points[2] = Vec3(0, 0, -50);  // behind every camera
        const auto engine = lma_test::prepare(s.solver, Ldlt1{});
        const auto before = s.solver.view().clone_opt_container();
        double l = lambda;
        if (lambda == 0.0) {
            try {
                lma_test::damp(*engine, s.solver, l, true);
                ADD_FAILURE() << "no exception";
            } catch (const ttt::Indice<Vec3*>& e) {
                EXPECT_EQ(e(), 2);
            }
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_TRUE(lma_test::same_bits(s.poses[i], std::get<0>(before.values)[i]));
        } else {
            lma_test::damp(*engine, s.solver, l, true);
            EXPECT_EQ(std::get<1>(engine->delta)[2], Vec3::Zero());
            EXPECT_TRUE(flatten(engine->delta).allFinite());
        }
    }
}

// After a rejection the step damps the same linearisation again: U and V are the undamped blocks
// plus exactly the new λ, and the increments equal a fresh step at the new λ.
TEST(SchurEdges, RedampingAfterARejection) {
    Structure s;
    const auto engine = lma_test::prepare(s.solver, Ldlt1{});
    double l = 0.3;
    lma_test::damp(*engine, s.solver, l, true);
    l = 4.0;
    lma_test::damp(*engine, s.solver, l, false);

    double l2 = 4.0;
    const auto fresh_step = step<Ldlt1>(s.solver, l2);
    EXPECT_LT(relative_error(flatten(engine->delta), flatten(fresh_step->delta)), 1e-12);

    lma_test::Assembled<BA> fresh(s.solver);
    const auto& U = engine->bas.h<0, 0>();
    for (int i = 0; i < 4; ++i) {
        Eigen::Matrix<double, 6, 6> expected = fresh.bas.h<0, 0>().diagonal(i);
        expected.diagonal().array() += 4.0;
        EXPECT_LT((U.diagonal(i) - expected).norm(), 1e-12 * expected.norm()) << i;
    }
    const auto& V = engine->bas.h<1, 1>();  // inverted in place by the step
    for (int k = 0; k < 5; ++k) {
        Eigen::Matrix3d expected = fresh.bas.h<1, 1>().diagonal(k);
        expected.diagonal().array() += 4.0;
        EXPECT_LT((V.diagonal(k) - expected.inverse()).norm(), 1e-12 * expected.inverse().norm()) << k;
    }
}

// The singular point's index is not a std::exception: a worker still logs it and goes on.
TEST(SchurEdges, SingularPointInAWorkerTask) {
    misc_test::LogLevels levels(fq::log::ERROR, fq::log::NONE);
    fq::AsyncRun worker("wq_test_schur", -1);
    misc_test::StderrCapture capture;
    worker.assign_work([] {
        Structure s;
        s.points[2] = Vec3(0, 0, -50);
        BA& solver = s.solver;
        solver.lambda = 0.0;
        solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
    });
    worker.wait();
    bool next = false;
    worker.assign_work([&] { next = true; });
    worker.wait();
    EXPECT_TRUE(next);
    EXPECT_NE(capture.text().find("ERROR: slam/impl/threads/worker:52:unknown exception\n"), std::string::npos);
}

}  // namespace
}  // namespace lma_schur
