// The essential graph against the same pose graph solved by Ceres (pose manifold, the analytic
// two-pose Jacobian, central differences for the one-pose residual) on the drifting circle, and its
// gravity-aligned form against a position-and-yaw pose graph written for Ceres's automatic
// differentiation.
#include "slam/loopclosure/essential_graph.h"
#include "tests/loopclosure/ceres_essential_graph.h"
#include "tests/loopclosure/loop_fixtures.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace wq::test;

// The live settings stop on the RMS ratio 0.999 before the solve has fully converged on this
// 59-pose chain (measured 8.6 mm and 0.059° from Ceres with the sparse LDLT steps, about 1 cm and
// 0.07° with the block-Jacobi PCG ones, which stop short of the exact step); solved to
// convergence, the same residuals land on Ceres's optimum with either linear solve.
TEST(EssentialGraph, AgreesWithCeresAndShrinksTheLoopError) {
    using fq::EssentialGraphLinearSolver;
    struct Case {
        const char* name;
        fq::EssentialGraphSettings settings;
        double metres, degrees;
    };
    const fq::EssentialGraphSettings live, converged{0.1, 500, 1.0 - 1e-8};
    auto with = [](fq::EssentialGraphSettings s, EssentialGraphLinearSolver l) {
        s.linear_solver = l;
        return s;
    };
    for (const Case& k : {Case{"live settings, sparse", live, 0.01, 0.07},
                          Case{"converged, sparse", converged, 0.005, 0.05},
                          Case{"live settings, PCG", with(live, EssentialGraphLinearSolver::BlockJacobiPcg), 0.02, 0.1},
                          Case{"converged, PCG", with(converged, EssentialGraphLinearSolver::BlockJacobiPcg), 0.005,
                               0.05}}) {
        DriftingCircle c = drifting_circle();
        const auto reference = ceres_essential_graph(c, ceres::SPARSE_NORMAL_CHOLESKY);
        ASSERT_EQ(reference.size(), c.map.poses.size());
        const w::PoseT anchor = c.map.poses[0];
        const std::size_t last = c.map.poses.size() - 1;
        const double before = (c.map.poses[last].t - c.truth[last].t).norm();

        const auto edges = fq::optimise_essential_graph(c.map, c.trees, c.loops, k.settings);
        EXPECT_EQ(edges[0].size(), 3u);  // two loops, the edge at the anchor
        EXPECT_EQ(edges[1].size(), last - 1);

        const double after = (c.map.poses[last].t - c.truth[last].t).norm();
        const double ceres_after = (reference[last].t - c.truth[last].t).norm();
        EXPECT_LT(after * 10.0, before) << k.name << ": " << before << " -> " << after;
        EXPECT_LT(ceres_after * 10.0, before) << before << " -> " << ceres_after;
        for (std::size_t i = 0; i <= last; ++i) {
            EXPECT_LT((c.map.poses[i].t - reference[i].t).norm(), k.metres) << k.name << " " << i;
            EXPECT_LT(rotation_angle_deg(c.map.poses[i], reference[i]), k.degrees) << k.name << " " << i;
        }
        EXPECT_TRUE(same_bits(anchor, c.map.poses[0]));
    }
}

// The position-and-yaw residual of an edge, written out for Ceres: A's rotation R_y(ψ_A)·R_A0,
// r = (t_M − R_Aᵀ·(t_B − t_A), ψ_M − (ψ_B − ψ_A)).
struct YawEdge {
    Eigen::Vector3d t_measured;
    double yaw_measured;
    Eigen::Matrix3d R_a0;

    template <class T>
    bool operator()(const T* a, const T* b, T* r) const {
        const T c = ceres::cos(a[3]), s = ceres::sin(a[3]);
        Eigen::Matrix<T, 3, 3> Ry;
        Ry << c, T(0), s, T(0), T(1), T(0), -s, T(0), c;
        const Eigen::Matrix<T, 3, 3> R = Ry * R_a0.cast<T>();
        const Eigen::Matrix<T, 3, 1> d(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const Eigen::Matrix<T, 3, 1> e = t_measured.cast<T>() - R.transpose() * d;
        for (int i = 0; i < 3; ++i) r[i] = e[i];
        r[3] = T(yaw_measured) - (b[3] - a[3]);
        return true;
    }
};

// The drifting circle lies in the x-z plane and drifts in yaw about y, its gravity axis. Its loops
// measured with a 0.4° tilt: the gravity-aligned essential graph keeps every keyframe's roll and
// pitch and lands where Ceres puts the same position-and-yaw graph, and the loop end comes back.
TEST(EssentialGraph, GravityAlignedAgreesWithCeresPositionYawGraph) {
    DriftingCircle c = drifting_circle();
    const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.4 * M_PI / 180.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
    for (auto& [q, results] : c.loops)
        for (auto& r : results) r.localization.pose().R = tilt * r.localization.pose().R;
    const Solution before = c.map;
    const std::size_t n = before.poses.size(), last = n - 1;

    ceres::Problem problem;
    std::vector<std::array<double, 4>> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = {before.poses[k].t.x(), before.poses[k].t.y(), before.poses[k].t.z(), 0.0};
        problem.AddParameterBlock(x[k].data(), 4);
    }
    problem.SetParameterBlockConstant(x[0].data());
    auto edge = [&](std::uint64_t a, const fq::Transform_<double>& measured, std::uint64_t b) {
        const Eigen::Matrix3d world = before.poses[a].R * measured.R * before.poses[b].R.transpose();
        const double yaw = std::atan2(world(0, 2) - world(2, 0), world(0, 0) + world(2, 2));
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<YawEdge, 4, 4, 4>(
                                     new YawEdge{measured.t, yaw, before.poses[a].R}),
                                 nullptr, x[a].data(), x[b].data());
    };
    for (const auto& [q, results] : c.loops)
        for (const auto& r : results) edge(r.keyframe, w::relative(before.poses[r.keyframe], r.localization.pose()), q);
    for (const fq::LoopClosureEdge& e : c.trees[0].edges)
        edge(e.first, w::relative(before.poses[e.first], before.poses[e.second]), e.second);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.max_num_iterations = 200;
    options.function_tolerance = options.gradient_tolerance = options.parameter_tolerance = 1e-14;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    fq::EssentialGraphSettings settings{0.1, 500, 1.0 - 1e-8};
    settings.gravity_aligned = true;
    fq::optimise_essential_graph(c.map, c.trees, c.loops, settings);
    for (std::size_t k = 0; k < n; ++k) {
        const Eigen::Vector3d down = before.poses[k].R.transpose() * Eigen::Vector3d::UnitY();
        EXPECT_LT((c.map.poses[k].R.transpose() * Eigen::Vector3d::UnitY() - down).norm(), 1e-12) << k;
        EXPECT_LT((c.map.poses[k].t - Eigen::Vector3d(x[k][0], x[k][1], x[k][2])).norm(), 1e-4) << k;
        EXPECT_NEAR(fq::yaw_about_gravity(c.map.poses[k].R * before.poses[k].R.transpose()), x[k][3], 1e-5) << k;
    }
    const double end_before = (before.poses[last].t - c.truth[last].t).norm();
    const double end_after = (c.map.poses[last].t - c.truth[last].t).norm();
    EXPECT_LT(end_after * 10.0, end_before) << end_before << " -> " << end_after;
}

}  // namespace
