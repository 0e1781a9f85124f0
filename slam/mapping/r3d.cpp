/*
 * Inserts a frame into the map as a keyframe, all or nothing. R3D notes the table sizes and saves
 * the link tables, matches the frame against nearby keyframes, adds stereo points from the camera
 * overlaps, and then either puts the map back or goes on to the graph update and the optimisation.
 * The graph has no rollback here, so it may be updated only once the keyframe is accepted. Stereo
 * runs after matching because it takes the keypoint map that matching returns.
 */
#include "slam/mapping/r3d.h"

#include "slam/config/config.h"
#include "slam/core/rotation_stats.h"
#include "slam/features/points_matcher.h"
#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/stereo/keyframe_stereo_matching.h"
#include "slam/stereo/overlap.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>

namespace {

// The sizes of the appended tables at entry, to cut them back when the keyframe is refused.
struct EntrySizes {
    std::size_t ranges, p2ds, descriptors, links, p3ds, p3d_flags, poses, link_counts;

    explicit EntrySizes(const Solution& map)
        : ranges(map.ranges.size()),
          p2ds(map.p2ds.size()),
          descriptors(map.descriptors.size()),
          links(map.i2d_to_i3d.size()),
          p3ds(map.p3ds.size()),
          p3d_flags(map.p3d_flags.size()),
          poses(map.poses.size()),
          link_counts(map.keyframe_link_counts.size()) {}

    // Appended arrays cut back; the saved link tables, inertial vectors and fixed set put back.
    void restore(Solution& map, Solution& saved) const {
        // The minimum makes each resize a pure cut: a table that is shorter than at entry is not
        // padded with default elements. With 400 points at entry and 430 now, the last 30 go.
        map.ranges.resize(std::min(ranges, map.ranges.size()));
        map.p2ds.resize(std::min(p2ds, map.p2ds.size()));
        map.descriptors.resize(std::min(descriptors, map.descriptors.size()));
        map.p3ds.resize(std::min(p3ds, map.p3ds.size()));
        map.p3d_flags.resize(std::min(p3d_flags, map.p3d_flags.size()));
        map.poses.resize(std::min(poses, map.poses.size()));
        map.keyframe_link_counts.resize(std::min(link_counts, map.keyframe_link_counts.size()));
        // This is an exchange, so `saved` no longer holds the entry state afterwards and one copy
        // serves one restore.
        saved.partial_swap(map);
    }
};

// Noise check of an unlocalised frame: matches between the last two buffered frame sets whose
// distances spread (median absolute deviation) by more than 10 pixels, or no match at all.
bool noisy_frames(const ResultLoc& result, const Config& config) {
    // Needs at least two buffered sets, or the unsigned index wraps around; the caller asks for
    // more than two before calling.
    const auto& buffer = result.frames_buffer;
    const w::Frames& previous = buffer[buffer.size() - 2];
    const w::Frames& last = buffer[buffer.size() - 1];
    FQ_LOG(fq::log::DEBUG) << " Check noise on frames: " << previous.sec() << " " << last.sec();
    std::vector<double> distances;
    // Frames are paired by their position in the set, and one without a partner in the newer set
    // is skipped.
    for (std::size_t i = 0; i < previous.frames.size(); ++i) {
        if (i >= last.frames.size()) continue;
        const w::Frame& a = previous.frames[i];
        const w::Frame& b = last.frames[i];
        FQ_LOG(fq::log::DEBUG) << "[" << i << "] " << a.points.size() << " "
                               << (i < result.frames.frames.size() ? result.frames.frames[i].points.size() : 0);
        // Cut to the common length, so that every point handed to the matcher has a descriptor.
        const std::size_t na = std::min(a.points.size(), a.descriptors.size());
        const std::size_t nb = std::min(b.points.size(), b.descriptors.size());
        std::vector<bool> mask_a(na, true), mask_b(nb, true);
        // A local copy, so the thresholds set here do not reach the other users of the
        // configuration.
        w::PointsMatcherConfig settings = config.loc_matcher2;
        settings.min_score = 0.9f;
        settings.window_x = 200;
        settings.window_y = 200;
        w::CM matches;
        w::match_cross_area(a.points, a.descriptors, mask_a, w::Range(0, i, 0, na), b.points, b.descriptors, mask_b,
                            w::Range(0, i, 0, nb), matches, settings, w::Ordered<1>{});
        for (const auto& [pa, pb] : matches) distances.push_back(double((*pa - *pb).norm()));
    }
    if (distances.empty()) return true;
    // The spread is tested, not the size of the motion. Distances all near 80 px deviate by about
    // 0 and pass. Distances 5, 20, 60, 90, 150 have median 60 and deviations 55, 40, 0, 30, 90,
    // whose median 40 marks the frames as noisy.
    const double m = w::median(distances, 0.5);
    std::vector<double> deviations;
    for (double d : distances) deviations.push_back(std::abs(d - m));
    return w::median(deviations, 0.5) > 10.0;
}

// Stereo points of the overlaps (extra-point conversion or stereo matching after the noise check);
// true when the noise check refuses the keyframe.
bool add_stereo_points(Solution& map, ResultLoc& result, const Config& config, const std::vector<w::Overlap>& overlaps,
                       const KeypointMap& keypoints) {
    // Stays false when overlapping stereo is switched off and on the extra-point path; only the
    // noise check sets it.
    bool refused = false;
    if (config.use_overlapping_stereo) {
        result.tic("AddMore3D");
        if (config.more_3d_points_size > 0 && !map.p3ds.empty() && !result.more_result.obs.empty()) {
            FQ_LOG(fq::log::DEV) << " Update more from R3D " << 627 << " " << result.pose.time;
            for (const w::Overlap& overlap : overlaps)
                if (overlap.more_points)
                    overlap.more_points->update_tracking_and_add_stereo(
                        map, keypoints, result, config, {overlap.first_camera, overlap.second_camera});
        } else {
            // The cheap conditions come first, so matching for the noise check runs only for an
            // unlocalised frame with enough history. With two or fewer buffered sets such a frame
            // goes on to stereo unchecked.
            if (!result.localized(config) && result.frames_buffer.size() > 2 && noisy_frames(result, config)) {
                FQ_LOG(fq::log::DEBUG) << "Do not add keyframes because of bad matches on noise";
                refused = true;
            }
            if (!refused) {
                match_r3d_stereo(map, config, overlaps, result.frames);
                FQ_LOG(fq::log::DEBUG) << "Stereo triangulation: " << map.p3ds.size() << " P3DS,  KFS "
                                       << map.poses.size();
            }
        }
        result.toc("AddMore3D");
    }
    return refused;
}

}  // namespace

