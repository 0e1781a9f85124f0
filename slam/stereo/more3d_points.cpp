/*
 * Keeps a bounded pool of 3-D points triangulated between two cameras and follows them from frame
 * to frame beside the map. An update first feeds the frame's matches to the tracks, then ages,
 * refines and compacts the pool; update_more_3d_points also triangulates still unmatched features
 * into new tracks, and update_tracking_and_add_stereo promotes well-supported tracks into the map.
 * The export methods project the pool into each camera of the pair and hand what is visible to the
 * local map. Outside users hold identifiers, which identifier_table turns into slots of the track
 * vector; slots move when the pool is compacted, identifiers do not. The update methods take
 * pool_lock themselves, while the helpers they call rely on it being held already.
 */
#include "slam/stereo/more3d_points.h"

#include "slam/config/config.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/geometry/convex_hull.h"
#include "slam/geometry/point_refinement.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"
#include "slam/stereo/overlap.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace w {

namespace {

// Compared with differences of frame timestamps, not with wall-clock time, so a replayed recording
// logs at the same frames.
constexpr double kCountMismatchLinePeriod = 10.0;  // s of frame time

// An intrinsic record sharing the rig camera's models, for the observations of one update.
std::shared_ptr<const UCM> shared_model(const UCM& ucm) {
    // The observations hold this record through a shared_ptr, so a track stays usable after the
    // rig it was observed with has gone.
    return std::make_shared<const UCM>(ucm.model_d(), ucm.model_f(), ucm.type());
}

// Only the rigid transform of the pose is stored. The model pointer carried by the CameraPose is
// dropped and the shared record takes its place, which is why both have to describe the same
// camera.
TrackObs make_obs(std::shared_ptr<const UCM> ucm, const CameraPose& pose, const Eigen::Vector2f& p2d,
                  const DescriptorFACD& d, double time) {
    return TrackObs{std::move(ucm), fq::Transform_<double>(pose), p2d, d, time};
}

// The feature range of a camera (the first one naming it) when it lies within the frame's points,
// descriptors and candidate mask.
const Range* feature_range(const ResultLoc& frame, std::uint64_t camera) {
    const auto it = std::find_if(frame.ranges.begin(), frame.ranges.end(),
                                 [&](const Range& r) { return r.camera == camera; });
    // Checking the end against all three tables once lets callers index p2ds, descriptors and
    // feature_available over the range without further tests. An empty range passes; null means
    // that the camera is absent or its range does not fit.
    if (it == frame.ranges.end() || it->first > it->end || it->end > frame.p2ds.size() ||
        it->end > frame.descriptors.size() || it->end > frame.feature_available.size())
        return nullptr;
    return &*it;
}

}  // namespace

// ---- Track -------------------------------------------------------------------------------------

Track::Track(int identifier_, const Eigen::Vector3d& point_, TrackObs first, TrackObs second)
    : point(point_), identifier(identifier_), creation{std::move(first), std::move(second)},
      creation_time(creation[0].time) {
    // track() drops the oldest entry before adding a third, so this capacity is never exceeded.
    latest.reserve(2);
}

// Keeps the two newest observations, oldest first. When a frame delivers the first camera's
// observation and then the second's, they end up as latest[0] and latest[1], the order in which
// observation(0) and observation(1) are read. Each call is worth one life, up to kMaxLife.
void Track::track(TrackObs observation) {
    if (latest.size() == 2) latest.erase(latest.begin());
    latest.push_back(std::move(observation));
    life = std::min(life + 1, kMaxLife);
}

// Refines the point against four views at once: the two that created it and the two newest, so the
// creation geometry keeps its weight however far the track has moved on. Tracks with fewer than
// two new observations keep their point. A result above 1.5 does not remove the track here, it
// sets life to 0 and leaves the removal to compress().
void Track::optimize() {
    if (latest.size() != 2 || life <= 0) return;
    P3dObservations views;
    views.reserve(4);
    for (const TrackObs* o : {&creation[0], &creation[1], &latest[0], &latest[1]})
        views.emplace_back(o->camera_pose(), o->p2d);
    if (optimise_p3ds(point, views) > 1.5) life = 0;
}

