// Normal-equation assembly against an independent dense oracle, and its edge cases.
#include "tests/lma/support.h"
#include "tests/lma/toy_functors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <random>
#include <stdexcept>

namespace lma_test {
namespace {

using MixedSolver = lma::Solver<PointInPose, PairDistance, ScaleOfPose, PairProduct, RobustPrior, RobustPoseAngle>;
using MixedProblem = MixedSolver::Problem;

static_assert(std::is_same_v<MixedProblem::Params, ttt::List<Pose, Vec3, double>>, "first-appearance type order");
static_assert(std::is_same_v<MixedProblem::TableTag<0, 0>, lma::Diagonal>);
static_assert(std::is_same_v<MixedProblem::TableTag<1, 1>, lma::Symetric>);
static_assert(std::is_same_v<MixedProblem::TableTag<2, 2>, lma::Diagonal>);
static_assert(std::is_same_v<MixedProblem::TableTag<0, 2>, void>);

Pose random_pose(std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, 0.6);
    Pose T;
    T.R = w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
    T.t = Vec3(n(rng), n(rng), n(rng));
    return T;
}

Vec3 random_vec(std::mt19937& rng) {
    std::normal_distribution<double> n(0.0, 1.0);
    return Vec3(n(rng), n(rng), n(rng));
}

// Blocks live in vectors, so their address order is known; residuals are added in shuffled order.
struct MixedFixture {
    std::vector<Pose> poses;
    std::vector<Vec3> points;
    std::vector<double> scales;
    MixedSolver solver;

    explicit MixedFixture(unsigned seed, bool only_analytic = false) {
        std::mt19937 rng(seed);
        poses.resize(3);
        points.resize(5);
        scales.resize(2);
        for (auto& p : poses) p = random_pose(rng);
        for (auto& p : points) p = random_vec(rng);
        for (auto& s : scales) s = 0.5 + std::uniform_real_distribution<double>(0, 1)(rng);

        for (int k = 0; k < 8; ++k) {
            PointInPose f;
            f.target = random_vec(rng);
            solver.add(f, &poses[std::size_t(k % 3)], &points[std::size_t((k * 3) % 5)]);
        }
        PairProduct pp;
        pp.c = random_vec(rng);
        solver.add(pp, &points[4], &points[1]);  // higher address first
        solver.add(pp, &points[0], &points[2]);
        solver.add(pp, &points[3], &points[3]);  // one block passed twice
        RobustPrior rp;
        rp.k = 5.42;
        rp.target = random_vec(rng);
        solver.add(rp, &points[2]);
        rp.target = random_vec(rng) * 3.0;
        solver.add(rp, &points[1]);
        if (only_analytic) return;

        PairDistance pd;
        solver.add(pd, &points[1], &points[3]);
        solver.add(pd, &points[3], &points[1]);  // the same coupling in the other address order
        solver.add(pd, &points[4], &points[0]);
        solver.add(pd, &points[2], &points[2]);  // one block passed twice, numerically
        ScaleOfPose sp;
        solver.add(sp, &scales[1], &poses[0]);  // argument order opposite to the type order
        solver.add(sp, &scales[0], &poses[2]);
        solver.add(sp, &scales[1], &poses[2]);
        RobustPoseAngle ra;
        ra.axis = random_vec(rng).normalized();
        solver.add(ra, &poses[1]);
        solver.add(ra, &poses[0]);
    }

