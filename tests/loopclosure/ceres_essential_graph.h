// The essential graph of the drifting circle built for Ceres: pose manifold, the analytic two-pose
// Jacobian, central differences for the one-pose residual.
#pragma once

#include "tests/loopclosure/ceres_constraints.h"
#include "tests/loopclosure/essential_graph_fixtures.h"

#include <array>
#include <map>
#include <vector>

namespace wq::test {

// The essential graph's residuals of a single anchored tree with loops to its anchor, on copies of
// the map's poses (the anchor stays a constant), solved to convergence; empty when Ceres fails.
inline std::vector<fq::Transform_<double>> ceres_essential_graph(const DriftingCircle& c,
                                                                ceres::LinearSolverType solver) {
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
    const auto summary = ba_ref::solve_tight(problem, solver, 200);
    if (!summary.IsSolutionUsable()) return {};
    std::vector<fq::Transform_<double>> out(map.poses.begin(), map.poses.end());
    for (const auto& [k, x] : blocks) out[k] = ba_ref::pose_of(x.data());
    return out;
}

}  // namespace wq::test
