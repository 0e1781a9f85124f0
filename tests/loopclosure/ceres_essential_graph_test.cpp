// The essential graph against the same pose graph solved by Ceres (pose manifold, the analytic
// two-pose Jacobian, central differences for the one-pose residual) on the drifting circle.
#include "slam/loopclosure/essential_graph.h"
#include "tests/loopclosure/ceres_essential_graph.h"
#include "tests/loopclosure/loop_fixtures.h"

#include <gtest/gtest.h>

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

}  // namespace