    lma::ScaleMap<MixedProblem> robust_scales() const {
        lma::ScaleMap<MixedProblem> s;
        s.get<RobustPrior>() = 0.8;
        s.get<RobustPoseAngle>() = 0.3;
        return s;
    }
};

TEST(Assembly, MatchesDenseOracleOnRandomProblems) {
    for (unsigned seed : {1u, 7u, 42u}) {
        for (bool only_analytic : {true, false}) {
            MixedFixture fx(seed, only_analytic);
            Assembled<MixedSolver> a(fx.solver, fx.robust_scales());
            const DenseLayout<MixedProblem> L(fx.solver.bundle);
            const Expanded<MixedProblem, double> ex(a.bas, fx.solver.bundle, L);
            const Oracle<MixedProblem> oracle(fx.solver.bundle, L, fx.robust_scales());
            const double tol = only_analytic ? 1e-12 : 1e-6;
            EXPECT_TRUE(ex.rows_start_with_diagonal);
            EXPECT_LT(relative_error(ex.H, oracle.H()), tol) << "seed " << seed << " analytic only " << only_analytic;
            EXPECT_LT(relative_error(ex.g, oracle.g()), tol) << "seed " << seed << " analytic only " << only_analytic;
            EXPECT_LT((ex.H - ex.H.transpose()).norm(), 1e-12 * ex.H.norm());
        }
    }
}

// The same coupling added as (a, b) and (b, a) lands in one block of the lower index's row.
// JᵀJ on a block, against the element-by-element form written out here (each element summed
// from zero over the residual rows, then added to H): the same bits, for the block shapes of the
// reprojection (2 rows), depth (1 row) and inertial (9 rows) residuals, in both precisions, with
// values over twelve decades so that a reordered sum would show.
template <class S, int D, int Na, int Nb>
void expect_jtj_matches_element_form(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-6.0, 6.0);
    const auto value = [&] { return S(u(rng) * std::pow(10.0, e(rng))); };
    const Eigen::Matrix<S, D, Na> Ja = Eigen::Matrix<S, D, Na>::NullaryExpr([&] { return value(); });
    const Eigen::Matrix<S, D, Nb> Jb = Eigen::Matrix<S, D, Nb>::NullaryExpr([&] { return value(); });
    const Eigen::Matrix<S, Na, Nb> start = Eigen::Matrix<S, Na, Nb>::NullaryExpr([&] { return value(); });
    Eigen::Matrix<S, Na, Nb> expected = start, h = start;
    for (int j = 0; j < Nb; ++j)
        for (int i = 0; i < Na; ++i) {
            S acc = S(0);
            for (int d = 0; d < D; ++d) acc += Ja(d, i) * Jb(d, j);
            expected(i, j) += acc;
        }
    lma::jtj(h, Ja, Jb);
    for (int j = 0; j < Nb; ++j)
        for (int i = 0; i < Na; ++i) EXPECT_EQ(h(i, j), expected(i, j)) << D << " rows, (" << i << ", " << j << ")";
}

TEST(Assembly, BlockProductIsBitIdenticalToTheElementForm) {
    expect_jtj_matches_element_form<double, 2, 6, 6>(1);
    expect_jtj_matches_element_form<double, 2, 6, 3>(2);
    expect_jtj_matches_element_form<double, 2, 3, 3>(3);
    expect_jtj_matches_element_form<double, 1, 6, 1>(4);
    expect_jtj_matches_element_form<double, 9, 6, 6>(5);
    expect_jtj_matches_element_form<double, 9, 6, 3>(6);
    expect_jtj_matches_element_form<double, 9, 3, 3>(7);
    expect_jtj_matches_element_form<float, 2, 6, 6>(8);
    expect_jtj_matches_element_form<float, 2, 3, 6>(9);
}

TEST(Assembly, SameTypeCouplingIsStoredOnceInTheLowerRow) {
    MixedFixture fx(3);
    Assembled<MixedSolver> a(fx.solver);
    const auto& table = a.bas.h<1, 1>();
    const auto& tic = fx.solver.bundle.params<Vec3>().tic;
    for (int r = 0; r < table.nb_rows(); ++r) {
        EXPECT_EQ(table.column_of(std::size_t(table.row_offset(r))), r);
        for (int k = 1; k < table.row_size(r); ++k) EXPECT_GT(table.column_of(std::size_t(table.row_offset(r) + k)), r);
    }
    // points 1 and 3 are coupled by PairDistance twice and by nothing else.
    const int i1 = int(std::find(tic.begin(), tic.end(), &fx.points[1]) - tic.begin());
    const int i3 = int(std::find(tic.begin(), tic.end(), &fx.points[3]) - tic.begin());
    EXPECT_EQ(fx.solver.bundle.sic(1, 1).position(std::min(i1, i3), std::max(i1, i3)), 1);
    EXPECT_EQ(fx.solver.bundle.sic(1, 1).position(std::max(i1, i3), std::min(i1, i3)), -1);
}

