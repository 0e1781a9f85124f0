// triangule_and_optimise against the two-view optimum that Ceres finds with the same pinhole
// residual, on noisy pixels of random camera pairs.
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"

#include "two_view_fixtures.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

namespace {

using namespace geotest;

struct PinholeResidual {
    Eigen::Matrix3d Rt;
    Eigen::Vector3d t;
    Eigen::Vector2d observed;

    template <typename T>
    bool operator()(const T* X, T* r) const {
        const Eigen::Matrix<T, 3, 1> p = Rt.cast<T>() * (Eigen::Matrix<T, 3, 1>(X[0], X[1], X[2]) - t.cast<T>());
        const std::vector<double>& v = kPinholeValues;
        r[0] = v[2] * p.x() / p.z() + v[4] - observed.x();
        r[1] = v[3] * p.y() / p.z() + v[5] - observed.y();
        return true;
    }
};

Eigen::Vector3d ceres_two_view_optimum(const CameraPose& c1, const Eigen::Vector2d& u1, const CameraPose& c2,
                                       const Eigen::Vector2d& u2, Eigen::Vector3d start) {
    ceres::Problem problem;
    for (const auto& [pose, obs] : {std::pair{&c1, u1}, std::pair{&c2, u2}}) {
        auto* cost = new ceres::AutoDiffCostFunction<PinholeResidual, 2, 3>(
            new PinholeResidual{pose->R.transpose(), pose->t, obs});
        problem.AddResidualBlock(cost, nullptr, start.data());
    }
    ceres::Solver::Options options;
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    options.max_num_iterations = 100;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return start;
}

TEST(CeresTwoView, RefinedTriangulationReachesTheTwoViewOptimum) {
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0, 0.5);
    const UCM camera = pinhole();
    int compared = 0;
    for (int i = 0; i < 100; ++i) {
        const PosePair poses = random_pose_pair(rng);
        const CameraPose c1(poses.T1, &camera), c2(poses.T2, &camera);
        const Eigen::Vector3d X = random_scene_point(
            rng, poses.target, [&](const Eigen::Vector3d& P) { return seen_in_camera(c1, P) && seen_in_camera(c2, P); });
        Eigen::Vector2d u1, u2;
        project(c1, X, u1);
        project(c2, X, u2);
        u1 += Eigen::Vector2d(noise(rng), noise(rng));
        u2 += Eigen::Vector2d(noise(rng), noise(rng));

        Eigen::Vector3d p;
        const bool ok = triangule_and_optimise(c1, c2, u1, u2, p, 1e6);
        ASSERT_TRUE(ok);
        const Eigen::Vector3d best = ceres_two_view_optimum(c1, u1, c2, u2, X);
        const Residual ours1 = residual(c1, p, u1), ours2 = residual(c2, p, u2);
        const Residual ref1 = residual(c1, best, u1), ref2 = residual(c2, best, u2);
        if (!(ours1.valid && ours2.valid && ref1.valid && ref2.valid)) continue;  // noise pushed it out of view
        ++compared;
        EXPECT_NEAR(ours1.squared_error, ref1.squared_error, 1e-3);
        EXPECT_NEAR(ours2.squared_error, ref2.squared_error, 1e-3);
    }
    EXPECT_GT(compared, 90);
}

}  // namespace