// Switches from the creation pair to the newest pair only once both newest entries exist, so the
// two indices never mix the sets. i must be 0 or 1; it is not checked.
const TrackObs& Track::observation(int i) const {
    return latest.size() == 2 ? latest[std::size_t(i)] : creation[std::size_t(i)];
}

PlainCameraPose Track::camera_pose(int i) const {
    const TrackObs& o = observation(i);
    return PlainCameraPose(UCM(o.ucm->model_d(), o.ucm->model_f(), o.ucm->type()), o.pose);
}

// -1 means that the track has not been observed again since its creation; the creation time is not
// used as a substitute.
double Track::last_timestamp() const { return latest.empty() ? -1.0 : latest.back().time; }

std::ostream& operator<<(std::ostream& os, const MoreInfo& info) {
    os << "XX Total features : " << info.total_features << "\n";
    os << "XX Candidates 1+2 : " << info.candidates_first << " + " << info.candidates_second << "\n";
    os << "XX Stereo matched : " << info.stereo_matches << "\n";
    os << "XX Triangulated   : " << info.triangulated << "\n";
    os << "XX Tracked        : " << info.tracked << "\n";
    os << "XX Well tracked   : " << info.well_tracked << "\n";
    return os;
}

// ---- Pool --------------------------------------------------------------------------------------

More3dPoints::More3dPoints(int capacity_, int id_base_)
    : capacity_value(capacity_), identifier_counter(id_base_), id_base(id_base_) {}

// Identifiers cycle through id_base + 1 to id_base + 2·capacity. With id_base 100 and capacity 3
// they run from 101 to 106 and then start again at 101. At most capacity of them are in the table,
// so the loop always finds a free one, and continuing from the last one issued delays the reuse of
// a dropped identifier. The end of the block is computed in 64 bits so that the sum cannot
// overflow.
int More3dPoints::next_identifier() {
    const std::int64_t block_end = std::int64_t(id_base) + 2 * std::int64_t(std::max(capacity_value, 1));
    int candidate = identifier_counter;
    do {
        candidate = candidate >= block_end || candidate < id_base ? id_base + 1 : candidate + 1;
    } while (identifier_table.count(candidate) != 0);
    identifier_counter = candidate;
    return candidate;
}

// Chooses the slot to overwrite when the pool is full: the first slot from 1 on whose life is 0,
// otherwise the lowest life, with ties going to the lowest slot. Slot 0 takes part through the
// second search, which starts from it. Lives 4, 2, 5, 2 give slot 1. Returns -1 only for an empty
// pool.
int More3dPoints::older_id() const {
    if (tracks.empty()) return -1;
    for (std::size_t i = 1; i < tracks.size(); ++i)
        if (tracks[i].life == 0) return int(i);
    std::size_t weakest = 0;
    for (std::size_t i = 1; i < tracks.size(); ++i)
        if (tracks[i].life < tracks[weakest].life) weakest = i;
    return int(weakest);
}

int More3dPoints::add_track(const Eigen::Vector3d& point, TrackObs first, TrackObs second) {
    if (capacity_value <= 0) {
        FQ_LOG(fq::log::ERROR) << "Cannot add a 3D points";
        return -1;
    }
    // Drawn while the track about to be evicted is still in the table, so the new track cannot
    // receive that track's identifier and a holder of the old one will not be led to a different
    // point.
    const int id = next_identifier();
    Track track(id, point, std::move(first), std::move(second));
    if (int(tracks.size()) < capacity_value) {
        tracks.push_back(std::move(track));
        identifier_table[id] = int(tracks.size() - 1);
        return id;
    }
    // Overwriting in place leaves the other slots where they are, so only two table entries
    // change. The old identifier has to be erased before the assignment replaces it.
    const int slot = older_id();
    identifier_table.erase(tracks[std::size_t(slot)].identifier);
    tracks[std::size_t(slot)] = std::move(track);
    identifier_table[id] = slot;
    return id;
}