// An invalid residual adds nothing and its functor is not called during assembly.
struct Counted {
    int* calls;
    bool operator()(const double& a, double& r) const {
        ++*calls;
        r = 2.0 * a;
        return true;
    }
};

TEST(Assembly, InvalidResidualIsSkippedWithoutCall) {
    int calls = 0;
    double a = 1.5, b = -0.5;
    lma::Solver<Counted> solver;
    solver.add(Counted{&calls}, &a).add(Counted{&calls}, &b);
    solver.bundle.update();
    lma::Bas<lma::Solver<Counted>::Problem, double> bas;
    lma::initialize(solver.bundle, bas);
    lma::ResidualStore<lma::Solver<Counted>::Problem> store;
    store.resize(solver.bundle);
    store.of<Counted>()[0] = {3.0, true};
    store.of<Counted>()[1] = {-1.0, false};
    auto view = solver.view();
    lma::detail::fill_hessien(view, bas, store, {});
    EXPECT_EQ(calls, 1);  // one forward column of the valid residual
    const int ia = &a < &b ? 0 : 1;
    const auto& H = bas.h<0, 0>();
    EXPECT_NEAR(H.diagonal(ia)(0, 0), 4.0, 1e-6);
    EXPECT_EQ(H.diagonal(1 - ia)(0, 0), 0.0);
    EXPECT_EQ(bas.jte<0>()[1 - ia][0], 0.0);
}

// A 23-degree-of-freedom block that fails when its degree of freedom 5 moves.
struct Big {
    Eigen::Matrix<double, 23, 1> v = Eigen::Matrix<double, 23, 1>::LinSpaced(0.1, 2.3);
    void apply_increment(const double* d) {
        for (int k = 0; k < 23; ++k) v[k] += d[k];
    }
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        v[K] += h;
    }
};

}  // namespace
}  // namespace lma_test

template <>
struct lma::Size<lma_test::Big> {
    static constexpr int value = 23;
};

