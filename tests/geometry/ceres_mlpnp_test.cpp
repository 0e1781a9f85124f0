// MLPnP's refinement against Ceres: the same residual (the unit direction of the normalised point
// projected onto the bearing's null space) with a right-multiplicative rotation update, minimised
// from the true pose, reaches the cost MLPnP's result has.
#include "slam/geometry/bearing_residual.h"
#include "slam/geometry/mlpnp.h"

#include "pose_scenes.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace posetest;

// Ceres calls this functor once per point, and all the blocks share one rotation increment and one
// translation, so together they solve for a single camera pose. For each scene the test first runs
// mlpnp, then expresses both its pose and the true one in centred, scaled coordinates. It sums the
// cost of the mlpnp pose by hand while filling the Ceres problem, so both sides see identical
// points and null spaces. Costs are compared, not poses.
struct BearingResidual {
    Eigen::Matrix3d R0;
    Eigen::Vector3d Y;
    Eigen::Matrix<double, 3, 2> N;

    // R = R0·exp([δ]×), w = R·Y + t, r = Nᵀ·w/|w|.
    template <typename T>
    bool operator()(const T* delta, const T* t, T* r) const {
        T E[9];
        ceres::AngleAxisToRotationMatrix(delta, E);  // column-major
        // Eigen maps are column-major by default, matching the layout Ceres writes; a row-major
        // view would apply the inverse rotation.
        const Eigen::Map<const Eigen::Matrix<T, 3, 3>> Ed(E);
        const Eigen::Matrix<T, 3, 1> w =
            R0.cast<T>() * (Ed * Y.cast<T>()) + Eigen::Matrix<T, 3, 1>(t[0], t[1], t[2]);
        // Dividing by the length removes the depth, leaving two components that vanish when w is
        // parallel to the bearing.
        const Eigen::Matrix<T, 3, 1> u = w / w.norm();
        r[0] = N.col(0).cast<T>().dot(u);
        r[1] = N.col(1).cast<T>().dot(u);
        return true;
    }
};

TEST(CeresMlpnp, RefinementReachesTheCeresOptimum) {
    for (const Shape shape : {Shape::General, Shape::TiltedPlane}) {
        for (int seed = 0; seed < 4; ++seed) {
            std::mt19937 rng(500 + seed);
            const Scene s = make_scene(rng, shape, 40, 0.5);
            std::vector<std::uint32_t> idx(s.points.size());
            std::iota(idx.begin(), idx.end(), 0u);
            Eigen::Matrix3d R;
            Eigen::Vector3d C;
            ASSERT_TRUE(APp::mlpnp(s.bearings, s.points, {}, idx, R, C));

            // The normalisation MLPnP works in.
            Eigen::Vector3d c = Eigen::Vector3d::Zero();
            for (const auto& p : s.points) c += p;
            c /= double(s.points.size());
            double mean = 0;
            for (const auto& p : s.points) mean += (p - c).norm();
            // Brings the mean distance from the centroid to √2: a mean of 2 gives a scale of about
            // 0.707.
            const double scale = std::sqrt(2.0) / (mean / double(s.points.size()));
            auto normalised_t = [&](const Eigen::Matrix3d& Rwc, const Eigen::Vector3d& centre) -> Eigen::Vector3d {
                const Eigen::Matrix3d Rn = Rwc.transpose();
                // Substituting X = c + Y/scale into scale·Rn·(X − C) gives Rn·Y plus this
                // translation.
                return scale * (-Rn * centre + Rn * c);
            };

            double ours = 0;
            const Eigen::Matrix3d Rn = R.transpose();
            const Eigen::Vector3d tn = normalised_t(R, C);
            ceres::Problem problem;
            double delta[3] = {0, 0, 0};
            // With delta at zero, this starts Ceres exactly at the true pose.
            Eigen::Vector3d t = normalised_t(s.Rwc, s.C);
            for (std::size_t j = 0; j < s.points.size(); ++j) {
                const Eigen::Vector3d Y = scale * (s.points[j] - c);
                const auto N = bearing_residual::null_space(s.bearings[j]);
                // The half matches Ceres, whose cost is half the sum of squared residuals.
                ours += 0.5 * (N.transpose() * (Rn * Y + tn).normalized()).squaredNorm();
                // The problem owns the cost function, which owns the functor; delta and t stay
                // here and are updated in place.
                problem.AddResidualBlock(new ceres::AutoDiffCostFunction<BearingResidual, 2, 3, 3>(
                                             new BearingResidual{s.Rwc.transpose(), Y, N}),
                                         nullptr, delta, t.data());
            }
            ceres::Solver::Options options;
            options.function_tolerance = 1e-16;
            options.gradient_tolerance = 1e-16;
            options.parameter_tolerance = 1e-16;
            options.max_num_iterations = 200;
            ceres::Solver::Summary summary;
            ceres::Solve(options, &problem, &summary);
            EXPECT_NEAR(ours, summary.final_cost, 1e-8 * summary.final_cost) << "shape " << int(shape) << " seed " << seed;
        }
    }
}

}  // namespace
