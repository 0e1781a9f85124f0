/*
 * Closes loops in a map: searches matching keyframe clusters for each keyframe, turns them into
 * relative-pose constraints, drops the distant ones and re-optimises poses and points. The entry
 * for a whole run is loop, which catches any failure of the constraint stage and then fuses,
 * prunes and adjusts regardless. The map is changed in place, so the order matters: constraints
 * are measured and filtered against the poses as they were before any optimisation.
 */
#include "slam/loopclosure/synchronous_loop_closure.h"

#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/localisation/loop_closure_localization.h"
#include "slam/loopclosure/point_fusion.h"
#include "slam/map/patches_index.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/bundle_adjustment.h"

#include <algorithm>
#include <utility>

namespace {

// The constraint stage reports 1 to 8 and loop reports 10 at the end; 9 is not sent, and a stage
// that stops early jumps straight to 10.
constexpr int kSteps = 10;

void report(const LoopProgress& progress, int step) {
    if (progress) progress(step, kSteps);
}

void log_done(double start) {
    FQ_LOG(fq::log::INFO) << " Done in " << (w::now() - start) << " seconds.";
}

}  // namespace

void append_loop_constraints(RelativeConstraints& constraints, std::uint64_t keyframe, const Solution& map,
                             const std::vector<std::vector<std::uint32_t>>& clusters,
                             const std::vector<ResultLoc>& results) {
    const std::size_t n = std::min(clusters.size(), results.size());
    for (std::size_t c = 0; c < n; ++c) {
        if (clusters[c].empty() || !(results[c].nb_inliers > REQUIRED_LOC)) continue;
        // The cluster's first keyframe stands for the whole cluster: T is the pose found for
        // keyframe, seen from d, and is filed under d.
        const std::uint64_t d = clusters[c].front();
        const fq::Transform_<double> T = w::relative(map.poses.at(d), results[c].pose);
        constraints.constraints[d].emplace_back(keyframe, T);
    }
}

RelativeConstraints remove_far_constraints(const RelativeConstraints& constraints, const Solution& map) {
    std::vector<double> distances;
    for (const auto& [k, entries] : constraints.constraints)
        for (const auto& entry : entries) distances.push_back((map.poses.at(k).t - map.poses.at(entry.first).t).norm());
    // The floor of 1 keeps short loops when the typical distance is tiny: with distances 0.5, 0.8
    // and 10, M is 1, so the first two stay and 10 is dropped at the limit of 3.
    const double M = std::max(w::median(distances, 0.5), 1.0);
    RelativeConstraints kept;
    for (const auto& [k, entries] : constraints.constraints)
        for (const auto& entry : entries) {
            const double d = (map.poses[k].t - map.poses[entry.first].t).norm();
            if (d < 3.0 * M) {
                kept.constraints[k].push_back(entry);
            } else {
                FQ_LOG(fq::log::DEBUG) << "LC: Remove bad constraint with med=" << M << " (" << k << ","
                                       << entry.first << ")";
            }
        }
    return kept;
}

RelativeConstraints parallel_loop_detection(const Solution& map, const PoseGraph& graph, PatchesIndex& index,
                                            const Config& config) {
    RelativeConstraints constraints;
    const auto n = static_cast<std::int32_t>(map.poses.size());
    // One keyframe after the other on this thread: the searches share the index and the graph.
    for (std::int32_t i = 0; i < n; ++i) {
        const auto [clusters, results] = test_loop_closure(index, map, graph, std::uint64_t(i), config);
        append_loop_constraints(constraints, std::uint64_t(i), map, clusters, results);
    }
    return constraints;
}

void loop_closure_essiential_constraint(Solution& map, Config config, LoopProgress progress) {
    if (map.poses.size() < 2) return;
    FQ_LOG(fq::log::INFO) << " Construct Flann Index ... ";
    if (map.descriptors.empty()) return;
    report(progress, 1);
    double start = w::now();
    PatchesIndex index(map.descriptors, config.seeds->next(w::SeedStream::patch_trees));
    log_done(start);

    FQ_LOG(fq::log::INFO) << " Construct PoseGraph ... ";
    start = w::now();
    const PoseGraph graph(map);
    log_done(start);

    FQ_LOG(fq::log::INFO) << " Parallel_loop_detection";
    report(progress, 2);
    start = w::now();
    const RelativeConstraints found = parallel_loop_detection(map, graph, index, config);
    log_done(start);
    const RelativeConstraints constraints = remove_far_constraints(found, map);

    // config is this function's own copy, so these overrides, including the iteration counts
    // below, do not reach the later steps of loop.
    config.INCREMENTAL_THRESHOLD = 100.0;
    config.nb_opt_key_frames = map.poses.size();
    FQ_LOG(fq::log::INFO) << " Optimize with constraints";
    start = w::now();
    report(progress, 3);
    config.nb_lm_iteration_incremental = 40;
    optimise_with_constraints2(constraints, map, config, true);
    report(progress, 4);
    optimise_with_constraints2(constraints, map, config, true);
    report(progress, 5);
    // The poses have just moved, so the points are triangulated again before the next solve and
    // before the fusion, which relies on their projections.
    map.triangule_all();
    report(progress, 6);
    config.nb_lm_iteration_incremental = 15;
    optimise_with_constraints2(constraints, map, config, true);
    report(progress, 7);
    fuze_P3D(map, config);
    report(progress, 8);
    config.nb_lm_iteration_incremental = 10;
    optimise_all(map, config);
    log_done(start);
}

void loop(Solution& map, Config config, LoopProgress progress) {
    FQ_LOG(fq::log::INFO) << " Loop Closure start";
    if (map.poses.size() < 2) {
        report(progress, kSteps);
        map.set_quality();
        return;
    }
    FQ_LOG(fq::log::INFO) << " Loop closure optimization";
    const double start = w::now();
    // Exceptions thrown by the progress callback inside this stage are caught here too, whereas
    // one thrown from the final report leaves loop.
    try {
        loop_closure_essiential_constraint(map, config, progress);
        const Couleur couleur;
        FQ_LOG(fq::log::INFO) << couleur.bold() << " -> " << (w::now() - start) << " s " << couleur.reset();
    } catch (...) {
        // The map keeps what the stage changed before the failure; the steps below still run.
        FQ_LOG(fq::log::INFO) << " loop closure essiential failed ";
    }
    // Needed even though the stage has its own fusion, because the stage may have returned early
    // or failed before reaching it.
    fuze_P3D(map, config);
    remove_useless(map);
    optimise_all(map, config);
    report(progress, kSteps);
    // Comes after the last adjustment, but also after the final progress call, so a listener
    // reading the quality there does not yet get this update.
    map.set_quality();
    FQ_LOG(fq::log::INFO) << " Loop Closure finished";
}