namespace lma_test {
namespace {

struct FailsAtDof5 {
    double base5;
    bool operator()(const Big& b, const double& s, Eigen::Vector2d& r) const {
        r[0] = b.v.sum() * s;
        r[1] = b.v[3] - s * s;
        return b.v[5] == base5;
    }
};

TEST(Assembly, FailureAtOnePerturbedDofZeroesOnlyThatBlock) {
    Big big;
    double s = 0.7;
    lma::Solver<FailsAtDof5> solver;
    solver.add(FailsAtDof5{big.v[5]}, &big, &s);
    using Pb = lma::Solver<FailsAtDof5>::Problem;
    lma::FunctorTraits<FailsAtDof5>::Jacobians J;
    std::get<0>(J).setConstant(99.0);
    const auto& fl = solver.bundle.functors<FailsAtDof5>();
    Eigen::Vector2d e0;
    ASSERT_TRUE(lma::Function<FailsAtDof5>(fl.functors[0])(fl.params[0], e0));
    lma::derivator(lma::Function<FailsAtDof5>(fl.functors[0]), fl.params[0], J, e0);
    EXPECT_TRUE(std::get<0>(J).isZero(0.0));  // columns 0–4 computed, then zeroed too
    EXPECT_NEAR(std::get<1>(J)(0, 0), big.v.sum(), 1e-6);
    EXPECT_NEAR(std::get<1>(J)(1, 0), -2 * s, 1e-6);

    Assembled<lma::Solver<FailsAtDof5>> a(solver);
    const auto& H_big = a.bas.h<0, 0>();
    const auto& H_cross = a.bas.h<0, 1>();
    const auto& H_scalar = a.bas.h<1, 1>();
    EXPECT_TRUE(H_big.diagonal(0).isZero(0.0));
    EXPECT_TRUE(H_cross.at(0, 0).isZero(0.0));
    EXPECT_TRUE(a.bas.jte<0>()[0].isZero(0.0));
    EXPECT_GT(H_scalar.diagonal(0)(0, 0), 0.0);
    static_assert(std::is_same_v<Pb::Params, ttt::List<Big, double>>);
}

TEST(Assembly, OneScalarResidual) {
    double a = 3.0;
    lma::Solver<MinusOne> solver;
    solver.add(MinusOne{}, &a);
    Assembled<lma::Solver<MinusOne>> as(solver);
    const auto& H = as.bas.h<0, 0>();
    EXPECT_EQ(H.diagonal(0)(0, 0), 1.0);
    EXPECT_EQ(as.bas.jte<0>()[0][0], -2.0);
    EXPECT_EQ(a, 3.0);
}

// The numeric step is absolute and the same for every value; values are restored bit-exactly.
struct RecordsStep {
    double* seen;
    bool operator()(const double& a, double& r) const {
        *seen = a;
        r = a;
        return true;
    }
};

TEST(Assembly, ForwardStepIsAbsolute) {
    EXPECT_EQ(lma::NumericStep<double>::h(), 2.9802322387695312e-08);
    EXPECT_EQ(lma::NumericStep<double>::inv_h(), 33554432.0);
    EXPECT_EQ(lma::NumericStep<double>::inv_2h(), 16777216.0);
    EXPECT_FLOAT_EQ(lma::NumericStep<float>::h(), 6.9053395e-04f);
    for (double value : {1e-6, 1e6}) {
        double seen = 0, a = value;
        lma::Solver<RecordsStep> solver;
        solver.add(RecordsStep{&seen}, &a);
        Assembled<lma::Solver<RecordsStep>> as(solver);
        const double ulp = std::nextafter(value, 2 * value) - value;
        EXPECT_NEAR(seen - value, lma::NumericStep<double>::h(), ulp) << value;
        EXPECT_TRUE(same_bits(a, value));
    }
}

TEST(Assembly, ParametersAreBitIdenticalAfterDifferentiation) {
    MixedFixture fx(11);
    const auto poses = fx.poses;
    const auto points = fx.points;
    const auto scales = fx.scales;
    Assembled<MixedSolver> a(fx.solver, fx.robust_scales());
    for (std::size_t i = 0; i < poses.size(); ++i) EXPECT_TRUE(same_bits(poses[i], fx.poses[i]));
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(same_bits(points[i], fx.points[i]));
    for (std::size_t i = 0; i < scales.size(); ++i) EXPECT_TRUE(same_bits(scales[i], fx.scales[i]));
}

// A functor that throws while differentiated: the value is restored and the exception leaves.
struct ThrowsWhenMoved {
    static constexpr lma::Difference difference = lma::Difference::Central;
    Pose base;
    bool operator()(const Pose& T, Eigen::Vector3d& r) const {
        if (!same_bits(T, base)) throw std::runtime_error("moved");
        r = T.t;
        return true;
    }
};

TEST(Assembly, ThrowingFunctorRestoresTheBlock) {
    std::mt19937 rng(5);
    Pose T = random_pose(rng);
    const Pose before = T;
    lma::Solver<ThrowsWhenMoved> solver;
    solver.add(ThrowsWhenMoved{T}, &T);
    EXPECT_THROW(Assembled<lma::Solver<ThrowsWhenMoved>> a(solver), std::runtime_error);
    EXPECT_TRUE(same_bits(T, before));
}

// Residuals added after indexing are never read by the assembly.
// PointInPose that fails when the transformed point lies below a plane, so that the valid set
// depends on the values; BatchedPointInPose adds the batch form of its Jacobians, which walks its
// instances backwards so that a Jacobian placed by the wrong index shows.
struct PlanePointInPose : PointInPose {
    bool operator()(const Pose& T, const Vec3& X, Vec3& r) const {
        if ((T.R * X + T.t).z() < -0.4) return false;
        return PointInPose::operator()(T, X, r);
    }
};
struct BatchedPointInPose : PlanePointInPose {
    using Pointers = std::tuple<Pose*, Vec3*>;
    using Jacobians = std::tuple<Eigen::Matrix<double, 3, 6>, Eigen::Matrix3d>;
    static void analytical_derivative_batch(const BatchedPointInPose* f, const Pointers* p,
                                            const std::uint32_t* which, std::size_t m, Jacobians* J) {
        for (std::size_t j = m; j-- > 0;)
            f[which[j]].analytical_derivative(*std::get<0>(p[which[j]]), *std::get<1>(p[which[j]]), std::get<0>(J[j]),
                                              std::get<1>(J[j]));
    }
};
static_assert(lma::BatchDerivative<BatchedPointInPose> && !lma::BatchDerivative<PlanePointInPose>);

// The assembly through a functor's batch Jacobians against one by one, to the bit: every H block
// and g, for counts below, at and across the runs the solver hands to a batch, with invalid
// residuals inside and at the edges of a run.
TEST(Assembly, BatchJacobiansGiveTheSameNormalEquations) {
    for (const int count : {5, 16, 45}) {
        SCOPED_TRACE(count);
        std::mt19937 rng(3);
        std::vector<Pose> poses(4);
        std::vector<Vec3> points(9);
        for (auto& p : poses) p = random_pose(rng);
        for (auto& p : points) p = random_vec(rng);
        std::vector<Vec3> targets(static_cast<std::size_t>(count));
        for (auto& t : targets) t = random_vec(rng);
        lma::Solver<PlanePointInPose> plain;
        lma::Solver<BatchedPointInPose> batched;
        for (int k = 0; k < count; ++k) {
            Pose* T = &poses[std::size_t((k * 7) % 4)];
            Vec3* X = &points[std::size_t((k * 5) % 9)];
            PlanePointInPose f;
            f.target = targets[std::size_t(k)];
            plain.add(f, T, X);
            BatchedPointInPose g;
            g.target = f.target;
            batched.add(g, T, X);
        }
        Assembled<lma::Solver<PlanePointInPose>> one(plain);
        plain.bundle.update();
        batched.bundle.update();
        lma::Bas<lma::Solver<BatchedPointInPose>::Problem, double> bas;
        lma::initialize(batched.bundle, bas);
        lma::ResidualStore<lma::Solver<BatchedPointInPose>::Problem> store;
        store.resize(batched.bundle);
        const int n = lma::cost_and_save(batched.bundle, store, {}).second;
        EXPECT_GT(n, 0);
        if (count == 45) EXPECT_LT(n, count);
        auto view = batched.view();
        lma::detail::fill_hessien(view, bas, store, {});
        ttt::unroll<lma::Solver<BatchedPointInPose>::Problem::nb_tables>([&]<std::size_t t>() {
            const auto& a = std::get<t>(bas.tables);
            const auto& b = std::get<t>(one.bas.tables);
            ASSERT_EQ(a.nb_rows(), b.nb_rows());
            for (int r = 0; r < a.nb_rows(); ++r)
                for (int k = 0; k < a.row_size(r); ++k)
                    EXPECT_EQ(std::memcmp(a.at(r, k).data(), b.at(r, k).data(), sizeof(a.at(r, k))), 0) << t;
        });
        ttt::unroll<2>([&]<std::size_t I>() {
            const auto& a = std::get<I>(bas.g);
            const auto& b = std::get<I>(one.bas.g);
            for (int i = 0; i < a.size(); ++i) EXPECT_EQ(std::memcmp(a[i].data(), b[i].data(), sizeof(a[i])), 0) << I;
        });
    }
}

TEST(Assembly, ResidualsAddedAfterIndexingAreIgnored) {
    double a = 3.0, b = 5.0;
    lma::Solver<MinusOne> solver;
    solver.add(MinusOne{}, &a);
    Assembled<lma::Solver<MinusOne>> as(solver);
    solver.add(MinusOne{}, &b);
    solver.bundle.update();
    EXPECT_EQ(solver.bundle.params<double>().count, 1);
    lma::ResidualStore<lma::Solver<MinusOne>::Problem> store;
    store.resize(solver.bundle);
    EXPECT_EQ(store.of<MinusOne>().size(), 1u);
    evaluate(solver.bundle, store);
    as.bas.set_zero();
    auto view = solver.view();
    lma::detail::fill_hessien(view, as.bas, store, {});
    EXPECT_EQ(as.bas.jte<0>()[0][0], -2.0);
}

}  // namespace
}  // namespace lma_test
