#include "slam/optimization/bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/vision_factors.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// An unlocked guard when the map has no mutex (a default-constructed map always has one).
std::unique_lock<std::mutex> lock_map(const Solution& map) {
    return map.map_mutex ? std::unique_lock<std::mutex>(*map.map_mutex) : std::unique_lock<std::mutex>();
}

}  // namespace

void optimise_incremental(Solution& map, const Config& config, const PoseGraph& graph, const std::atomic<bool>& run) {
    if (map.poses.empty()) return;

    VisionConstraintFactors factors;
    const auto [free_keyframes, observed, keyframes] = update_fc_constraint_vision(factors, map, graph, config);
    (void)observed;
    (void)keyframes;

    Solution::TofKeyframes tof_keyframes;
    std::map<int, int> tof_pending;
    {
        const auto lock = lock_map(map);
        tof_keyframes = map.tof_keyframes;
        tof_pending = map.tof_pending;
        map.tof_pending.clear();
    }
    // Depth factors need the surface reconstruction's functors; until they exist the window is
    // refined from vision alone and the pending depth keyframes are dropped.
    if (!tof_keyframes.empty() && config.use_tof_factors)
        FQ_LOG(fq::log::WARNING) << "ToF factors not built: visual bundle adjustment only";

    const std::uint64_t iterations = config.nb_lm_iteration_incremental;
    ba::IncrementalSolver solver(config.lm_delta, iterations, 0.9999, 1e-16);
    solver.stop_predicate = [&run] { return !run.load(); };
    solver.stop_notification = [iterations](std::string name, int iteration) {
        FQ_LOG(fq::log::DEV) << couleur.blue() << " Stop " << name << " at iteration " << iteration << " / "
                             << iterations;
    };

    // Other threads read poses and points under the map's mutex while the solve writes them.
    const auto lock = lock_map(map);
    try {
        factors.fill(solver);
        if (!free_keyframes.empty())
            solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        else
            solver.solve(ba::Pcg(), lma::default_callbacks_for_solver());
    } catch (const ttt::Indice<Eigen::Vector3d*>&) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed because of P3D...";
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed...";
    }
}

void optimise_all(Solution& map, Config config) {
    ba::WholeMapSolver solver(0.01, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    VisionFactors factors;
    append_whole_map_factors(factors, map, config.INCREMENTAL_THRESHOLD, config.r3d_min_inlier_3d);
    factors.fill(solver);
    try {
        solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
    } catch (...) {
        // The solver printed its own failure line; the map keeps the last accepted values.
    }
}

void optimise_all_p3d(Solution& map, Config) {
    std::map<const Eigen::Vector3d*, int> counts;
    std::map<const Eigen::Vector3d*, ba::PointSolver> solvers;
    map.for_each_observation([&](const w::Observation& o) {
        Eigen::Vector3d* point = &map.p3ds[o.i3d];
        ++counts[point];
        solvers[point].add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), point);
    });
    for (auto& [point, solver] : solvers) {
        if (counts[point] < 2) continue;
        try {
            solver.solve(ba::Ldlt(), lma::default_callbacks_for_solver());
        } catch (...) {
            // Only this point's refinement is lost.
        }
    }
}
