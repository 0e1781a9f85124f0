#include "slam/optimization/startup_refinement.h"

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/tof_branch.h"
#include "slam/optimization/vision_factors.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <set>

namespace {

// A map of a few seconds: the solve converges in a handful of steps from the window's estimate.
constexpr std::uint64_t kIterations = 20;

bool finite_state(const Solution& map, const std::set<int>& free_keyframes) {
    for (const int k : free_keyframes) {
        if (!map.poses[k].t.allFinite() || !map.poses[k].R.allFinite()) return false;
        if (k < static_cast<int>(map.velocities.size()) && !map.velocities[k].allFinite()) return false;
    }
    for (const auto& p : map.p3ds)
        if (!p.allFinite()) return false;
    return true;
}

}  // namespace

StartupRefinementReport refine_startup_map(Solution& map, const Config& config) {
    StartupRefinementReport report;
    const int n = static_cast<int>(map.poses.size());
    if (n < 2) return report;

    // Other threads read poses and points under the map's mutex while the solve writes them.
    const auto lock = lock_map(map);
    std::set<int> free_keyframes;
    for (int k = 1; k < n; ++k) free_keyframes.insert(k);

    // The factors are built against keyframe 0 alone held; the map's own fixed set is given back
    // after the solve, so the window keeps holding what it held.
    const std::set<std::int32_t> held = map.fixed_poses;
    const std::uint64_t held_count = map.nb_fixed_poses;
    map.fixed_poses = {0};
    map.nb_fixed_poses = 0;

    // A failed or diverged solve leaves the map as it was.
    const w::Poses poses = map.poses;
    const auto velocities = map.velocities;
    const Solution::P3ds points = map.p3ds;

    VisionFactors vision;
    append_whole_map_factors(vision, map, config.INCREMENTAL_THRESHOLD, config.r3d_min_inlier_3d);
    // The IMU factors weigh and read gravity as in the window, so the start-up map is refined under
    // the same balance that placed its keyframes.
    const Eigen::Vector3d g = window_gravity(map, config.gravity_force).vector();
    ImuFactors imu;
    if (!config.cslam) update_pre_int_fc_imu(imu, map, free_keyframes, g, window_imu_weight(config));
    report.imu_factors = imu.size();

    ba::InertialSolver solver(config.lm_delta, kIterations, 0.9999, 1e-16);
    for (const auto& [f, pose, point] : vision.list<ReprojectionPoseP3D<0>>())
        solver.add(ReprojectionPoseP3D<2>(f), pose, point);
    for (const auto& [f, point] : vision.list<ReprojectionP3D_<0>>()) solver.add(ReprojectionP3D_<2>(f), point);
    imu.fill(solver);

    bool solved = false;
    try {
        solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        solved = true;
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::WARNING) << "Start-up map refinement failed: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Start-up map refinement failed";
    }
    map.fixed_poses = held;
    map.nb_fixed_poses = held_count;
    if (solved && !finite_state(map, free_keyframes)) {
        FQ_LOG(fq::log::WARNING) << "Start-up map refinement failed: non-finite state";
        solved = false;
    }
    if (!solved) {
        map.poses = poses;
        map.velocities = velocities;
        map.p3ds = points;
        return report;
    }
    report.refined = true;
    report.free_keyframes = free_keyframes.size();
    report.initial_cost = solver.initial_cost;
    report.final_cost = solver.final_cost;
    FQ_LOG(fq::log::INFO) << "Start-up map refined: " << report.free_keyframes << " keyframes, " << report.imu_factors
                          << " IMU factors, cost " << report.initial_cost << " -> " << report.final_cost;
    return report;
}
