// Repeated single steps of the multi-view point refinement against the Ceres optimum of the same
// pinhole residuals.
#include "slam/geometry/point_refinement.h"
#include "slam/geometry/projection.h"

#include "ceres_pinhole.h"

#include <gtest/gtest.h>

namespace {

using namespace geotest;

// Each trial projects a random point into four cameras, adds pixel noise, and refines from one
// perturbed start in two ways: ten calls of optimise_p3ds and one Ceres solve. Both the final
// point and its reprojection error must agree. The reference is the optimum of the noisy pixels,
// not the true point X.
TEST(CeresP3dRefinement, RepeatedStepsReachTheMultiViewOptimum) {
    std::mt19937 rng(33);
    std::normal_distribution<double> noise(0, 0.7);
    std::uniform_real_distribution<double> u(-1, 1);
    const UCM camera = pinhole();
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const Eigen::Vector3d X(u(rng), 0.5 * u(rng), 5 + u(rng));
        std::vector<std::pair<fq::Transform_<double>, Eigen::Vector2d>> views;
        P3dObservations observations;
        for (int k = 0; k < 4; ++k) {
            const fq::Transform_<double> T = look_at(Eigen::Vector3d(0.4 * k - 0.6, 0.1 * u(rng), 0.2 * u(rng)),
                                                     X + 0.3 * Eigen::Vector3d(u(rng), u(rng), 0));
            Eigen::Vector2d pixel;
            ASSERT_TRUE(project(CameraPose(T, &camera), X, pixel));
            // Rounded to float before either list is filled, so both solvers fit the same pixels.
            const Eigen::Vector2f observed = (pixel + Eigen::Vector2d(noise(rng), noise(rng))).cast<float>();
            views.emplace_back(T, observed.cast<double>());
            observations.emplace_back(CameraPose(T, &camera), observed);
        }
        const Eigen::Vector3d start = X + Eigen::Vector3d(0.05 * u(rng), 0.05 * u(rng), 0.2 * u(rng));
        Eigen::Vector3d p = start;
        double rms = 0;
        // p carries over from call to call, while rms keeps only the last call's value.
        for (int call = 0; call < 10; ++call) rms = optimise_p3ds(p, observations);
        const Eigen::Vector3d best = ceres_pinhole_optimum(views, start);
        EXPECT_LT((p - best).norm(), 1e-6);
        double sum = 0;
        for (const auto& [pose, obs] : views) sum += residual(CameraPose(pose, &camera), best, obs).squared_error;
        // The mean is over the four views, not the eight coordinates: squared errors 1, 1, 2 and 4
        // give √2.
        EXPECT_NEAR(rms, std::sqrt(sum / 4), 1e-6);
    }
}

}  // namespace