int More3dPoints::add(const Eigen::Vector3d& point, const CameraPose& pose1, const CameraPose& pose2,
                      const Eigen::Vector2f& p1, const Eigen::Vector2f& p2, const DescriptorFACD& d1,
                      const DescriptorFACD& d2, double time) {
    // Tested before the models, so a pool without capacity logs and returns -1 even for poses that
    // carry no model, instead of throwing.
    if (capacity_value <= 0) return add_track(point, {}, {});
    if (!pose1.ucm || !pose2.ucm) throw std::invalid_argument("More3dPoints::add: camera pose without a model");
    return add_track(point, make_obs(shared_model(*pose1.ucm), pose1, p1, d1, time),
                     make_obs(shared_model(*pose2.ucm), pose2, p2, d2, time));
}

void More3dPoints::decrease_life() {
    for (Track& t : tracks) --t.life;
}

void More3dPoints::optimize() {
    for (Track& t : tracks) t.optimize();
}

void More3dPoints::compress() {
    // The identifiers must leave the table before remove_if, which moves survivors over the dead
    // tracks and leaves unspecified values behind them.
    for (const Track& t : tracks)
        if (t.life <= 0) identifier_table.erase(t.identifier);
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.life <= 0; }),
                 tracks.end());
    // Survivors have shifted down, so their slots are written again. If identifiers 11, 12 and 13
    // sit in slots 0, 1 and 2 and 12 dies, 13 moves to slot 1. Slots obtained before this call are
    // stale afterwards.
    for (std::size_t i = 0; i < tracks.size(); ++i) identifier_table[tracks[i].identifier] = int(i);
    ++compactions;
}

// Runs after the frame's observations have been added. Below the cap, a track with life 3 ends at
// 4 when both cameras saw it, at 3 when one did and at 2 when none did. Ageing comes first so that
// expired tracks are not refined, and compaction last so that tracks rejected by the refinement
// leave in the same call.
void More3dPoints::age_and_refine() {
    decrease_life();
    optimize();
    compress();
}

// identifier_counter is kept, so new tracks continue the numbering and do not immediately reuse
// identifiers handed out before the reset.
void More3dPoints::reset_more_3d_points() {
    std::lock_guard<std::mutex> guard(pool_lock);
    tracks.clear();
    identifier_table.clear();
}

bool More3dPoints::is_valid_id(int id) const {
    const auto it = identifier_table.find(id);
    if (it == identifier_table.end()) return false;
    if (it->second < 0) {
        FQ_LOG(fq::log::DEBUG) << "assert(id_to_indice(id)>=0);";
        return false;
    }
    if (it->second >= int(tracks.size())) {
        FQ_LOG(fq::log::DEBUG) << "assert(id_to_indice(id)<(int)v.size());";
        return false;
    }
    return true;
}

// Throws for an unknown identifier, so callers whose identifiers may have expired ask
// is_valid_id() first.
int More3dPoints::id_to_indice(int id) const {
    const auto it = identifier_table.find(id);
    if (it == identifier_table.end()) {
        FQ_LOG(fq::log::ERROR) << "More3dPointsId(" << id << ") -> " << id << " is not found";
        throw std::runtime_error("More3dPointsId: Indice not in the table");
    }
    return it->second;
}

std::map<int, Eigen::Vector3d> More3dPoints::p3ds() const {
    std::map<int, Eigen::Vector3d> out;
    for (const Track& t : tracks) out.emplace(t.identifier, t.point);
    return out;
}