void add_features(Solution& map, const ResultLoc& result) {
    // All ranges are checked before the first append, so a throw from here leaves the map as it
    // was.
    for (const w::Range& r : result.ranges) {
        if (r.camera >= map.ncam() || r.first > r.end || r.end > result.p2ds.size() || r.end > result.descriptors.size())
            throw std::out_of_range("add_features: a frame range names a camera beyond the rig or leaves the frame's points");
    }
    for (const w::Range& r : result.ranges) {
        // The pose count is the index of the new keyframe only because its pose is appended after
        // this loop; pushing the pose first would number the ranges one too high.
        const auto range = w::add_range(map.poses.size(), r.camera, map.ranges, map.descriptors);
        for (std::size_t i = r.first; i < r.end; ++i) {
            map.p2ds.push_back(result.p2ds[i]);
            map.descriptors.push_back(result.descriptors[i]);
        }
    }
    // Gives the new features the link -1, meaning no map point, and leaves the links of older
    // features alone.
    map.i2d_to_i3d.resize(map.p2ds.size(), -1);
    map.poses.push_back(result.pose);
}

std::pair<KeypointMap, bool> add_keyframe(Solution& map, ResultLoc& result, std::vector<unsigned>& keyframes,
                                          const Config& config, PoseGraph&) {
    result.tic("AddKeyframe");
    // Without any candidate the latest keyframe is matched. The list is a reference, so the caller
    // sees the addition. For an empty map it stays empty.
    if (!map.poses.empty() && keyframes.empty()) keyframes.push_back(unsigned(map.poses.size() - 1));
    std::pair<KeypointMap, bool> out{KeypointMap{}, false};
    if (config.enable_opt_inc) {
        try {
            out = config.track_mode
                      ? match_r3d_stereo6(map, result, keyframes, config, config.triangulate_with_previous)
                      : match_r3d_stereo3(map, result, keyframes, config, config.triangulate_with_previous);
        } catch (const std::runtime_error& e) {
            // Caught only to print the message and close the timing section; the rethrow lets R3D
            // roll the map back.
            std::cout << " Error from match r3d stereo: " << e.what() << std::endl;
            result.toc("AddKeyframe");
            throw;
        }
    } else {
        add_features(map, result);
    }
    // A keyframe that matching did not connect gets its pose fixed, so that later optimisation
    // does not move it. With enable_opt_inc off no matching runs, the flag stays false and every
    // keyframe is fixed here.
    if (!out.second && !map.poses.empty()) map.fixed_poses.insert(std::int32_t(map.poses.size() - 1));
    result.toc("AddKeyframe");
    return out;
}

