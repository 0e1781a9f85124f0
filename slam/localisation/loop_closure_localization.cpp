/*
 * Relocalises one map keyframe against groups of candidate keyframes, giving one pose estimate per
 * group. test_loop_closure finds and clusters the candidates, builds a local base for each cluster
 * and hands it to result_localization, which alternates matching and pose solving. The pose inside
 * the result carries the state: each match starts from what the previous solve left there.
 */
#include "slam/localisation/loop_closure_localization.h"

#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/local_map_matching.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/map/patches_index.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

// The header's extern declaration gives this constant external linkage; without that include a
// namespace-scope const would be local to this unit.
const std::uint64_t REQUIRED_LOC = 40;

void result_localization(ResultLoc& result, const LocalBase& base, Config config) {
    config.nb_ransac_iteration = 200;
    config.COMPUTE_POSE_THRESHOLD = 32.0;
    MiniBase set;
    for (unsigned pass = 1; pass <= 3; ++pass) {
        // With no camera in the local map, the caller's matcher settings stay in force.
        if (base.local_map.cameras.size() > 0) {
            config.loc_matcher.min_score = 0.85f;
            config.loc_matcher.window_x = static_cast<int>(200u / pass);
            config.loc_matcher.window_y = static_cast<int>(200u / pass);
        }
        if (pass == 1) {
            set = match_loc_without_prediction(base, result, config);
            ransac_compute_pose(set, result.pose, config.nb_ransac_iteration, config.COMPUTE_POSE_THRESHOLD, 50);
        } else {
            set = match_loc(base, result, config);
            // Set after match_loc has taken config, so pass 3 still matches with 32 in config and
            // refines at 16.
            config.COMPUTE_POSE_THRESHOLD = pass == 2 ? 32.0 : 16.0;
        }
        raw_compute_pose(set, result.pose, config.nb_lm_iteration_compute_pose, config.COMPUTE_POSE_THRESHOLD, 1.0);
    }
    config.COMPUTE_POSE_THRESHOLD = 8.0;
    store_inliers(result, raw_compute_pose(set, result.pose, config.nb_lm_iteration_compute_pose, 8.0, 1.0));
    // Strictly more: 41 matched points set nb_inliers to 41, 40 leave it alone.
    if (result.matched_p3ds.size() > REQUIRED_LOC) result.nb_inliers = result.matched_p3ds.size();
}

std::pair<std::vector<std::vector<std::uint32_t>>, std::vector<ResultLoc>> test_loop_closure(
    const PatchesIndex& index, const Solution& map, const PoseGraph& graph, std::uint64_t keyframe, Config config) {
    fq::NamedLap lap(kLoopClosureTimer);
    const std::uint64_t n = map.ncam();
    if (n == 0) return {};
    // Ranges are stored keyframe by keyframe, n per keyframe: keyframe 7 of a two-camera map uses
    // ranges 14 and 15.
    const w::Range first = map.ranges.at(keyframe * n);
    const w::Range second = map.ranges.at(keyframe * n + (n > 1 ? 1 : 0));
    const double time = map.poses.at(keyframe).time;
    const std::vector<std::uint32_t> candidates =
        flann_nearest_key_frame_radius(index, first, second, map, graph, config);
    if (candidates.empty()) return {};
    std::vector<std::vector<std::uint32_t>> clusters = cluster_key_frame(candidates, graph);
    std::vector<ResultLoc> results(clusters.size());
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const LocalBase base = map.local2(std::vector<unsigned>(clusters[c].begin(), clusters[c].end()), config);
        ResultLoc& result = results[c];
        result_load(result, map, keyframe * n, (keyframe + 1) * n);
        result.set_prediction(map.poses.at(clusters[c].front()), time);
        result_localization(result, base, config);
    }
    lap.toc_and_disp();
    return {std::move(clusters), std::move(results)};
}