std::array<std::unordered_map<int, int>, 2> More3dPoints::track_matches(
    const std::vector<CameraPose>& poses, const ResultLoc& frame, CameraPair pair,
    const std::array<std::shared_ptr<const UCM>, 2>& models, bool each_camera_on_its_own) {
    std::array<std::unordered_map<int, int>, 2> seen;
    const auto& ranges = frame.more_result.ranges;
    const auto& obs = frame.more_result.obs;
    // In joint mode a missing second camera range stops both sides. In the other mode each side is
    // judged alone by the test in the loop, and one camera can still feed its tracks.
    if (!each_camera_on_its_own && pair.second >= ranges.size()) return seen;
    const std::uint64_t cameras[2] = {pair.first, pair.second};
    for (int side = 0; side < 2; ++side) {
        const std::uint64_t c = cameras[side];
        if (c >= ranges.size() || c >= poses.size()) continue;
        const Range& r = ranges[c];
        const std::size_t end = std::min<std::size_t>(r.end, obs.size());
        for (std::size_t k = r.first; k < end; ++k) {
            const auto& o = obs[k];
            // The frame was matched against an earlier export of the pool, so a point may have
            // been dropped since; its observation is ignored.
            if (!is_valid_id(o.i3d)) continue;
            if (o.i2d < 0 || std::size_t(o.i2d) >= frame.p2ds.size() || std::size_t(o.i2d) >= frame.descriptors.size())
                continue;
            tracks[std::size_t(id_to_indice(o.i3d))].track(
                make_obs(models[side], poses[c], frame.p2ds[std::size_t(o.i2d)],
                         frame.descriptors[std::size_t(o.i2d)], frame.pose.time));
            // Maps the identifier to the frame's 2-D index for this side. If an identifier occurs
            // twice in a range, both observations reach the track but the later index is the one
            // kept here.
            seen[side][o.i3d] = o.i2d;
        }
    }
    return seen;
}

