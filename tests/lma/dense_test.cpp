// The dense path: block tables to one upper-triangular matrix, LDLT solve, increments cut back.
#include "tests/lma/solve_support.h"
#include "tests/lma/toy_functors.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <random>

namespace lma_test {
namespace {

template <class Pb>
struct Dense {
    lma::Offsets<Pb::nb_params> off;
    Eigen::MatrixXd A;
    Eigen::VectorXd v, u;  // u: the increments of internal::LDLT, flattened in the same order

    Dense(lma::Bas<Pb, double>& bas) {
        off = lma::size_tuple<Pb::nb_params>(bas.g);
        A = lma::to_mat(bas, off);
        v = lma::to_matv(bas.g, off);
        typename lma::Bas<Pb, double>::BlockVectors delta;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() { std::get<I>(delta).resize(std::get<I>(bas.g).size()); });
        lma::internal::LDLT<Pb, double>::compute(bas, delta);
        u.resize(v.size());
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            const auto& d = std::get<I>(delta);
            for (int i = 0; i < d.size(); ++i)
                u.segment(Eigen::Index(off[I]) + i * Pb::template dof<I>, Pb::template dof<I>) = d[i];
        });
    }

    // The system the upper triangle stands for.
    Eigen::MatrixXd mirrored() const {
        Eigen::MatrixXd F = A.triangularView<Eigen::Upper>();
        F.triangularView<Eigen::StrictlyLower>() = A.triangularView<Eigen::StrictlyUpper>().transpose();
        return F;
    }

    // Whether every entry below the diagonal blocks is zero.
    bool zero_below_diagonal_blocks() const {
        std::vector<int> block(std::size_t(A.rows()));
        int id = 0;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            for (auto k = off[I]; k < off[I + 1]; ++k)
                block[k] = id + int((k - off[I]) / Pb::template dof<I>);
            id += int((off[I + 1] - off[I]) / Pb::template dof<I>);
        });
        for (Eigen::Index c = 0; c < A.cols(); ++c)
            for (Eigen::Index r = c + 1; r < A.rows(); ++r)
                if (block[std::size_t(r)] != block[std::size_t(c)] && A(r, c) != 0.0) return false;
        return true;
    }
};

using ThreeTypes = lma::Solver<PointInPose, PairDistance, ScaleOfPose, PairProduct>;

TEST(DensePath, UpperTriangleSolveEqualsTheFullSymmetricSolve) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0.0, 1.0);
        std::vector<Pose> poses(2);
        std::vector<Vec3> points(4);
        std::vector<double> scales(2, 0.7);
        for (auto& T : poses) {
            T.R = w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
            T.t = Vec3(n(rng), n(rng), n(rng));
        }
        for (auto& X : points) X = Vec3(n(rng), n(rng), n(rng));
        ThreeTypes solver;
        for (int k = 0; k < 6; ++k)
            solver.add(PointInPose{Vec3(n(rng), n(rng), n(rng))}, &poses[std::size_t(k % 2)], &points[std::size_t(k % 4)]);
        solver.add(PairDistance{}, &points[3], &points[0]).add(PairDistance{}, &points[1], &points[2]);
        solver.add(PairProduct{Vec3(n(rng), n(rng), n(rng))}, &points[2], &points[3]);
        solver.add(ScaleOfPose{}, &scales[1], &poses[0]).add(ScaleOfPose{}, &scales[0], &poses[1]);

        Assembled<ThreeTypes> a(solver);
        const double lambda = 0.1 + 0.3 * (seed - 1);
        lma::LambdaDiag(a.bas, lambda);
        const DenseLayout<ThreeTypes::Problem> L(solver.bundle);
        const Expanded<ThreeTypes::Problem, double> ex(a.bas, solver.bundle, L);
        const Dense<ThreeTypes::Problem> d(a.bas);

        ASSERT_EQ(d.A.rows(), 2 * 6 + 4 * 3 + 2);
        EXPECT_TRUE(d.zero_below_diagonal_blocks()) << seed;
        EXPECT_LT(relative_error(d.mirrored(), ex.H), 1e-15) << seed;
        EXPECT_EQ(d.v, ex.g);
        const Eigen::VectorXd full = ex.H.partialPivLu().solve(ex.g);
        EXPECT_LT(relative_error(d.u, full), 1e-9) << seed;
    }
}

struct RotateToward {
    Vec3 y = Vec3::Zero();
    bool operator()(const Eigen::Matrix3d& R, const Vec3& X, Vec3& r) const {
        r = R * X - y;
        return true;
    }
    void analytical_derivative(const Eigen::Matrix3d& R, const Vec3& X, Eigen::Matrix3d& JR, Eigen::Matrix3d& JX) const {
        JR = -R * w::skew_matrixd(X);
        JX = R;
    }
};

TEST(DensePath, RotationPointCrossBlockLiesAboveTheDiagonal) {
    Eigen::Matrix3d R = w::rot(0.3, -0.2, 0.5);
    std::vector<Vec3> points = {Vec3(1, 2, 3), Vec3(-2, 0.5, 1)};
    lma::Solver<RotateToward> solver;
    solver.add(RotateToward{Vec3(1, 1, 3)}, &R, &points[0]).add(RotateToward{Vec3(-2, 1, 0)}, &R, &points[1]);
    using Pb = lma::Solver<RotateToward>::Problem;
    static_assert(std::is_same_v<Pb::Params, ttt::List<Eigen::Matrix3d, Vec3>>);
    Assembled<lma::Solver<RotateToward>> a(solver);
    lma::LambdaDiag(a.bas, 0.5);
    const Dense<Pb> d(a.bas);
    ASSERT_EQ(d.A.rows(), 9);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(Eigen::Matrix3d(d.A.block(0, 3 + 3 * j, 3, 3)), (a.bas.h<0, 1>().at(0, j))) << j;
        EXPECT_TRUE(d.A.block(3 + 3 * j, 0, 3, 3).isZero(0.0)) << j;
        EXPECT_FALSE(d.A.block(0, 3 + 3 * j, 3, 3).isZero(1e-12)) << j;
    }
    const DenseLayout<Pb> L(solver.bundle);
    const Expanded<Pb, double> ex(a.bas, solver.bundle, L);
    EXPECT_LT(relative_error(d.u, ex.H.partialPivLu().solve(ex.g)), 1e-12);
}

