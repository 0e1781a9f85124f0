// The canary problem sets through their explicit instantiation: indexing and assembly against the
// dense oracle, and whole solves with both callbacks policies in double and in float.
#include "tests/lma/canary/canary_problem.h"
#include "tests/lma/support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace canary {
namespace {

// Builds small problem sets from fixed random seeds and checks assembly and whole solves on them.
// A set owns its parameter blocks in vectors and hands the solver pointers to their elements, so
// the vectors must not grow after construction and a set must not be copied. The assembly test
// compares the system with a dense oracle before any solve. The solve tests go through
// solve_silent_and_verbose, which runs two equal sets and returns the printed report for text
// checks.
struct Blocks {
    std::vector<Pose> poses;
    std::vector<Velocity> velocities;
    std::vector<Rot> rotations;
    std::vector<Vec3> points;
    Solver solver{-1.0, 30, 0.9999, 1e-16};

    Blocks() : poses(3), velocities(2), rotations(2), points(6) {
        std::mt19937 rng(9);
        std::normal_distribution<double> n(0.0, 0.3);
        for (auto& T : poses) T = lma_ref::random_camera(rng);
        for (auto& v : velocities) v.v = Vec3(n(rng), n(rng), n(rng));
        for (auto& R : rotations) R = w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
        for (auto& X : points) X = lma_ref::random_point(rng);
        // With six points, j % 3 gives each pose two points and j % 2 gives each rotation and
        // velocity three, so no block stays unconnected. Point 4, for example, goes with pose 1,
        // rotation 0 and velocity 0.
        for (std::size_t j = 0; j < points.size(); ++j) {
            Reprojection f;
            f.obs = lma_ref::Vec2(300 + 10 * n(rng), 200 + 10 * n(rng));
            solver.add(f, &poses[j % 3], &points[j]);
            solver.add(PointNorm{}, &points[j]);
            solver.add(RotatePoint{Vec3(n(rng), n(rng), n(rng))}, &rotations[j % 2], &points[j]);
            solver.add(VelocityPoint{}, &velocities[j % 2], &points[j]);
        }
        // These residuals tie blocks of the same type together (poses 2 and 0, poses 0 and 1, then
        // velocities 1 and 0), which fills entries off the diagonal within a type.
        solver.add(RelativePose{}, &poses[2], &poses[0]).add(RelativePose{}, &poses[0], &poses[1]);
        solver.add(Inertial{}, &velocities[1], &poses[1], &velocities[0]);
        solver.add(RotationPrior{}, &rotations[0]).add(RotationPrior{}, &rotations[1]);
        RobustPose robust;
        robust.k = 3.0;
        solver.add(robust, &poses[0]).add(robust, &poses[2]);
    }
};

TEST(Canary, AssemblyOfTheLargestShapeMatchesTheOracle) {
    Blocks blocks;
    Solver& solver = blocks.solver;

    lma::ScaleMap<Solver::Problem> scales;
    // The same scales go to the assembly and to the oracle. A factor other than 1 lets a scale
    // that is dropped on one side show up in H and g.
    scales.get<RobustPose>() = 0.4;
    lma_test::Assembled<Solver> a(solver, scales);
    const lma_test::DenseLayout<Solver::Problem> L(solver.bundle);
    const lma_test::Expanded<Solver::Problem, double> ex(a.bas, solver.bundle, L);
    const lma_test::Oracle<Solver::Problem> oracle(solver.bundle, L, scales);
    // Rows count tangent dimensions, not stored values: a rotation matrix adds 3, not 9. The sum
    // is 18 + 6 + 6 + 18 = 48.
    EXPECT_EQ(ex.H.rows(), 3 * 6 + 2 * 3 + 2 * 3 + 6 * 3);
    EXPECT_TRUE(ex.rows_start_with_diagonal);
    EXPECT_LT(lma_test::relative_error(ex.H, oracle.H()), 1e-6);
    EXPECT_LT(lma_test::relative_error(ex.g, oracle.g()), 1e-6);
    static_assert(std::is_same_v<Solver::Problem::TableTag<0, 0>, lma::Symetric>);
    static_assert(std::is_same_v<Solver::Problem::TableTag<1, 1>, lma::Symetric>);
    // No residual takes two points, so a point couples with no other point and the diagonal blocks
    // are enough.
    static_assert(std::is_same_v<Solver::Problem::TableTag<3, 3>, lma::Diagonal>);
}

// Solves two identical sets with the two policies and returns the report: the policy changes what
// is printed, not the run.
template <class Set, class Tag>
std::string solve_silent_and_verbose(const Tag& tag) {
    // Both sets draw from the same seed in their constructors, so they start from equal values.
    // Set needs a solver and at least two poses with a member t.
    Set silent, verbose;
    silent.solver.solve(tag, lma::default_callbacks_for_solver{});
    std::ostringstream report;
    verbose.solver.solve(tag, lma::enable_verbose_output(report, true));
    EXPECT_LT(silent.solver.final_cost, 0.5 * silent.solver.initial_cost);
    EXPECT_GT(silent.solver.iteration, 0u);
    // Exact equality is intended: both runs do the same arithmetic from the same start, so any
    // difference means the callbacks changed the solve.
    EXPECT_EQ(silent.solver.final_cost, verbose.solver.final_cost);
    EXPECT_EQ(silent.poses[1].t, verbose.poses[1].t);
    return report.str();
}

TEST(Canary, SolvesTheLargestShape) {
    const std::string report = solve_silent_and_verbose<Blocks>(Ldlt{});
    EXPECT_NE(report.find("Pose (6dof)* (3)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("canary::RobustPose (2)\n"), std::string::npos);
}

struct BlocksF {
    std::vector<PoseF> poses;
    std::vector<Vec3f> points;
    std::vector<float> exposure;
    SolverF solver{-1.0, 30, 0.9999, 1e-16};

    BlocksF() : poses(2), points(8), exposure(2, 1.2f) {
        std::mt19937 rng(3);
        std::normal_distribution<float> n(0.0f, 0.05f);
        for (auto& T : poses) {
            T.R = w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(n(rng), n(rng), n(rng)))).cast<float>();
            T.t = Vec3f(n(rng), n(rng), n(rng));
        }
        for (auto& X : points) X = Vec3f(10 * n(rng), 10 * n(rng), 6 + n(rng));
        for (std::size_t j = 0; j < points.size(); ++j)
            for (auto& T : poses) {
                ReprojectionF f;
                const Vec3f Xc = T.R.transpose() * (points[j] - T.t);
                f.obs = Vec2f(500 * Xc.x() / Xc.z(), 500 * Xc.y() / Xc.z()) + Vec2f(n(rng), n(rng));
                solver.add(f, &T, &points[j]);
            }
        // The shift comes after the observations were computed from the unshifted poses, so the
        // start is off the optimum. At depth 6, the 0.05 in x alone moves a projection by about
        // 500 * 0.05 / 6 = 4.2, far above the noise.
        for (auto& T : poses) T.t += Vec3f(0.05f, -0.03f, 0.02f);
        RobustPoseF robust;
        robust.k = 2.0f;
        solver.add(robust, &poses[0]).add(RelativePoseF{}, &poses[1], &poses[0]);
        solver.add(ExposureF{}, &points[0], &exposure[0]).add(ExposureF{}, &points[1], &exposure[1]);
    }
};

TEST(Canary, SolvesTheSinglePrecisionShape) {
    const std::string report = solve_silent_and_verbose<BlocksF>(LdltF{});
    // The terminal colour escapes are part of the expected text, so a change in how the type name
    // is coloured fails here too.
    EXPECT_NE(report.find("LevMar<Global<LDLT,\033[31mbf::pair<\033[0mEigen,float\033[31m>\033[0m>>\n"),
              std::string::npos)
        << report;
}

}  // namespace
}  // namespace canary
