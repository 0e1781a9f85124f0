// The dense path on particular blocks: a zero diagonal block, blocks registered in reverse memory
// order, and a 7-degree-of-freedom block.
#include "tests/lma/dense_test_support.h"
#include "tests/lma/solve_support.h"
#include "tests/lma/toy_functors.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <random>

namespace lma_test {
namespace {

// r = 1 whatever the value: a zero Jacobian (forward differences), so a zero diagonal block.
struct Flat {
    bool operator()(const double&, double& r) const {
        r = 1.0;
        return true;
    }
};

TEST(DensePath, ZeroDiagonalBlockWithoutDampingGetsZeroIncrements) {
    // Both blocks are doubles in one vector, so address order makes 4.0 block 0 and 7.0 block 1.
    std::vector<double> blocks = {4.0, 7.0};
    lma::Solver<MinusOne, Flat> solver;
    solver.add(MinusOne{}, &blocks[0]).add(Flat{}, &blocks[1]);
    using Pb = lma::Solver<MinusOne, Flat>::Problem;
    Assembled<lma::Solver<MinusOne, Flat>> a(solver);
    // A zero lambda leaves the second diagonal entry at exactly 0, which damping would otherwise
    // lift.
    lma::LambdaDiag(a.bas, 0.0);
    const Dense<Pb> d(a.bas);
    ASSERT_EQ(d.u.size(), 2);
    // The residual is 4 − 1 = 3 with slope 1, so the increment is −3.
    EXPECT_EQ(d.u[0], -3.0);
    // Here both the diagonal entry and the right-hand side are 0. A plain division would give NaN,
    // and the solve has to return 0 instead.
    EXPECT_EQ(d.u[1], 0.0);
}

// With an identity Jacobian, H is the identity and the right-hand side is target − X, so one
// undamped step lands on the target.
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
    // Zero for both lambda and its minimum keeps damping out, so the increments can be compared
    // exactly with target − point.
    lma::Solver<Anchor> solver(0.0, 5, 1 - 1e-12, 0.0);
    for (int i = 2; i >= 0; --i) solver.add(Anchor{targets[std::size_t(i)]}, &points[std::size_t(i)]);
    using Pb = lma::Solver<Anchor>::Problem;
    {
        // The increments are checked on a copy, so the solver itself reaches solve() without
        // having been assembled. Both hold pointers to the same points, and this block does not
        // change the points.
        lma::Solver<Anchor> copy = solver;
        Assembled<lma::Solver<Anchor>> a(copy);
        const Dense<Pb> d(a.bas);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(copy.bundle.params<Vec3>().tic[std::size_t(i)], &points[std::size_t(i)]);
            // Point 1, for example, must get (−5, 4, 3) − (2, 2, 2) = (−7, 2, 1). Increments
            // handed out in registration order would swap points 0 and 2.
            EXPECT_EQ(Vec3(d.u.segment<3>(3 * i)), targets[std::size_t(i)] - points[std::size_t(i)]) << i;
        }
    }
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(points[i], targets[i]) << i;
}

// A block of 7 degrees of freedom, as a chessboard's pose and square size.
struct Block7 {
    Eigen::Matrix<double, 7, 1> v = Eigen::Matrix<double, 7, 1>::Zero();
    // Reads seven consecutive doubles from d, the number that the Size specialization below
    // declares.
    void apply_increment(const double* d) { v += Eigen::Map<const Eigen::Matrix<double, 7, 1>>(d); }
};

// The residual is linear in the block, so its Jacobian M is the same at any value and the expected
// normal equations can be written in closed form.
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

// The specialization has to stand outside lma_test and ahead of the first use of Solver<Linear9>,
// which needs the block's size when it is instantiated.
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
    // With a single block the dense matrix is that block itself, so the copy must match exactly,
    // including the entries below the diagonal.
    EXPECT_EQ(Eigen::MatrixXd(damped), d.A);
    const Eigen::Matrix<double, 7, 7> expected_A =
        f.M.transpose() * f.M + 0.25 * Eigen::Matrix<double, 7, 7>::Identity();
    EXPECT_LT(relative_error(damped, expected_A), 1e-14);
    // The right-hand side −Jᵀr is taken at the drawn value of b. Damping adds 0.25 to the diagonal
    // and leaves this side unchanged.
    const Eigen::Matrix<double, 7, 1> rhs = -f.M.transpose() * (f.M * b.v - f.y);
    EXPECT_LT(relative_error(d.v, rhs), 1e-14);
    EXPECT_LT(relative_error(d.u, expected_A.inverse() * rhs), 1e-12);
}

}  // namespace
}  // namespace lma_test
