// A small bundle adjustment with two poses held fixed, against Ceres 2.1's Levenberg-Marquardt
// (Schur complement) from the same start with the same residuals.
#include "tests/lma/ceres_solve_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace lma_ref {
namespace {

// Solves one small scene with the project's solver and with Ceres and expects the same cost, poses
// and points. CeresBundle copies the start values first, because the project's solver then changes
// the scene in place. Poses 0 and 5 stay fixed, which also removes the freedom to move or scale
// the whole scene, so results compare without alignment.
TEST(CeresSolve, SmallBundleAdjustmentWithTwoFixedPoses) {
    BundleProblem ba(8, 150, 4, 7);
    lma::Solver<ReprojectionBA, ReprojectionPoint> solver(-1, 200, 1 - 1e-12, 0);
    ceres::Problem problem;
    CeresBundle cb(problem, ba);
    const auto fixed = [](int pose) { return pose == 0 || pose == 5; };
    for (const Observation& o : ba.observations) {
        const auto i = std::size_t(o.pose), j = std::size_t(o.point);
        if (fixed(o.pose))
            solver.add(ReprojectionPoint{o.f, ba.poses[i]}, &ba.points[j]);
        else
            solver.add(o.f, &ba.poses[i], &ba.points[j]);
    }
    // CeresBundle leaves every pose free, so the fixed ones are frozen here. The blocks must
    // already be in the problem, which its constructor ensures.
    for (std::size_t i = 0; i < cb.poses.size(); ++i)
        if (fixed(int(i))) problem.SetParameterBlockConstant(cb.poses[i].data());
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});
    const auto summary = ceres_solve(problem, ceres::DENSE_SCHUR);

    EXPECT_LT(solver.final_cost, 0.5 * solver.initial_cost);
    EXPECT_NEAR(solver.final_cost, summary.final_cost, 1e-8 * summary.final_cost);
    for (std::size_t i = 0; i < ba.poses.size(); ++i) {
        const Pose ref = from_ceres(cb.poses[i].data());
        EXPECT_LT((ba.poses[i].t - ref.t).norm(), 1e-6) << i;
        EXPECT_LT(rotation_angle(ba.poses[i].R, ref.R), 1e-6) << i;
    }
    double worst = 0;
    for (std::size_t j = 0; j < ba.points.size(); ++j)
        worst = std::max(worst, (ba.points[j] - Eigen::Map<const Vec3>(cb.points[j].data())).norm());
    EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace lma_ref
