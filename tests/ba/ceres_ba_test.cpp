// The bundle adjustments against Ceres on the same residuals and analytic Jacobians.
#include "slam/map/pose_graph.h"
#include "slam/optimization/bundle_adjustment.h"
#include "tests/ba/ba_fixture.h"
#include "tests/ba/ceres_ba.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using namespace ba_test;

// Angle in radians of the relative rotation aᵀb, zero when both agree. Turns of 10° and 12° about
// one axis give 2°, about 0.035.
double geodesic(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

Solution copy_of(const Solution& m) {
    Solution c = m;
    c.p3ds = m.p3ds;
    return c;
}

// The incremental window solved by Ceres (DENSE_SCHUR) on the builder's own factor list.
TEST(CeresCrossCheck, IncrementalWindowReachesCeres) {
    NoisyMap m(16, 1500);
    Config c = ba_config();
    // Our solver needs enough iterations to converge, since the comparison is between minima, not
    // between single steps.
    c.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);
    VisionConstraintFactors probe;
    // This list serves only to learn which keyframes the builder leaves free. They must be known
    // before the perturbation, which moves just those.
    const auto window = std::get<0>(update_fc_constraint_vision(probe, m.map, graph, c));
    m.perturb(window);

    // Copied after the perturbation, so both solvers start from the same displaced state.
    Solution ours = copy_of(m.map);
    VisionConstraintFactors ours_list;
    // The factors refer to the blocks inside `ours`, so this list, built before the solve, gives
    // the cost at the optimised values afterwards.
    update_fc_constraint_vision(ours_list, ours, graph, c);
    const std::atomic<bool> run{true};
    optimise_incremental(ours, c, graph, run);

    Solution theirs = copy_of(m.map);
    VisionConstraintFactors list;
    update_fc_constraint_vision(list, theirs, graph, c);
    const auto summary = ba_ref::solve_in_place(list, ceres::DENSE_SCHUR, 100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const double ours_cost = ba_ref::cost(ours_list), theirs_cost = ba_ref::cost(list);
    EXPECT_NEAR(ours_cost, theirs_cost, 1e-6 * theirs_cost);
    for (std::int32_t k : window) {
        EXPECT_LT((ours.poses[k].t - theirs.poses[k].t).norm(), 1e-6) << k;
        EXPECT_LT(geodesic(ours.poses[k].R, theirs.poses[k].R), 1e-6) << k;
    }
}

// optimise_all on 10 poses and 500 points, poses 0 and 1 fixed, against both Schur solvers.
TEST(CeresCrossCheck, WholeMapReachesCeresFinalCost) {
    NoisyMap m(10, 500);
    Config c = ba_config();
    c.nb_lm_iteration_incremental = 50;
    // Holding two poses pins the frame of the map, so both solvers head for the same minimum. The
    // perturbation below leaves these two out.
    m.map.fixed_poses = {0, 1};
    m.perturb({2, 3, 4, 5, 6, 7, 8, 9});

    Solution ours = copy_of(m.map);
    // Costs are compared over the factors of the start, the ones both solvers work on.
    const VisionFactors ours_list = ba_ref::whole_map_factors(ours, c.INCREMENTAL_THRESHOLD, c.r3d_min_inlier_3d);
    optimise_all(ours, c);
    const double ours_cost = ba_ref::cost(ours_list);

    for (const auto type : {ceres::DENSE_SCHUR, ceres::SPARSE_SCHUR}) {
        SCOPED_TRACE(type == ceres::DENSE_SCHUR ? "DENSE_SCHUR" : "SPARSE_SCHUR");
        // Each solver type starts again from the perturbed map, not from the previous result.
        Solution theirs = copy_of(m.map);
        const VisionFactors list = ba_ref::whole_map_factors(theirs, c.INCREMENTAL_THRESHOLD, c.r3d_min_inlier_3d);
        ba_ref::CeresBundle bundle;
        bundle.add(list);
        const auto summary = bundle.solve(type, 50);
        ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
        // The cost below is read through the blocks of `theirs`, so the solution has to be there
        // first.
        bundle.write_back();
        const double theirs_cost = ba_ref::cost(list);
        EXPECT_NEAR(ours_cost, theirs_cost, 1e-8 * theirs_cost);
        // Ties Ceres' own final cost to ba_ref::cost, which shows that the comparison above
        // measures the objective Ceres minimised.
        EXPECT_NEAR(summary.final_cost, theirs_cost, 1e-9 * theirs_cost);
    }
}

}  // namespace