// r = 1 whatever the value: a zero Jacobian (forward differences), so a zero diagonal block.
struct Flat {
    bool operator()(const double&, double& r) const {
        r = 1.0;
        return true;
    }
};

TEST(DensePath, ZeroDiagonalBlockWithoutDampingGetsZeroIncrements) {
    std::vector<double> blocks = {4.0, 7.0};
    lma::Solver<MinusOne, Flat> solver;
    solver.add(MinusOne{}, &blocks[0]).add(Flat{}, &blocks[1]);
    using Pb = lma::Solver<MinusOne, Flat>::Problem;
    Assembled<lma::Solver<MinusOne, Flat>> a(solver);
    lma::LambdaDiag(a.bas, 0.0);
    const Dense<Pb> d(a.bas);
    ASSERT_EQ(d.u.size(), 2);
    EXPECT_EQ(d.u[0], -3.0);
    EXPECT_EQ(d.u[1], 0.0);
}

struct Anchor {
    Vec3 target = Vec3::Zero();
    bool operator()(const Vec3& X, Vec3& r) const {
        r = X - target;
        return true;
    }
    void analytical_derivative(const Vec3&, Eigen::Matrix3d& J) const { J.setIdentity(); }
};

TEST(DensePath, BlocksRegisteredInReverseMemoryOrderGetTheirOwnIncrements) {
    std::vector<Vec3> points = {Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3)};
    const std::vector<Vec3> targets = {Vec3(0, 1, 2), Vec3(-5, 4, 3), Vec3(9, 8, 7)};
    lma::Solver<Anchor> solver(0.0, 5, 1 - 1e-12, 0.0);
    for (int i = 2; i >= 0; --i) solver.add(Anchor{targets[std::size_t(i)]}, &points[std::size_t(i)]);
    using Pb = lma::Solver<Anchor>::Problem;
    {
        lma::Solver<Anchor> copy = solver;
        Assembled<lma::Solver<Anchor>> a(copy);
        const Dense<Pb> d(a.bas);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(copy.bundle.params<Vec3>().tic[std::size_t(i)], &points[std::size_t(i)]);
            EXPECT_EQ(Vec3(d.u.segment<3>(3 * i)), targets[std::size_t(i)] - points[std::size_t(i)]) << i;
        }
    }
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(points[i], targets[i]) << i;
}

// A block of 7 degrees of freedom, as a chessboard's pose and square size.
struct Block7 {
    Eigen::Matrix<double, 7, 1> v = Eigen::Matrix<double, 7, 1>::Zero();
    void apply_increment(const double* d) { v += Eigen::Map<const Eigen::Matrix<double, 7, 1>>(d); }
};

struct Linear9 {
    Eigen::Matrix<double, 9, 7> M;
    Eigen::Matrix<double, 9, 1> y;
    bool operator()(const Block7& b, Eigen::Matrix<double, 9, 1>& r) const {
        r = M * b.v - y;
        return true;
    }
    void analytical_derivative(const Block7&, Eigen::Matrix<double, 9, 7>& J) const { J = M; }
};

}  // namespace
}  // namespace lma_test

template <>
struct lma::Size<lma_test::Block7> {
    static constexpr int value = 7;
};

namespace lma_test {
namespace {

TEST(DensePath, OneSevenDofBlockIncrementIsTheInverseTimesTheRightHandSide) {
    std::mt19937 rng(4);
    std::normal_distribution<double> n(0.0, 1.0);
    Linear9 f;
    for (int i = 0; i < 9; ++i) {
        f.y[i] = n(rng);
        for (int j = 0; j < 7; ++j) f.M(i, j) = n(rng);
    }
    Block7 b;
    for (int j = 0; j < 7; ++j) b.v[j] = n(rng);
    lma::Solver<Linear9> solver;
    solver.add(f, &b);
    using Pb = lma::Solver<Linear9>::Problem;
    Assembled<lma::Solver<Linear9>> a(solver);
    lma::LambdaDiag(a.bas, 0.25);
    const Dense<Pb> d(a.bas);
    const Eigen::Matrix<double, 7, 7> damped = a.bas.h<0, 0>().diagonal(0);
    EXPECT_EQ(Eigen::MatrixXd(damped), d.A);
    const Eigen::Matrix<double, 7, 7> expected_A =
        f.M.transpose() * f.M + 0.25 * Eigen::Matrix<double, 7, 7>::Identity();
    EXPECT_LT(relative_error(damped, expected_A), 1e-14);
    const Eigen::Matrix<double, 7, 1> rhs = -f.M.transpose() * (f.M * b.v - f.y);
    EXPECT_LT(relative_error(d.v, rhs), 1e-14);
    EXPECT_LT(relative_error(d.u, expected_A.inverse() * rhs), 1e-12);
}

}  // namespace
}  // namespace lma_test