MoreInfo More3dPoints::update_more_3d_points(const MultiCameras& rig, const ResultLoc& frame, const Config& config,
                                             const EpipolarPreMatcher& pre_matcher, CameraPair pair) {
    MoreInfo info;
    const double t = frame.pose.time;
    const auto [a, b] = pair;
    FQ_LOG(fq::log::DEV) << "Update more 3d points " << t << " " << a << " " << b;

    std::uint64_t n = 0;
    for (const Range& r : frame.ranges) n += r.end >= r.first ? r.end - r.first : 0;
    // One mask bit per feature, cleared for those already matched: its length, not its set bits.
    const auto count = std::uint64_t(frame.feature_available.size());
    // The tests below do not return at once, so a frame that fails several of them logs each
    // reason.
    bool skip = false;
    if (frame.ranges.size() < 2) {
        FQ_LOG(fq::log::ERROR) << " SKIP UPDATE MORE 3D POINTS 1: " << frame.ranges.size();
        skip = true;
    }
    // A second pass over the same frame would add its observations and age the tracks twice.
    // last_update is set only once a frame is accepted, so a skipped frame may be offered again.
    if (t == last_update) {
        FQ_LOG(fq::log::ERROR) << " SKIP UPDATE MORE 3D POINTS 2: " << last_update << " == " << t;
        skip = true;
    }
    if (count != n) {
        // Written as a negated comparison so that a NaN line time also logs. Mismatches at 0, 4, 8
        // and 10 s after a matching frame log at 0 and at 10, the second line reporting 2 unlogged
        // frames.
        if (!(t - count_mismatch_line_time < kCountMismatchLinePeriod)) {
            FQ_LOG(fq::log::ERROR) << " SKIP UPDATE MORE 3D POINTS 3: " << count << " != " << n << " ("
                                   << count_mismatch_unlogged << " more frames since the last line)";
            count_mismatch_line_time = t;
            count_mismatch_unlogged = 0;
        } else {
            ++count_mismatch_unlogged;
        }
        skip = true;
    } else {
        // NaN ends the streak: the next mismatch is logged at once, however recent the last line
        // was.
        count_mismatch_line_time = std::numeric_limits<double>::quiet_NaN();
        count_mismatch_unlogged = 0;
    }
    const Range* range_a = feature_range(frame, a);
    const Range* range_b = feature_range(frame, b);
    if (!skip && (!range_a || !range_b || a >= rig.size() || b >= rig.size())) {
        FQ_LOG(fq::log::ERROR) << " SKIP UPDATE MORE 3D POINTS: cameras " << a << " and " << b
                               << " need a feature range within the frame's features and a rig camera";
        skip = true;
    }
    if (skip) return info;

    last_update = t;
    info.total_features = n;
    const CameraPose C1 = rig.compose(frame.pose, a), C2 = rig.compose(frame.pose, b);

    Points2f points[2];
    Descriptors descriptors[2];
    std::vector<std::size_t> index[2];
    for (int side = 0; side < 2; ++side) {
        const Range& r = side == 0 ? *range_a : *range_b;
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            // Features already matched are left out, so a point that is being tracked does not
            // produce a second track from the same observations.
            if (!frame.feature_available[i]) continue;
            points[side].push_back(frame.p2ds[i]);
            descriptors[side].push_back(frame.descriptors[i]);
            index[side].push_back(i);
        }
    }
    info.candidates_first = points[0].size();
    info.candidates_second = points[1].size();

    // Stays empty when the pre-matcher is disabled. The rest of the method still runs, so existing
    // tracks are followed and aged but no new ones appear.
    CM pairs;
    if (config.enable_stereo_pre_matcher)
        stereo_cross_match_epipolar(points[0], descriptors[0], points[1], descriptors[1], pairs,
                                    config.stereo_matcher.min_score, pre_matcher,
                                    EpipolarConstraint(C1, C2, config.epipolar_distance));
    else
        FQ_LOG(fq::log::WARNING) << " no prematcher, cannot use more 3d points";
    info.stereo_matches = pairs.size();

    const std::array<std::shared_ptr<const UCM>, 2> models = {shared_model(rig.cameras[a].ucm),
                                                              shared_model(rig.cameras[b].ucm)};
    // Taken only now because the matching above works on local copies; other users of the pool are
    // not held up by it.
    std::lock_guard<std::mutex> guard(pool_lock);
    const auto seen = track_matches(rig.compose(frame.pose), frame, pair, models, false);
    // A point seen by both cameras counts twice.
    info.tracked = seen[0].size() + seen[1].size();
    // Has to come before the insertions: it frees slots, and the new tracks do not lose a life in
    // the frame that creates them.
    age_and_refine();
    for (const auto& [p1, p2] : pairs) {
        // The matcher returns pointers into points[0] and points[1], and their offsets give the
        // matching descriptors. Neither vector may change between the matching and this loop.
        const std::size_t i = std::size_t(p1 - points[0].data()), j = std::size_t(p2 - points[1].data());
        Eigen::Vector3d X;
        if (!triangule_and_optimise(C1, C2, *p1, *p2, X, config.INCREMENTAL_THRESHOLD)) continue;
        add_track(X, make_obs(models[0], C1, *p1, descriptors[0][i], t),
                  make_obs(models[1], C2, *p2, descriptors[1][j], t));
        ++info.triangulated;
    }
    for (const Track& track : tracks) info.well_tracked += track.well_tracked();
    return info;
}

void More3dPoints::update_tracking(const MultiCameras& rig, const ResultLoc& frame, CameraPair pair) {
    std::lock_guard<std::mutex> guard(pool_lock);
    if (pair.first < rig.size() && pair.second < rig.size()) {
        const std::array<std::shared_ptr<const UCM>, 2> models = {shared_model(rig.cameras[pair.first].ucm),
                                                                  shared_model(rig.cameras[pair.second].ucm)};
        track_matches(rig.compose(frame.pose), frame, pair, models, true);
    }
    // Runs even when the pair is not in the rig, so tracks then lose one life per call and
    // eventually expire.
    age_and_refine();
}

