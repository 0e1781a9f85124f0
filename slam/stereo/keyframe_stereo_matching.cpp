// Keyframe stereo matching: attachment, triangulation and insertion of stereo points.
#include "slam/stereo/keyframe_stereo_matching.h"

#include "slam/core/rotation_stats.h"
#include "slam/core/triangulation.h"
#include "slam/features/patch_alignment.h"
#include "slam/features/stereo_area_matching.h"
#include "slam/geometry/epipolar.h"
#include "slam/geometry/projection.h"
#include "slam/localisation/temporary_base.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr float kFailed = 1e30f;
constexpr std::uint32_t kNoPoint = static_cast<std::uint32_t>(-1);

// One overlap's two records, or none when a camera has no record in the map.
struct PairRecords {
    bool skipped = true;
    w::Range a, b;
};

// The state of one camera pair across the three passes.
struct PairState {
    TemporaryBase store_a, store_b;
    w::CM matches;
    CameraPose pose_a, pose_b;
    std::vector<std::pair<std::int32_t, std::int32_t>> to_triangulate;
    std::vector<float> errors;
    std::vector<Eigen::Vector3d> points;
};

std::string describe(const w::Range& r) {
    return "record (pose " + std::to_string(r.pose) + ", camera " + std::to_string(r.camera) + ", [" +
           std::to_string(r.first) + ", " + std::to_string(r.end) + "))";
}

void check_record(const Solution& map, const w::Range& r) {
    if (r.camera >= map.cameras.size() || r.pose >= map.poses.size())
        throw std::out_of_range("match_r3d_stereo: " + describe(r) + " names a camera or pose the map lacks");
    if (r.first > r.end || r.end > map.p2ds.size() || r.end > map.descriptors.size() ||
        r.end > map.i2d_to_i3d.size() || r.end > std::size_t(INT32_MAX))
        throw std::out_of_range("match_r3d_stereo: " + describe(r) + " exceeds the map's 2-D points");
    const std::size_t points = std::min(map.p3ds.size(), map.i3d_to_i2d.size());
    for (std::size_t i = r.first; i < r.end; ++i) {
        const std::int32_t i3d = map.i2d_to_i3d[i];
        if (i3d != -1 && (i3d < 0 || std::size_t(i3d) >= points))
            throw std::out_of_range("match_r3d_stereo: 2-D point " + std::to_string(i) + " links to 3-D point " +
                                    std::to_string(i3d) + ", beyond the map's points");
    }
}

// The records of every overlap, all checked before the map changes.
std::vector<PairRecords> checked_records(const Solution& map, const Config& config,
                                         const std::vector<w::Overlap>& overlaps) {
    if (map.i3d_to_i2d.size() > map.p3ds.size())
        throw std::out_of_range("match_r3d_stereo: " + std::to_string(map.i3d_to_i2d.size()) +
                                " point lists for " + std::to_string(map.p3ds.size()) + " 3-D points");
    std::vector<PairRecords> records;
    for (const w::Overlap& overlap : overlaps) {
        PairRecords r;
        std::tie(r.a, r.b) = overlap.get_last_stereo_range(map.ranges);
        // A camera without record leaves a zeroed, empty one: nothing to match.
        r.skipped = r.a.first == r.a.end || r.b.first == r.b.end;
        if (!r.skipped) {
            check_record(map, r.a);
            check_record(map, r.b);
            if (config.enable_stereo_pre_matcher && !overlap.pre_matcher)
                throw std::out_of_range("match_r3d_stereo: overlap (" + std::to_string(overlap.first_camera) + ", " +
                                        std::to_string(overlap.second_camera) + ") has no pre-matcher");
        }
        records.push_back(r);
    }
    return records;
}

// The record's observations; their linked points also go into `seen`.
void fill(const Solution& map, const w::Range& r, TemporaryBase& store, std::set<std::int32_t>& seen) {
    store = TemporaryBase();
    for (std::size_t i = r.first; i < r.end; ++i) {
        const std::int32_t i3d = map.i2d_to_i3d[i];
        store.add(Eigen::Vector3f::Zero(), i3d == -1 ? kNoPoint : static_cast<std::uint32_t>(i3d), map.p2ds[i],
                  map.descriptors[i], false);
        store.map_indexes.push_back(i);
        if (i3d != -1) seen.insert(i3d);
    }
}

std::int32_t id_of(const TemporaryBase& store, std::size_t k) {
    return store.i3ds[k] == kNoPoint ? -1 : static_cast<std::int32_t>(store.i3ds[k]);
}

// The image of a camera of the frame set, or an empty one.
const fqMat& camera_image(const w::Frames& frames, std::uint64_t camera) {
    static const fqMat none;
    return camera < frames.frames.size() ? frames.frames[camera].image : none;
}

