/*
 * Places a query set against a reference set in two or three rounds of matching and pose
 * refinement. Both entry points run relocalise and differ in the first pass, the thresholds and
 * the timing registry. Each round collects matched pairs in a temporary set, refines the query's
 * pose on it and replaces the query's matches with the inliers. The next round projects the
 * reference's points under that pose, so the rounds depend on their order.
 */
#include "slam/localisation/fast_relocalization.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/match_2d_points.h"
#include "slam/localisation/ransac_compute_pose_2.h"
#include "slam/localisation/relocalization_refinement.h"

namespace fq {

namespace {

// One statistics registry per entry point; the registry's own lock keeps concurrent calls apart.
NamedTimings& timings_without_pose() {
    static NamedTimings registry;
    return registry;
}

NamedTimings& timings_with_pose() {
    static NamedTimings registry;
    return registry;
}

// Shows the four statistics when the call ends, by return or by exception.
struct ShowTimings {
    NamedTimings& registry;
    ~ShowTimings() {
        for (const char* name :
             {kFastRelocMatchNoPredictionTimer, kFastRelocMatchTimer, kFastRelocPoseTimer, kFastRelocRansacTimer})
            registry.get(name).disp();
    }
};

template <typename F>
auto timed(NamedTimings& registry, const char* name, F&& f) {
    // f must return a value, since the result is held in out while the lap is stopped.
    NamedLap lap(name, registry);
    auto out = f();
    lap.stop();
    return out;
}

void set_pass_window(Config& config, int pass) {
    config.loc_matcher.min_score = 0.8f;
    // Integer division, so pass 3 gets 80 / 3 = 26.
    config.loc_matcher.window_x = 80 / pass;
    config.loc_matcher.window_y = 80 / pass;
}

// Adds the pairs of camera i to r: the query observation with its pixel and descriptor, the
// reference's 3-D point and their match.
void add_pairs(Localization& r, const IdPairs& pairs, std::uint16_t i, const Localization& reference,
               const CameraObs& query_obs, bool skip_unmatched) {
    // a is an id in the reference's list and b one in the query's; the same number can name
    // different observations in the two, so the keys must not be swapped.
    for (const auto& [a, b] : pairs) {
        const Localization::P2dId ref_key{i, a};
        Localization::Point3D point;
        if (!reference.has_p3d(ref_key, point)) {
            if (skip_unmatched) continue;
            point = reference.p3d(ref_key);  // throws the "No 3D point matched" error
        }
        const Localization::P2dId key{i, b};
        const w::DescriptorFACD& descriptor = query_obs.descriptor(b);
        r.add(key, query_obs.p2d(b), descriptor);
        r.add(point, key);
    }
}

// Runs the passes first to 3; pass 1 is the RANSAC pass (no prior).
std::uint64_t relocalise(Localization& query, const Localization& reference, Config config, int first,
                         NamedTimings& registry) {
    const ShowTimings show{registry};
    // The points go in under the reference's ids before any match does, so the inliers added later
    // refer to points the query holds.
    for (const Localization::Point3D& p : reference.p3ds()) query.add_p3d(p.p3d, p.id);
    query.sort_obs_by_p2d_y();
    for (int pass = first; pass <= 3; ++pass) {
        set_pass_window(config, pass);
        double t = 32.0;
        Localization w;
        if (pass == 1) {
            w = timed(registry, kFastRelocMatchNoPredictionTimer,
                      [&] { return match_loc_without_prediction__(reference, query, config); });
            timed(registry, kFastRelocRansacTimer, [&] { return ransac_compute_pose_2_(w, query.pose(), 100, t); });
        } else {
            w = timed(registry, kFastRelocMatchTimer, [&] { return match_loc__(reference, query, config); });
            // Squared pixels: 32, 16, 8 without a prior; one level higher, 32 and 16, from a prior.
            if (first == 1)
                t = pass == 2 ? 16.0 : 8.0;
            else
                t = pass == 2 ? 32.0 : 16.0;
        }
        config.COMPUTE_POSE_THRESHOLD = t;
        timed(registry, kFastRelocPoseTimer, [&] {
            // w is a separate set, so clearing the query's matches first takes nothing from the
            // refinement. It also makes the final count that of the last pass alone.
            query.remove_all_matches();
            query.add_matches(raw_compute_pose__(w, query.pose(), config.nb_lm_iteration_compute_pose, t));
            return 0;
        });
    }
    const std::uint64_t n = query.matches_nb();
    // The minimum itself is not enough: with 30, a count of 30 returns 0 and 31 returns 31. The
    // query keeps its new pose and matches either way.
    return n > config.min_inlier_to_be_localized ? n : 0;
}

}  // namespace

Localization match_loc__(const Localization& reference, const Localization& query, const Config& config) {
    Localization r(reference.cameras());
    const MultiCameras& rig = reference.cameras();
    for (std::size_t c = 0; c < rig.size(); ++c) {
        const auto i = static_cast<std::uint16_t>(c);
        CameraObs projected(i);
        const CameraPose camera = camera_to_world(query.pose(), rig.camera(c));
        const CameraObs& ref_obs = reference.cam_obs(i);
        for (const Localization::MatchPoint& m : reference.matched_points(i)) {
            Eigen::Vector2d px;
            // The projection keeps the id and descriptor of its reference observation, so
            // add_pairs can look up the 3-D point from the pair. Points that do not project are
            // left out.
            if (project(camera, m.p3d, px)) projected.add_p2d(m.p2d_id, px, ref_obs.descriptor(m.p2d_id));
        }
        projected.sort_by_p2d_y();
        const CameraObs& query_obs = query.cam_obs(i);
        IdPairs pairs;
        match_2d_points(projected, query_obs, pairs, config.loc_matcher);
        // The projected ids all came from matched_points, so a pair without a 3-D point is an
        // error here and is not skipped.
        add_pairs(r, pairs, i, reference, query_obs, false);
    }
    return r;
}

Localization match_loc_without_prediction__(const Localization& reference, const Localization& query,
                                            const Config& config) {
    Localization r(reference.cameras());
    for (std::size_t c = 0; c < reference.cameras().size(); ++c) {
        const auto i = static_cast<std::uint16_t>(c);
        const CameraObs& query_obs = query.cam_obs(i);
        IdPairs pairs;
        match_2d_points(reference.cam_obs(i), query_obs, pairs, config.loc_matcher);
        // The whole reference list takes part, with or without 3-D points, so pairs lacking one
        // are expected and skipped.
        add_pairs(r, pairs, i, reference, query_obs, true);
    }
    return r;
}

std::uint64_t fast_result_localization__(Localization& query, const Localization& reference, Config config) {
    return relocalise(query, reference, std::move(config), 1, timings_without_pose());
}

std::uint64_t fast_result_localization_with_pose__(Localization& query, const Localization& reference,
                                                   Config config) {
    // Starting at pass 2 relies on the query's pose being close enough for projected points to
    // land within the 40-pixel window.
    return relocalise(query, reference, std::move(config), 2, timings_with_pose());
}

}  // namespace fq
