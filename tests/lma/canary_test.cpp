// The canary problem set through its explicit instantiation: indexing and assembly against the
// dense oracle.
#include "tests/lma/canary/canary_problem.h"
#include "tests/lma/support.h"

#include <gtest/gtest.h>

#include <random>

namespace canary {
namespace {

TEST(Canary, AssemblyOfTheLargestShapeMatchesTheOracle) {
    std::mt19937 rng(9);
    std::normal_distribution<double> n(0.0, 0.3);
    std::vector<Pose> poses(3);
    std::vector<Velocity> velocities(2);
    std::vector<Rot> rotations(2);
    std::vector<Vec3> points(6);
    for (auto& T : poses) T = lma_ref::random_camera(rng);
    for (auto& v : velocities) v.v = Vec3(n(rng), n(rng), n(rng));
    for (auto& R : rotations) R = w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
    for (auto& X : points) X = lma_ref::random_point(rng);

    Solver solver;
    for (std::size_t j = 0; j < points.size(); ++j) {
        Reprojection f;
        f.obs = lma_ref::Vec2(300 + 10 * n(rng), 200 + 10 * n(rng));
        solver.add(f, &poses[j % 3], &points[j]);
        solver.add(PointNorm{}, &points[j]);
        solver.add(RotatePoint{Vec3(n(rng), n(rng), n(rng))}, &rotations[j % 2], &points[j]);
        solver.add(VelocityPoint{}, &velocities[j % 2], &points[j]);
    }
    solver.add(RelativePose{}, &poses[2], &poses[0]).add(RelativePose{}, &poses[0], &poses[1]);
    solver.add(Inertial{}, &velocities[1], &poses[1], &velocities[0]);
    solver.add(RotationPrior{}, &rotations[0]).add(RotationPrior{}, &rotations[1]);
    solver.add(RobustPose{}, &poses[0]).add(RobustPose{}, &poses[2]);

    lma::ScaleMap<Solver::Problem> scales;
    scales.get<RobustPose>() = 0.4;
    lma_test::Assembled<Solver> a(solver, scales);
    const lma_test::DenseLayout<Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<Solver::Problem, double> ex(a.bas, solver.bundle, L);
    const lma_test::Oracle<Solver::Problem> oracle(solver.bundle, L, scales);
    EXPECT_EQ(ex.H.rows(), 3 * 6 + 2 * 3 + 2 * 3 + 6 * 3);
    EXPECT_TRUE(ex.rows_start_with_diagonal);
    EXPECT_LT(lma_test::relative_error(ex.H, oracle.H()), 1e-6);
    EXPECT_LT(lma_test::relative_error(ex.g, oracle.g()), 1e-6);
    static_assert(std::is_same_v<Solver::Problem::TableTag<0, 0>, lma::Symetric>);
    static_assert(std::is_same_v<Solver::Problem::TableTag<1, 1>, lma::Symetric>);
    static_assert(std::is_same_v<Solver::Problem::TableTag<3, 3>, lma::Diagonal>);
}

}  // namespace
}  // namespace canary