// Matching and attachment of one pair. Each kept match's second observation is moved onto the
// first one's patch: the descriptors match on whole-pixel corners, each off the true point by
// its own fraction of a pixel, and the triangulated depth takes the difference.
void match_pair(Solution& map, const Config& config, const w::Overlap& overlap, const PairRecords& r,
                const w::Frames& frames, PairState& state) {
    state.pose_a = map.camera_pose(r.a);
    state.pose_b = map.camera_pose(r.b);
    std::set<std::int32_t> seen_a, seen_b;
    fill(map, r.a, state.store_a, seen_a);
    fill(map, r.b, state.store_b, seen_b);
    const TemporaryBase& a = state.store_a;
    const TemporaryBase& b = state.store_b;
    state.matches.clear();
    if (config.enable_stereo_pre_matcher) {
        w::stereo_cross_match_epipolar(a.p2ds, a.descriptors, b.p2ds, b.descriptors, state.matches,
                                       config.stereo_matcher.min_score, *overlap.pre_matcher,
                                       EpipolarConstraint(state.pose_a, state.pose_b, config.epipolar_distance));
    } else {
        const Camera& ca = map.cameras.cameras[r.a.camera];
        const Camera& cb = map.cameras.cameras[r.b.camera];
        w::match_cross_area_epipolar_v2(a.p2ds, a.descriptors, w::Range(0, r.a.camera, 0, a.size()), b.p2ds,
                                        b.descriptors, w::Range(0, r.b.camera, 0, b.size()), state.matches,
                                        w::TinEpipolarConstraint{ca.extrinsic(), ca.ucm, cb.extrinsic(), cb.ucm},
                                        config.stereo_matcher);
    }
    for (const auto& [pa, pb] : state.matches) {
        const auto ka = static_cast<std::size_t>(pa - a.p2ds.data());
        const auto kb = static_cast<std::size_t>(pb - b.p2ds.data());
        const auto ia = static_cast<std::int32_t>(a.map_indexes[ka]);
        const auto ib = static_cast<std::int32_t>(b.map_indexes[kb]);
        const std::int32_t da = id_of(a, ka), db = id_of(b, kb);
        if (config.align_observations && (da == -1 || db == -1 || da == db))
            w::align_patch(camera_image(frames, r.a.camera), map.p2ds[std::size_t(ia)], camera_image(frames, r.b.camera),
                           map.p2ds[std::size_t(ib)]);
        if (da == -1 && db == -1) {
            state.to_triangulate.emplace_back(ia, ib);
        } else if (da != -1 && db == -1) {
            // One observation per point and camera in a keyframe.
            if (seen_b.insert(da).second) map.add_2d_to_3d(ib, da);
        } else if (da == -1 && db != -1) {
            if (seen_a.insert(db).second) map.add_2d_to_3d(ia, db);
        }
    }
}

// The error of one kept pair and its point (written in every case).
float triangulate(const Solution& map, const PairState& state, std::int32_t ia, std::int32_t ib,
                  Eigen::Vector3d& X) {
    X.setZero();
    const Eigen::Vector2f& pa = map.p2ds[std::size_t(ia)];
    const Eigen::Vector2f& pb = map.p2ds[std::size_t(ib)];
    // Unit rays, as the reweighted mid-point expects; a zero or non-finite ray cannot be used.
    const w::Ray ra = state.pose_a.normalized_ray(pa), rb = state.pose_b.normalized_ray(pb);
    for (const w::Ray* r : {&ra, &rb})
        if (!r->direction.allFinite() || r->direction.squaredNorm() == 0.0) return kFailed;
    if (!w::triangulate_IRMP(ra, rb, X)) return kFailed;
    const Residual ea = residual(state.pose_a, X, pa), eb = residual(state.pose_b, X, pb);
    if (!ea.valid || !eb.valid) return kFailed;
    const float error = static_cast<float>(std::max(ea.squared_error, eb.squared_error));
    // NaN would make the quantile's selection undefined.
    return std::isfinite(error) ? error : kFailed;
}

}  // namespace

void match_r3d_stereo(Solution& map, Config config, const std::vector<w::Overlap>& overlaps, const w::Frames& frames) {
    const std::vector<PairRecords> records = checked_records(map, config, overlaps);

    // Pairs are keyed by their two cameras; `order` keeps them in overlap order, once each.
    std::map<std::pair<std::int32_t, std::int32_t>, PairState> states;
    std::vector<PairState*> order;
    for (std::size_t o = 0; o < overlaps.size(); ++o) {
        const PairRecords& r = records[o];
        if (r.skipped) continue;
        const auto key = std::make_pair(static_cast<std::int32_t>(r.a.camera), static_cast<std::int32_t>(r.b.camera));
        const auto [it, added] = states.try_emplace(key);
        if (added) order.push_back(&it->second);
        match_pair(map, config, overlaps[o], r, frames, it->second);
    }

    std::vector<float> all_errors;
    for (PairState* state : order) {
        for (const auto& [ia, ib] : state->to_triangulate) {
            Eigen::Vector3d X;
            state->errors.push_back(triangulate(map, *state, ia, ib, X));
            state->points.push_back(X);
        }
        // The failed marks stay out of the quantile: with a quarter of the pairs failed it would be
        // the mark itself and accept every finite pair.
        for (const float e : state->errors)
            if (e < kFailed) all_errors.push_back(e);
    }

    // Clamped first: a setting beyond the float range would not convert.
    const float incremental = static_cast<float>(std::clamp(config.INCREMENTAL_THRESHOLD,
                                                            double(-FLT_MAX), double(FLT_MAX)));
    const float threshold = std::max(incremental, w::median(all_errors, config.reprojection_quantile));
    for (PairState* state : order) {
        for (std::size_t k = 0; k < state->to_triangulate.size(); ++k) {
            const auto [ia, ib] = state->to_triangulate[k];
            // A failed pair stays out even under a threshold above the failure mark (1e30).
            const float error = state->errors[k];
            if (!(error < threshold) || !(error < kFailed) || map.has_p3d(std::size_t(ia)) ||
                map.has_p3d(std::size_t(ib)))
                continue;
            const int s = map.add(state->points[k]);
            // Solution::add leaves the point lists as they are.
            map.i3d_to_i2d.resize(map.p3ds.size());
            map.add_2d_to_3d(ia, s);
            map.add_2d_to_3d(ib, s);
        }
    }
}