void More3dPoints::update_tracking_and_add_stereo(Solution& map, const std::map<int, int>& keypoints,
                                                  const ResultLoc& frame, const Config&, CameraPair pair) {
    std::lock_guard<std::mutex> guard(pool_lock);
    std::array<std::unordered_map<int, int>, 2> seen;
    if (pair.first < map.cameras.size() && pair.second < map.cameras.size()) {
        const std::array<std::shared_ptr<const UCM>, 2> models = {shared_model(map.cameras.cameras[pair.first].ucm),
                                                                  shared_model(map.cameras.cameras[pair.second].ucm)};
        seen = track_matches(map.cameras.compose(frame.pose), frame, pair, models, true);
    }
    age_and_refine();
    // The pool has already been tracked and aged by now; an empty map only prevents the promotion.
    if (map.poses.empty()) return;

    const double T = map.poses.back().time;
    // Goes from identifier to frame feature to map feature. A missing key in either lookup and an
    // index outside the map all raise std::out_of_range, so one handler covers them.
    const auto map_index = [&](int side, int id) {
        const int i = keypoints.at(seen[std::size_t(side)].at(id));
        if (i < 0 || std::size_t(i) >= map.i2d_to_i3d.size()) throw std::out_of_range("map 2-D index");
        return i;
    };
    try {
        for (const Track& track : tracks) {
            // Both newest observations must carry exactly the time of the map's last pose, which
            // means that the point was seen twice in this frame and that the frame is the one the
            // map ends with. Exact comparison works because the times are copied, not computed.
            if (track.life <= 1 || track.latest.size() != 2 || track.latest[0].time != T || track.latest[1].time != T)
                continue;
            const int i = map_index(0, track.identifier), j = map_index(1, track.identifier);
            const int pi = map.i2d_to_i3d[std::size_t(i)], pj = map.i2d_to_i3d[std::size_t(j)];
            if (i == j) continue;
            // Neither feature has a map point, so the pool's point becomes a new one observed by
            // both. If just one is linked, the other joins its point and the pool's position is
            // not used. If both are linked, nothing changes, even when they name different points.
            if (pi < 0 && pj < 0) {
                const int i3d = map.add(track.point);
                // Solution::add does not extend the point lists, and add_2d_to_3d needs an entry
                // for the new point.
                if (map.i3d_to_i2d.size() <= std::size_t(i3d)) map.i3d_to_i2d.resize(std::size_t(i3d) + 1);
                map.add_2d_to_3d(i, i3d);
                map.add_2d_to_3d(j, i3d);
            } else if (pi < 0) {
                map.add_2d_to_3d(i, pj);
            } else if (pj < 0) {
                map.add_2d_to_3d(j, pi);
            }
        }
    } catch (const std::out_of_range&) {
        // The handler is outside the loop, so the first failed lookup ends the pass: links already
        // made stay in the map and the remaining tracks are not considered.
        FQ_LOG(fq::log::ERROR) << "exception while searching more features in map";
    }
}

