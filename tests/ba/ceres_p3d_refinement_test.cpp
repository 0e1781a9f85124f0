// The joint refinement of a keyframe window against Ceres on the same factor list.
#include "slam/mapping/map_point_refinement.h"

#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "tests/ba/ba_fixture.h"
#include "tests/ba/ceres_ba.h"

#include <gtest/gtest.h>

namespace {

using namespace ba_test;

TEST(CeresCrossCheck, LocalMapRefinementReachesCeres) {
    NoisyMap m(16, 1500);
    Config c = ba_config();
    c.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);
    // The window is given by hand here, and the perturbation moves exactly these keyframes. m.map
    // then stays untouched as the common start and as the reference for the held poses.
    const std::vector<std::uint32_t> window = {6, 7, 8};
    m.perturb({6, 7, 8});

    Solution ours = m.map;
    VisionFactors ours_list;
    // Built on `ours` before the refinement, the list still points to its blocks and so yields the
    // refined cost later.
    update_fc_vision_kfs(ours_list, ours, graph, window, c);
    refine_local_map(ResultLoc(), ours, c, graph, window);

    Solution theirs = m.map;
    VisionFactors list;
    update_fc_vision_kfs(list, theirs, graph, window, c);
    const auto summary = ba_ref::solve_in_place(list, ceres::DENSE_SCHUR, 100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const double ours_cost = ba_ref::cost(ours_list), theirs_cost = ba_ref::cost(list);
    EXPECT_NEAR(ours_cost, theirs_cost, 1e-6 * theirs_cost);
    for (std::uint32_t k : window) {
        // The bound scales with the distance from the origin: a keyframe 5 m away may differ by 5
        // µm.
        EXPECT_LT((ours.poses[k].t - theirs.poses[k].t).norm(), 1e-6 * ours.poses[k].t.norm()) << k;
        EXPECT_LT(Eigen::AngleAxisd(ours.poses[k].R.transpose() * theirs.poses[k].R).angle(), 1e-6) << k;
    }
    // Poses outside the window must equal the start exactly, without tolerance, because a held
    // pose is an input to the refinement and not a result.
    for (std::size_t k = 0; k < m.map.poses.size(); ++k) {
        if (k < 6 || k > 8) {
            EXPECT_TRUE(ours.poses[k] == m.map.poses[k]) << "neighbour " << k << " held";
        }
    }
    // Points seen only from held neighbours are flatter in the cost: compared at 1e-4.
    double worst = 0;
    // Index i names the same point in both copies, as both stem from m.map. The error is relative:
    // 1 mm at 10 m gives 1e-4.
    for (std::size_t i = 0; i < ours.p3ds.size(); ++i)
        worst = std::max(worst, (ours.p3ds[i] - theirs.p3ds[i]).norm() / theirs.p3ds[i].norm());
    EXPECT_LT(worst, 1e-4);
}

}  // namespace