void update_map(Solution& map, ResultLoc& result, std::vector<unsigned>&, const Config& config, PoseGraph& graph) {
    result.tic("UpdatePoseGraph");
    graph.update_last_keyframe(map);
    // A preintegration spans two consecutive keyframes, so the first keyframe stores none. Its
    // accumulators are reset all the same, which makes the next interval start at this keyframe.
    const bool two = map.poses.size() >= 2;
    if (config.enable_odo_fusion) {
        if (two) map.odo_preintegrations.push_back(result.pre_int_odo);
        result.pre_int_odo.reset();
    }
    if (config.enable_imu_fusion) {
        if (two) map.imu_preintegrations.push_back(result.pre_int_imu);
        result.pre_int_imu.reset();
        // Runs only if the lengths still differ. The new keyframe takes the frame's velocity,
        // while other entries that were missing get the default one.
        if (map.velocities.size() != map.poses.size()) {
            map.velocities.resize(map.poses.size(), Velocity());
            map.velocities.back() = result.velocity;
        }
        // Nested on purpose of effect: the bias option does nothing unless IMU fusion is on.
        if (config.enable_imu_bias) {
            if (two) map.imu_bias_preintegrations.push_back(result.pre_int_bias);
            result.pre_int_bias.reset();
        }
    }
    result.toc("UpdatePoseGraph");
}

std::vector<unsigned> R3D(Solution& map, ResultLoc& result, std::vector<unsigned> keyframes, Config config,
                          PoseGraph& graph, const std::vector<w::Overlap>& overlaps, const MappingServices& services) {
    // Sizes and link tables must be taken before the first append. Sizes are enough for tables
    // that only grow; the link tables need a copy, since links of older entries can be rewritten
    // in place.
    const EntrySizes entry(map);
    // Index of the first range the new keyframe will get, by which optimise_map can tell it from
    // older ones.
    const auto R0 = static_cast<int>(map.ranges.size());
    Solution saved;
    map.partial_copy(saved);

    std::pair<KeypointMap, bool> added;
    try {
        added = add_keyframe(map, result, keyframes, config, graph);
    } catch (const std::exception& e) {
        // A failed matcher may have appended part of the keyframe: refuse it.
        FQ_LOG(fq::log::DEBUG) << " NewKF: REMOVED (" << e.what() << ")";
        entry.restore(map, saved);
        return {};
    }
    const std::size_t after_matching = map.p3ds.size();
    // Counts the points the matching step added to the map, not features linked to points that
    // were already there.
    const std::size_t linked = after_matching - entry.p3ds;

    bool refused = false;
    try {
        refused = add_stereo_points(map, result, config, overlaps, added.first);
    } catch (const std::exception& e) {
        // The keyframe is already appended: an invalid overlap refuses it.
        FQ_LOG(fq::log::DEBUG) << " NewKF: REMOVED (" << e.what() << ")";
        entry.restore(map, saved);
        return {};
    }
    const std::size_t fresh = map.p3ds.size() - after_matching;
    const bool localized = result.localized(config);
    // From 1000 points at entry, 1030 after matching and 1045 after stereo, linked is 30 and fresh
    // 15; their sum 45 is below 50, so an unlocalised frame is refused and a localised one stays.
    // The pose count includes the new keyframe, so the first one is never refused for too few
    // points.
    if (!refused && !localized && linked + fresh < 50 && map.poses.size() > 1) refused = true;
    FQ_LOG(fq::log::DEBUG) << " NewKF: Linked P3D " << linked;
    FQ_LOG(fq::log::DEBUG) << " NewKF: NEW    P3D " << fresh;
    FQ_LOG(fq::log::DEBUG) << " NewKF: result.localized() : " << (localized ? "true" : "false");
    FQ_LOG(fq::log::DEBUG) << " NewKF: Connected " << (added.second ? 1 : 0);
    FQ_LOG(fq::log::DEBUG) << " do_not_add_keyframe " << (refused ? "true" : "false");
    if (refused) {
        FQ_LOG(fq::log::DEBUG) << " NewKF: REMOVED";
        // Leaving before update_map also skips its resets, so the frame's preintegrations are not
        // cut at a refused keyframe.
        entry.restore(map, saved);
        return {};
    }
    // The graph must contain the new keyframe before the optimisation and the neighbour query
    // below, which both work from it.
    update_map(map, result, keyframes, config, graph);
    optimise_map(R0, map, result, config, graph, services);
    if (!config.enable_opt_inc && map.ranges.size() != std::size_t(R0) && !map.poses.empty())
        map.fixed_poses.insert(std::int32_t(map.poses.size() - 1));
    if (map.poses.empty()) return {};
    const std::vector<std::uint32_t> best = graph.best_neighbours(map.poses.size() - 1, 5);
    return std::vector<unsigned>(best.begin(), best.end());
}