// Appends the living tracks visible in each camera of the pair, one range per camera, so a point
// visible in both is written twice, each time with that side's descriptor. keep receives the
// projected pixel and has the last word. No lock is taken here, so the tracks must not change
// during the call.
template <typename Keep>
void More3dPoints::export_points(LocalBase& local, const ResultLoc& frame, CameraPair pair, Keep&& keep) const {
    const fq::Transform_<float> body = frame.transform();
    LocalMore3dPoints& out = local.more_points;
    const std::uint64_t cameras[2] = {pair.first, pair.second};
    for (int side = 0; side < 2; ++side) {
        const std::uint64_t c = cameras[side];
        if (c >= local.local_map.cameras.size()) {
            FQ_LOG(fq::log::ERROR) << "add_more_3d_points: camera " << c << " is not in the local map's rig";
            continue;
        }
        const auto& camera = local.local_map.cameras.cameras[c];
        const fq::CameraPose_<float> pose = camera.compose(body);
        auto guard = add_range(0, c, out.ranges, out.p3ds);
        for (const Track& track : tracks) {
            if (track.life <= 0) continue;
            const Eigen::Vector3f p = track.point.cast<float>();
            // World to camera: the transpose of a rotation is its inverse.
            const Eigen::Vector3f pc = pose.R.transpose() * (p - pose.t);
            Eigen::Vector2f pixel;
            // The negated depth test rejects NaN as well as points behind the camera or closer
            // than 0.01 along its axis, before the projection is attempted.
            if (!(pc.z() >= 0.01f) || !camera.model || !camera.model->project(pc.data(), pixel.data())) continue;
            if (!keep(pixel)) continue;
            // The four arrays are parallel; an entry added to one must be added to all, or the
            // later entries would be paired with the wrong point.
            out.p3ds.push_back(p);
            out.ids.emplace_back(track.identifier);
            out.descriptors.push_back(track.descriptor(side));
            out.flags.push_back(track.well_tracked());
        }
    }
}

void More3dPoints::add_more_3d_points(LocalBase& local, const ResultLoc& frame, CameraPair pair) const {
    export_points(local, frame, pair, [](const Eigen::Vector2f&) { return true; });
}

void More3dPoints::add_more_3d_points_with_hull_restriction(LocalBase& local, const ResultLoc& frame,
                                                            CameraPair pair,
                                                            const std::vector<Points2f>& polygons) const {
    export_points(local, frame, pair, [&](const Eigen::Vector2f& pixel) {
        // A point is kept only when its pixel is outside all the polygons; with no polygons
        // nothing is filtered out.
        return std::all_of(polygons.begin(), polygons.end(),
                           [&](const Points2f& polygon) { return convex_hull::outside(polygon, pixel); });
    });
}

// ---- Display -----------------------------------------------------------------------------------

void display_more_3d_bad_points(More3dPoints& pool, const std::function<void(const Eigen::Vector3d&)>& fn) {
    // The pool stays locked while fn runs, here and in the functions below, so fn must not lock it
    // again.
    std::lock_guard<More3dPoints> guard(pool);
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (!pool[i].well_tracked()) fn(pool[i].point);
}

void display_more_3d_points(More3dPoints& pool, const std::function<void(const Eigen::Vector3d&)>& fn) {
    std::lock_guard<More3dPoints> guard(pool);
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool[i].well_tracked()) fn(pool[i].point);
}

void display_more_3d_points(
    More3dPoints& pool,
    const std::function<void(const Eigen::Vector3d&, const Eigen::Vector2f&, const PlainCameraPose&)>& fn) {
    std::lock_guard<More3dPoints> guard(pool);
    // Index 0 selects the pixel and the pose from the same observation, so the two belong
    // together.
    for (std::size_t i = 0; i < pool.size(); ++i)
        if (pool[i].well_tracked()) fn(pool[i].point, pool[i].p2i(0), pool[i].camera_pose(0));
}

void display_more_3d_points(
    More3dPoints& pool, const std::vector<More3dPointsId>& ids,
    const std::function<void(const Eigen::Vector3d&, int, const DescriptorFACD&, const DescriptorFACD&)>& fn) {
    std::lock_guard<More3dPoints> guard(pool);
    for (const More3dPointsId& id : ids) {
        // Identifiers may outlive their tracks; expired ones are passed over silently, so fn can
        // be called fewer times than there are ids.
        if (!pool.is_valid_id(id.to_int())) continue;
        const Track& t = pool[id];
        fn(t.point, t.life, t.descriptor(0), t.descriptor(1));
    }
}

}  // namespace w
