/*
 * Builds least-squares problems from the map's observations and refines poses and points in place.
 * The incremental entry gathers its visual factors, takes over the pending ToF data, and then
 * solves either with the depth factors or with the visual ones alone. The two whole-map entries
 * take no lock and set no stop predicate. Exceptions from a solve are caught, so a failure does
 * not stop the caller.
 */
#include "slam/optimization/bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/tof_branch.h"
#include "slam/optimization/vision_factors.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Runs body under the visual driver's handlers: one WARNING for a failed solve, which leaves the
// last accepted values in the map. True when body returned normally.
template <class Body>
bool guarded_visual_solve(Body&& body) {
    // Handlers are tried in order, so the typed one has to stand before the catch-all. Both end in
    // the false below.
    try {
        body();
        return true;
    } catch (const ttt::Indice<Eigen::Vector3d*>&) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed because of P3D...";
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Optimization incremental failed...";
    }
    return false;
}

}  // namespace

void optimise_incremental(Solution& map, const Config& config, const PoseGraph& graph, const std::atomic<bool>& run) {
    if (map.poses.empty()) return;

    VisionConstraintFactors factors;
    const auto [free_keyframes, observed, keyframes] = update_fc_constraint_vision(factors, map, graph, config);
    (void)observed;

    // This locks the map's mutex itself, so it has to come before the lock taken for the visual
    // solve. The branch test further down needs its result.
    TofHandOver hand_over = take_tof_hand_over(map);

    const std::uint64_t iterations = config.nb_lm_iteration_incremental;
    // Loads the flag anew at each call, so another thread can end a running solve by clearing it.
    const auto stop = [&run] { return !run.load(); };
    const auto notify = [iterations](std::string name, int iteration) {
        FQ_LOG(fq::log::DEV) << couleur.blue() << " Stop " << name << " at iteration " << iteration << " / "
                             << iterations;
    };

    if (use_tof_branch(map, config, hand_over)) {
        // The callables give this branch the same damping, iteration limit, stop hooks and visual
        // factors as the plain solver below; only the solver type differs. The return after it
        // keeps the visual solve from running a second time.
        solve_with_tof_factors(
            map, graph, keyframes, free_keyframes, hand_over,
            [&] { return ba::IncrementalTofSolver(config.lm_delta, iterations, 0.9999, 1e-16); },
            [&](auto& s) {
                s.stop_predicate = stop;
                s.stop_notification = notify;
                factors.fill(s);
            },
            [](auto& s) { s.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver()); },
            [](auto&& body) { return guarded_visual_solve(body); });
        return;
    }

    ba::IncrementalSolver solver(config.lm_delta, iterations, 0.9999, 1e-16);
    solver.stop_predicate = stop;
    solver.stop_notification = notify;

    // Other threads read poses and points under the map's mutex while the solve writes them.
    const auto lock = lock_map(map);
    // The Schur complement reduces the system to the poses. With no free pose nothing would be
    // left to reduce to, so PCG works on the points directly.
    const bool any_free = !free_keyframes.empty();
    guarded_visual_solve([&] {
        factors.fill(solver);
        if (any_free)
            solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        else
            solver.solve(ba::Pcg(), lma::default_callbacks_for_solver());
    });
}

void optimise_all(Solution& map, Config config) {
    // Starts from a fixed 0.01 where the incremental solve takes config.lm_delta, but shares its
    // iteration limit.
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
    // Both maps are keyed by the point's address, so observations of one point meet in one solver
    // whatever order they arrive in. p3ds must not be resized before the last solve, or the
    // addresses dangle.
    std::map<const Eigen::Vector3d*, ba::PointSolver> solvers;
    map.for_each_observation([&](const w::Observation& o) {
        Eigen::Vector3d* point = &map.p3ds[o.i3d];
        ++counts[point];
        solvers[point].add(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d), point);
    });
    for (auto& [point, solver] : solvers) {
        // A single image point leaves the depth along its viewing ray undetermined; a second view
        // is needed to fix it.
        if (counts[point] < 2) continue;
        try {
            solver.solve(ba::Ldlt(), lma::default_callbacks_for_solver());
        } catch (...) {
            // Only this point's refinement is lost.
        }
    }
}