std::vector<unsigned> R3D(Solution& map, ResultLoc& result, Config config, PoseGraph& graph,
                          const std::vector<w::Overlap>& overlaps, const MappingServices& services) {
    std::vector<unsigned> keyframes = get_near_keyframes(result, map, graph, int(config.nb_opt_key_frames));
    return R3D(map, result, std::move(keyframes), std::move(config), graph, overlaps, services);
}

// Merges two sources: keyframes voted for by descriptor similarity come first, those the graph
// derives from the same points follow. The limit n is passed to the graph query only, so the
// result can be longer than n.
std::vector<unsigned> get_near_keyframes(const ResultLoc& result, const Solution& map, const PoseGraph& graph, int n) {
    const std::vector<unsigned> by_points =
        get_kfs_from_i3ds(std::vector<unsigned>(result.i3ds.begin(), result.i3ds.end()), graph, n);
    std::map<unsigned, int> votes;
    for (std::size_t k = 0; k < result.i3ds.size(); ++k) {
        const std::uint32_t i3d = result.i3ds[k];
        if (i3d >= map.p3ds.size() || i3d >= map.i3d_to_i2d.size()) continue;
        if (k >= result.i2ds.size() || result.i2ds[k] >= result.descriptors.size()) continue;
        const w::DescriptorFACD& feature = result.descriptors[result.i2ds[k]];
        // The start value lets the first usable observation win, and on a tie the earlier one
        // stays. A best similarity of 0 or less casts no vote.
        float best = -2.0f;
        int best_i2d = -1;
        for (std::int32_t q : map.i3d_to_i2d[i3d]) {
            if (q < 0 || std::size_t(q) >= map.descriptors.size()) continue;
            const float similarity = feature.compare(map.descriptors[std::size_t(q)]);
            if (similarity > best) {
                best = similarity;
                best_i2d = q;
            }
        }
        if (best_i2d >= 0 && best > 0.0f) ++votes[unsigned(map.i2d_to_pose(best_i2d))];
    }
    std::vector<std::pair<unsigned, int>> sorted(votes.begin(), votes.end());
    // The map yields keyframes in ascending order and the sort is stable, so equal votes keep the
    // lower index first. Votes 3:12, 5:40, 7:9, 9:12 give 5, 3, 9; keyframe 7 falls to the limit
    // of 10 below, which only the top entry escapes.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || sorted[i].second > 10) out.push_back(sorted[i].first);
    // Keyframes dropped for too few votes can come back here, behind the voted ones; the search
    // prevents duplicates.
    for (unsigned k : by_points)
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    return out;
}
