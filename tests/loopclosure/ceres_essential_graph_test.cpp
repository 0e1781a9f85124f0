// The essential graph against the same pose graph solved by Ceres (pose manifold, the analytic
// two-pose Jacobian, central differences for the one-pose residual) on the drifting circle.
#include "slam/loopclosure/essential_graph.h"
#include "tests/loopclosure/ceres_constraints.h"
#include "tests/loopclosure/essential_graph_fixtures.h"
#include "tests/loopclosure/loop_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

using namespace wq::test;

// The essential graph's residuals on copies of the map's poses; the anchor stays a constant.
std::vector<fq::Transform_<double>> ceres_essential_graph(const DriftingCircle& c) {
    const Solution& map = c.map;
    const fq::SpanningTree& tree = c.trees[0];
    lma_ref::PoseManifold manifold;
    ceres::Problem::Options options;
    options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    std::map<std::uint64_t, std::array<double, 12>> blocks;
    auto block = [&](std::uint64_t k) {
        auto [it, fresh] = blocks.try_emplace(k);
        if (fresh) {
            lma_ref::to_ceres(map.poses[k], it->second.data());
            problem.AddParameterBlock(it->second.data(), 12, &manifold);
        }
        return it->second.data();
    };
    const fq::Transform_<double>& anchor = map.poses[tree.anchor];
    auto one_pose = [&](const fq::Transform_<double>& relative, std::uint64_t b) {
        problem.AddResidualBlock(new ceres::NumericDiffCostFunction<loop_ref::OnePoseResidual, ceres::CENTRAL, 6, 12>(
                                     new loop_ref::OnePoseResidual{{relative, &anchor, 1.0}}),
                                 nullptr, block(b));
    };
    for (const auto& [q, results] : c.loops)
        for (const auto& r : results) one_pose(w::relative(map.poses[r.keyframe], r.localization.pose()), q);
    for (const fq::LoopClosureEdge& e : tree.edges) {
        const auto rel = w::relative(map.poses[e.first], map.poses[e.second]);
        if (e.first == tree.anchor)
            one_pose(rel, e.second);
        else
            problem.AddResidualBlock(new loop_ref::TwoPoseCost(RelativeDistance2Pose{rel, 1.0}), nullptr,
                                     block(e.first), block(e.second));
    }
    const auto summary = ba_ref::solve_tight(problem, ceres::SPARSE_NORMAL_CHOLESKY, 200);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    std::vector<fq::Transform_<double>> out(map.poses.begin(), map.poses.end());
    for (const auto& [k, x] : blocks) out[k] = ba_ref::pose_of(x.data());
    return out;
}

// The live settings stop on the RMS ratio 0.999 before the block-Jacobi PCG has fully converged on
// this 59-pose chain (measured about 1 cm and 0.07° from Ceres); solved to convergence, the same
// residuals land on Ceres's optimum.
TEST(EssentialGraph, AgreesWithCeresAndShrinksTheLoopError) {
    struct Case {
        const char* name;
        fq::EssentialGraphSettings settings;
        double metres, degrees;
    };
    for (const Case& k : {Case{"live settings", {}, 0.02, 0.1}, Case{"converged", {0.1, 500, 1.0 - 1e-8}, 0.005, 0.05}}) {
        DriftingCircle c = drifting_circle();
        const auto reference = ceres_essential_graph(c);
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
