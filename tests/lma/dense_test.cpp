// The dense path: block tables to one upper-triangular matrix and its LDLT solve against the
// full symmetric solve, and the rotation-point cross block.
#include "tests/lma/dense_test_support.h"
#include "tests/lma/solve_support.h"
#include "tests/lma/toy_functors.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <random>

namespace lma_test {
namespace {

using ThreeTypes = lma::Solver<PointInPose, PairDistance, ScaleOfPose, PairProduct>;

// Five random problems with three block types check the upper-triangle path against a reference
// that uses the whole matrix. The poses, points and targets change with the seed, and so does the
// damping.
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
        // The pairs (k mod 2, k mod 4) run (0,0), (1,1), (0,2), (1,3) and then repeat the first
        // two. Some blocks thus accumulate two residuals, while pose 0 never meets points 1 and 3,
        // which leaves zero cross blocks.
        for (int k = 0; k < 6; ++k)
            solver.add(PointInPose{Vec3(n(rng), n(rng), n(rng))}, &poses[std::size_t(k % 2)], &points[std::size_t(k % 4)]);
        // The first pair is given with the higher address first and the second with the lower
        // first, so both orders must end up in the upper triangle.
        solver.add(PairDistance{}, &points[3], &points[0]).add(PairDistance{}, &points[1], &points[2]);
        solver.add(PairProduct{Vec3(n(rng), n(rng), n(rng))}, &points[2], &points[3]);
        solver.add(ScaleOfPose{}, &scales[1], &poses[0]).add(ScaleOfPose{}, &scales[0], &poses[1]);

        Assembled<ThreeTypes> a(solver);
        // Lambda runs through 0.1, 0.4, 0.7, 1.0 and 1.3 for seeds 1 to 5.
        const double lambda = 0.1 + 0.3 * (seed - 1);
        // Damping changes the tables in place, so it has to come before Expanded and Dense read
        // them; otherwise the two would describe different systems.
        lma::LambdaDiag(a.bas, lambda);
        const DenseLayout<ThreeTypes::Problem> L(solver.bundle);
        const Expanded<ThreeTypes::Problem, double> ex(a.bas, solver.bundle, L);
        const Dense<ThreeTypes::Problem> d(a.bas);

        // Two poses, four points and two scales give 12 + 12 + 2 = 26 rows.
        ASSERT_EQ(d.A.rows(), 2 * 6 + 4 * 3 + 2);
        EXPECT_TRUE(d.zero_below_diagonal_blocks()) << seed;
        EXPECT_LT(relative_error(d.mirrored(), ex.H), 1e-15) << seed;
        EXPECT_EQ(d.v, ex.g);
        // The LU solve reads both triangles of the expanded matrix, so it does not share the
        // upper-triangle convention under test.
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
        // For a small rotation w applied on the right, R·(w × X) = −R·[X]×·w, which gives the
        // Jacobian with respect to w.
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
    // The offsets below rest on this type order: the rotation takes rows 0 to 2 and point j starts
    // at 3 + 3j.
    static_assert(std::is_same_v<Pb::Params, ttt::List<Eigen::Matrix3d, Vec3>>);
    Assembled<lma::Solver<RotateToward>> a(solver);
    lma::LambdaDiag(a.bas, 0.5);
    const Dense<Pb> d(a.bas);
    ASSERT_EQ(d.A.rows(), 9);
    for (int j = 0; j < 2; ++j) {
        // Each point occurs in one residual, so its cross block is JRᵀ·JX, which reduces to [X]×
        // up to rounding. The rotation is the row block, so it is copied without a transpose.
        EXPECT_EQ(Eigen::Matrix3d(d.A.block(0, 3 + 3 * j, 3, 3)), (a.bas.h<0, 1>().at(0, j))) << j;
        EXPECT_TRUE(d.A.block(3 + 3 * j, 0, 3, 3).isZero(0.0)) << j;
        // Rules out a pass in which the table and the matrix are both zero and the equality above
        // says nothing.
        EXPECT_FALSE(d.A.block(0, 3 + 3 * j, 3, 3).isZero(1e-12)) << j;
    }
    const DenseLayout<Pb> L(solver.bundle);
    const Expanded<Pb, double> ex(a.bas, solver.bundle, L);
    EXPECT_LT(relative_error(d.u, ex.H.partialPivLu().solve(ex.g)), 1e-12);
}

}  // namespace
}  // namespace lma_test
