/*
 * Builds a window's odometry factors in two passes over the free keyframes: relative motion
 * between neighbours first, then the ground plane against pose 0. The factors keep the addresses
 * of poses and increments, so neither vector may be resized until the solve is over.
 */
#include "slam/optimization/odometry_constraints.h"

#include "slam/map/solution.h"

#include <algorithm>

void update_pre_int_fc_odo(OdoFactors& list, Solution& map, const std::set<int>& free_keyframes,
                           const fq::Transform_<double>& odo_extrinsic, double weight) {
    const int n_poses = static_cast<int>(map.poses.size());
    const int n_odo = static_cast<int>(map.odo_preintegrations.size());
    const auto pose = [&](int k) -> fq::Transform_<double>* { return &map.poses[static_cast<std::size_t>(k)]; };
    const auto increment = [&](int k) -> const PreIntegratedOdo* {
        return k >= 0 && k < n_odo ? &map.odo_preintegrations[static_cast<std::size_t>(k)] : nullptr;
    };
    for (const int a : free_keyframes) {
        if (a < 1 || a >= n_poses) continue;
        const PreIntegratedOdo* before = increment(a - 1);
        if (before == nullptr || before->dt < 0) continue;
        // Intervals up to 1 s keep the full weight: with weight 50, dt 0.5 gives 50 and dt 4 gives
        // 12.5.
        const double w = weight / std::max(before->dt, 1.0);
        if (free_keyframes.count(a - 1))
            list.add(PreintegratedOdoPoses{before, &odo_extrinsic, w}, pose(a - 1), pose(a));
        else
            list.add(PreintegratedOdoPosej{pose(a - 1), before, &odo_extrinsic, w}, pose(a));
        const PreIntegratedOdo* after = increment(a);
        // A free successor handles this pair on its own turn, so it is not counted twice: with 3
        // and 4 free among 6 poses, 3 adds (2,3) and 4 adds (3,4) and (4,5).
        if (!free_keyframes.count(a + 1) && a + 1 < n_poses && after != nullptr && after->dt >= 0)
            list.add(PreintegratedOdoPosei{pose(a + 1), after, &odo_extrinsic, w}, pose(a));
    }
    if (n_poses == 0) return;
    const double plane_weight = 100.0 * static_cast<double>(free_keyframes.size());
    for (const int b : free_keyframes)
        if (b >= 0 && b < n_poses) list.add(Planefactor{pose(0), &odo_extrinsic, plane_weight}, pose(b));
}
