/*
 * Builds one least-squares problem from reprojection, IMU and tag factors and solves it in place.
 * The reprojection builder must run first, because the free keyframes it returns select the IMU
 * and tag factors, and the keyframes it visited become the tags' neighbourhood. The factors point
 * into the map and the tags, so neither may reallocate its poses, points or tags before the solve
 * ends.
 */
#include "slam/optimization/tag_bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/objects_ba_solvers.h"
#include "slam/optimization/tof_branch.h"
#include "slam/optimization/vision_factors.h"

#include <iostream>
#include <set>

void optimise_incremental_tag(Solution& map, const Config& config, const PoseGraph& graph, ConstraintObjects& objects,
                              std::atomic<bool>& enabled) {
    // The window builder starts from index size() - 1, which would wrap around on an empty map.
    if (map.poses.empty()) return;

    VisionFactors vision;
    const auto [free_keyframes, observed, visited] = update_fc_vision(vision, map, graph, {}, config);
    (void)observed;
    const Eigen::Vector3d g(0, config.gravity_force, 0);
    ImuFactors imu;
    if (!config.cslam) update_pre_int_fc_imu(imu, map, free_keyframes, g, config.weight_imu);
    const std::set<int> neighbourhood(visited.begin(), visited.end());
    TagFactors tags;
    update_fc_tag(tags, map, objects.tags, free_keyframes, neighbourhood, config);

    ba::TagSolver solver(config.lm_delta, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    // The solver is local to this call, so the reference to the caller's flag cannot outlive it.
    solver.stop_predicate = [&enabled] { return !enabled.load(); };

    // Other threads read poses and points under the map's mutex while the solve writes them.
    const auto lock = lock_map(map);
    try {
        vision.fill(solver);
        tags.fill(solver);
        imu.fill(solver);
        solver.solve(ba::SchurLdlt(), lma::enable_verbose_output(std::cerr, false));
    } catch (const ttt::Indice<Eigen::Vector3d*>&) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed because of P3D...";
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed...";
    }
}
