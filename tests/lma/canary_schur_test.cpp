// The canary problem sets on the Schur paths and the whole-system conjugate gradient, through
// their explicit instances: every path ends near the whole-system LDLT's cost, in double (three
// a-types: pose, velocity, rotation) and in float (a scalar eliminated type). The exact
// agreement of the paths is checked on well-posed problems in schur_test.cpp.
#include "tests/lma/canary/canary_problem.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace canary {
namespace {

struct Scene {
    std::vector<Pose> poses;
    std::vector<Velocity> velocities;
    std::vector<Rot> rotations;
    std::vector<Vec3> points;
    Solver solver{-1.0, 2000, 1 - 1e-12, 0.0};

    Scene() : poses(4), velocities(3), rotations(2), points(9) {
        std::mt19937 rng(17);
        std::normal_distribution<double> n(0.0, 0.3);
        for (auto& T : poses) T = lma_ref::random_camera(rng);
        for (auto& v : velocities) v.v = Vec3(n(rng), n(rng), n(rng));
        for (auto& R : rotations) R = w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
        for (auto& X : points) X = lma_ref::random_point(rng);
        for (std::size_t j = 0; j < points.size(); ++j) {
            for (std::size_t o = 0; o < 2; ++o) {
                Reprojection f;
                f.obs = lma_ref::Vec2(320 + 20 * n(rng), 240 + 20 * n(rng));
                solver.add(f, &poses[(j + o) % 3], &points[j]);
            }
            solver.add(PointNorm{}, &points[j]);
            if (j % 2 == 0) solver.add(RotatePoint{Vec3(n(rng), n(rng), n(rng))}, &rotations[j % 2], &points[j]);
            if (j % 3 == 0) solver.add(VelocityPoint{}, &velocities[j % 2], &points[j]);
        }
        // Pose 3 and velocity 2 touch no point.
        solver.add(RelativePose{}, &poses[3], &poses[0]).add(RelativePose{}, &poses[0], &poses[1]);
        solver.add(Inertial{}, &velocities[2], &poses[3], &velocities[0]);
        solver.add(RotationPrior{}, &rotations[0]).add(RotationPrior{}, &rotations[1]);
        RobustPose robust;
        robust.k = 3.0;
        solver.add(robust, &poses[0]).add(robust, &poses[3]);
    }
};

TEST(CanarySchur, EveryPathEndsAtTheDenseCost) {
    Scene dense, schur, schur_pcg, global_pcg;
    dense.solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    schur.solver.solve(Ldlt1{}, lma::default_callbacks_for_solver{});
    schur_pcg.solver.solve(Pcg1{}, lma::default_callbacks_for_solver{});
    global_pcg.solver.solve(Pcg0{}, lma::default_callbacks_for_solver{});
    // The canary's residuals leave flat directions (robust and inertial terms, unobserved
    // blocks), so runs on different linear paths stop at slightly different places.
    const double c = dense.solver.final_cost;
    EXPECT_LT(c, 0.5 * dense.solver.initial_cost);
    for (const Scene* s : {&schur, &schur_pcg, &global_pcg}) {
        EXPECT_EQ(s->solver.initial_cost, dense.solver.initial_cost);
        EXPECT_NEAR(s->solver.final_cost, c, 1e-3 * c);
    }
}

struct SceneF {
    std::vector<PoseF> poses;
    std::vector<Vec3f> points;
    std::vector<float> exposure;
    SolverF solver{-1.0, 500, 1 - 1e-6, 0.0};

    SceneF() : poses(3), points(8), exposure(3, 1.2f) {
        std::mt19937 rng(5);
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
        for (auto& T : poses) T.t += Vec3f(0.05f, -0.03f, 0.02f);
        solver.add(RelativePoseF{}, &poses[1], &poses[0]);
        for (std::size_t j = 0; j < points.size(); ++j) solver.add(ExposureF{}, &points[j], &exposure[j % 3]);
    }
};

TEST(CanarySchur, SinglePrecisionSchurEndsAtTheDenseCost) {
    SceneF dense, schur;
    dense.solver.solve(LdltF{}, lma::default_callbacks_for_solver{});
    schur.solver.solve(LdltF1{}, lma::default_callbacks_for_solver{});
    EXPECT_LT(dense.solver.final_cost, 0.5 * dense.solver.initial_cost);
    EXPECT_NEAR(schur.solver.final_cost, dense.solver.final_cost, 1e-2 * dense.solver.final_cost);
}

}  // namespace
}  // namespace canary
