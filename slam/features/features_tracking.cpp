// Frame-to-frame tracking: candidate lists of the live tracks matched against the frame's corners
// with the cross-checked area matcher, then per-track updates, ageing and pruning.
#include "slam/features/features_tracking.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/core/rotation.h"
#include "slam/features/points_matcher.h"
#include "slam/geometry/point_refinement.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace w {

namespace {

// Upper bound of a track's life: a match adds 2, but never beyond this value.
constexpr std::int32_t kMaxLife = 150;
// Least distance between the first and newest camera positions, in the length unit of the poses,
// that allows a triangulation; a rotation of kMinEulerAngle allows it as well.
constexpr double kMinBaseline = 0.04;
constexpr double kMinEulerAngle = 0.2;

// The refusals shared by both trackers: one descriptor and one tag per corner, corners sorted by
// ascending y (the matcher searches them by binary search on y).
void check_frame_input(const Points2f& corners, const Descriptors& descriptors, const Tags& tags) {
    // Both trackers call this before taking the lock or changing anything, so a refused frame
    // leaves their state as it was.
    if (descriptors.size() != corners.size() || tags.size() != corners.size())
        throw std::invalid_argument("feature tracks: corners, descriptors and tags must have one entry each");
    // Equal y values pass, and so does a frame with no corner or just one.
    for (std::size_t i = 1; i < corners.size(); ++i)
        if (corners[i].y() < corners[i - 1].y())
            throw std::invalid_argument("feature tracks: corners must be sorted by ascending y");
}

// Candidates of one matcher call: positions and descriptors with the index of their track.
struct Candidates {
    Points2f points;
    Descriptors descriptors;
    // Needed because a list position is not a track index: FeaturesTracking skips dead tracks and
    // splits the others over two lists, so with track 0 dead, entry 0 may stand for track 1.
    std::vector<std::size_t> track;

    void add(const Eigen::Vector2f& p, const DescriptorFACD& d, std::size_t index) {
        points.push_back(p);
        descriptors.push_back(d);
        track.push_back(index);
    }
};

// Cross-checked matches of candidates against the frame's corners (sorted by y), as (track
// index, corner index) in the matcher's order; the corners' mask is shared between calls.
std::vector<std::pair<std::size_t, std::size_t>> match(const Candidates& c, const Points2f& corners,
                                                       const Descriptors& descriptors, std::vector<bool>& corner_mask,
                                                       const PointsMatcherConfig& settings) {
    std::vector<bool> mask(c.points.size(), true);
    CM pairs;
    match_cross_area(c.points, c.descriptors, mask, Range(0, 0, 0, c.points.size()), corners, descriptors,
                     corner_mask, Range(0, 0, 0, corners.size()), pairs, settings, Ordered<1>{});
    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(pairs.size());
    // The matcher reports pointers into the two point arrays; subtracting the array starts gives
    // indices, so neither array may be reallocated before this loop ends.
    for (const auto& [a, b] : pairs)
        out.emplace_back(c.track[std::size_t(a - c.points.data())], std::size_t(b - corners.data()));
    return out;
}

// Keeps the first `keep` observations and appends the new one.
template <typename Track>
void keep_and_append(Track& track, std::size_t keep, const Eigen::Vector2f& corner, const DescriptorFACD& descriptor,
                     std::int32_t tag, double time) {
    // The oldest observations stay: keep = 2 on t0, t1, t2 with a new t3 leaves t0, t1, t3. The
    // four lists change together, so that index i means the same observation in each. The
    // arguments must not refer to elements of this track, as the resizes may destroy them.
    const std::size_t n = std::min(keep, track.corners.size());
    track.corners.resize(n);
    track.descriptors.resize(n);
    track.tags.resize(n);
    track.times.resize(n);
    track.corners.push_back(corner);
    track.descriptors.push_back(descriptor);
    track.tags.push_back(tag);
    track.times.push_back(time);
}

template <typename Track>
void remove_dead(std::vector<Track>& tracks) {
    // Later tracks move down, which voids the indices returned by match; the callers therefore
    // apply their pairs first.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.dead(); }),
                 tracks.end());
}

template <typename Track>
void add_unmatched(std::vector<Track>& tracks, const Points2f& corners, const Descriptors& descriptors,
                   const Tags& tags, const std::vector<bool>& corner_mask, double t) {
    // An entry still true marks a corner left over by the matching; it starts a track with a
    // single observation.
    for (std::size_t i = 0; i < corners.size(); ++i)
        if (corner_mask[i]) tracks.emplace_back(corners[i], descriptors[i], tags[i], t);
}

template <typename Track>
void display_tracks(const std::vector<Track>& tracks, const std::function<void(const Points2f&)>& f) {
    for (const Track& track : tracks) {
        const Points2f corners = track.corners;
        f(corners);
    }
}

// The image motion the pose change predicts: the largest displacement of four probe pixels of the
// current image, raytraced to the world through the current pose and projected into the previous
// one; 0 when any projection fails.
double image_motion(const CameraPose& current, const PlainCameraPose& previous) {
    // ucm and its model must be set; update_tracking tests both before calling.
    const auto& model = current.ucm->model_d();
    const double w = model->width(), h = model->height();
    const CameraPose before = previous.to_camera_pose();
    double m = 0.0;
    // For a 640 x 480 image the probes are (96, 72), (544, 72), (96, 408) and (544, 408). Being
    // far from the centre, they also show a rotation about the optical axis.
    for (const Eigen::Vector2d& probe : {Eigen::Vector2d(0.15 * w, 0.15 * h), Eigen::Vector2d(0.85 * w, 0.15 * h),
                                        Eigen::Vector2d(0.15 * w, 0.85 * h), Eigen::Vector2d(0.85 * w, 0.85 * h)}) {
        const Eigen::Vector3d world = from_coordinate_system_of(current, current.ucm->raytrace(probe));
        Eigen::Vector2d pixel;
        // One failure discards the displacements already measured, and the caller then searches
        // with its smallest window.
        if (!project(before, world, pixel)) return 0.0;
        m = std::max(m, (pixel - probe).norm());
    }
    return m;
}

}  // namespace

FeaturesTracking::Track::Track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag,
                               double time)
    : corners{corner}, descriptors{descriptor}, tags{tag}, times{time} {}

// Writes the saved copies back through the references, so the track must not have moved since
// back_up. The track's life, flags and optimize_count are not covered and keep their new values.
void FeaturesTracking::BackUp::restore() {
    corners_ref = corners;
    descriptors_ref = descriptors;
    times_ref = times;
    point_ref = point;
    tags_ref = tags;
}

FeaturesTracking::BackUp FeaturesTracking::back_up(Points2f& corners, Descriptors& descriptors,
                                                   std::vector<double>& times, Eigen::Vector3d& point, Tags& tags) {
    // The five fields are passed twice: once as references to write to later, once to be copied.
    return BackUp{corners, descriptors, times, point, tags, corners, descriptors, times, point, tags};
}

// Until it is triangulated, a track holds its first and newest observations; afterwards it holds
// the first, the one that completed the triangulation, and the newest. poses must contain every
// time looked up here, since poses.at throws otherwise.
void FeaturesTracking::Track::update_track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor,
                                           std::int32_t tag, double time, const TrackPoses& poses,
                                           double max_error) {
    life = std::min(life + 2, kMaxLife);
    if (triangulated) {
        // Taken before the append, so that a failed optimisation undoes both the new observation
        // and the change to point.
        BackUp saved = back_up(corners, descriptors, times, point, tags);
        keep_and_append(*this, 2, corner, descriptor, tag, time);
        // The short circuit advances the counter only while optimized is set. Counts 0, 5, 10
        // optimise again, and the four matches in between keep the new observation without a
        // check. A track that is not optimized tries at each match.
        if (optimized && optimize_count++ % 5 != 0) return;
        optimized = optimize(poses, max_error);
        if (!optimized) saved.restore();
        return;
    }
    // Keeping the first observation measures the baseline from the start of the track; a second
    // one that did not lead to a triangulation is replaced at the next match.
    keep_and_append(*this, 1, corner, descriptor, tag, time);
    const PlainCameraPose& first = poses.at(times.front());
    const PlainCameraPose& newest = poses.at(times.back());
    const Eigen::Vector3d euler = rotation_to_eulerZYX(first.pose.R.transpose() * newest.pose.R);
    const double baseline = (first.pose.t - newest.pose.t).norm();
    // Either condition is enough: a baseline of 0.03 with an angle of 0.25 passes, while exactly
    // 0.04 with an angle of 0.1 does not, as the first comparison is strict.
    if (baseline > kMinBaseline || euler.cwiseAbs().maxCoeff() >= kMinEulerAngle) {
        // The triangulation's bound is on squared errors (pixels²), max_error in pixels.
        if (triangule_and_optimise(first.to_camera_pose(), newest.to_camera_pose(), corners.front(), corners.back(),
                                   point, max_error * max_error))
            triangulated = true;
    }
}

bool FeaturesTracking::Track::optimize(const TrackPoses& poses, double threshold) {
    if (corners.size() != 3) return false;
    P3dObservations observations;
    for (std::size_t i = 0; i < 3; ++i) observations.emplace_back(poses.at(times[i]).to_camera_pose(), corners[i]);
    // point may have changed even when this returns false, which is why update_track keeps a
    // backup. The threshold is compared as it is, whereas the triangulation gets its square: a
    // max_error of 2 means 2 here and 4 there.
    return optimise_p3ds(point, observations) < threshold;
}

FeaturesTracking::FeaturesTracking(double max_error_) : max_error(max_error_) {}

void FeaturesTracking::update_tracking(const CameraPose& camera_pose, double t, const Points2f& corners,
                                       const Descriptors& descriptors, const Tags& tags, const Config& config,
                                       bool add_new) {
    check_frame_input(corners, descriptors, tags);
    if (!camera_pose.ucm || !camera_pose.ucm->model_d())
        throw std::invalid_argument("feature tracks: the camera pose has no camera model");
    std::lock_guard<std::mutex> lock(mutex);

    // Looked up and used before the new pose is stored: with a repeated t, the insertion below
    // overwrites the pose that the motion is measured against. Without a previous pose the motion
    // counts as 0.
    const auto previous = poses.find(last_time);
    const double m = previous == poses.end() ? 0.0 : image_motion(camera_pose, previous->second);
    last_time = t;
    // Must come before the updates, which fetch the pose of t with poses.at.
    poses.insert_or_assign(t, PlainCameraPose(camera_pose));

    Candidates refined, others;
    // The indices collected here stay valid until the pairs are applied, because tracks is not
    // resized in between.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& track = tracks[i];
        if (track.dead()) continue;
        if (track.optimized) {
            Eigen::Vector2d pixel;
            // An optimized track is searched for where its 3D point should appear in this frame.
            // project runs first and fills pixel, which is read only on success; otherwise
            // track.corner() serves.
            const Eigen::Vector2f position =
                project(camera_pose, track.point, pixel) ? Eigen::Vector2f(pixel.cast<float>()) : track.corner();
            refined.add(position, track.descriptor(), i);
        } else {
            others.add(track.corner(), track.descriptor(), i);
        }
    }

    std::vector<bool> corner_mask(corners.size(), true);
    // Optimized tracks are matched first, with the configured window, and so get first choice of
    // the corners; the second call continues with the same mask.
    auto pairs = match(refined, corners, descriptors, corner_mask, config.loc_matcher);
    PointsMatcherConfig window = config.loc_matcher;
    // The window follows the predicted motion: m = 0 gives 2 and m = 3.7 gives 5.
    window.window_x = window.window_y = int(std::trunc(m + 2.0));
    const auto more = match(others, corners, descriptors, corner_mask, window);
    pairs.insert(pairs.end(), more.begin(), more.end());
    for (const auto& [i, j] : pairs) tracks[i].update_track(corners[j], descriptors[j], tags[j], t, poses, max_error);

    // Ageing comes after the updates and before new tracks are added, so a new track loses no life
    // in its first frame.
    for (Track& track : tracks) track.decrease_life();
    // Up to 500 tracks, dead ones remain in the list and are merely skipped as candidates.
    if (tracks.size() > 500) remove_dead(tracks);
    if (add_new) add_unmatched(tracks, corners, descriptors, tags, corner_mask, t);

    if (poses.size() > 250) {
        std::unordered_set<double> used;
        // Dead tracks still in the list count too, since optimize_all may look up their poses. The
        // stored times are copies of the map's keys, so exact comparison of doubles works.
        for (const Track& track : tracks) used.insert(track.times.begin(), track.times.end());
        for (auto it = poses.begin(); it != poses.end();)
            it = used.count(it->first) ? std::next(it) : poses.erase(it);
    }
}

void FeaturesTracking::update_poses(const Poses& body_poses, const MultiCameras& rig, std::size_t camera) {
    if (body_poses.size() < 2) return;
    const Camera& cam = rig.camera(camera);
    std::lock_guard<std::mutex> lock(mutex);
    // Only the last two poses are taken over. The size test above also keeps this unsigned
    // subtraction from wrapping.
    for (std::size_t k = body_poses.size() - 2; k < body_poses.size(); ++k) {
        const auto it = poses.find(body_poses[k].time);
        // A time without a stored pose is passed over, not inserted. Track points keep their
        // values until they are next optimised.
        if (it != poses.end()) it->second = PlainCameraPose(camera_to_world(body_poses[k], cam));
    }
}

void FeaturesTracking::optimize_all() {
    std::lock_guard<std::mutex> lock(mutex);
    // Works with the poses as they now stand, for instance after update_poses. The result is not
    // stored, so optimized stays as update_track left it.
    for (Track& track : tracks)
        if (track.corners.size() == 3) track.optimize(poses, max_error);
}

void FeaturesTracking::inspect(const std::function<void(const std::vector<Track>&)>& f) const {
    std::lock_guard<std::mutex> lock(mutex);
    // f sees the live list under the lock: it must not call a method of this object that locks the
    // mutex, which is not recursive, nor use the reference after returning.
    f(tracks);
}

std::size_t FeaturesTracking::pose_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return poses.size();
}

void FeaturesTracking::display(const std::function<void(const Points2f&)>& f) const {
    std::lock_guard<std::mutex> lock(mutex);
    display_tracks(tracks, f);
}

FTF::Track::Track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag, double time)
    : corners{corner}, descriptors{descriptor}, tags{tag}, times{time} {}

void FTF::Track::update_track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag,
                              double time) {
    life = std::min(life + 2, kMaxLife);
    // keep equals the current length, so nothing is dropped and the history grows by one
    // observation per match.
    keep_and_append(*this, corners.size(), corner, descriptor, tag, time);
}

void FTF::update_tracking(double t, const Points2f& corners, const Descriptors& descriptors, const Tags& tags,
                          const Config& config, bool add_new) {
    check_frame_input(corners, descriptors, tags);
    std::lock_guard<std::mutex> lock(mutex);
    last_time = t;
    Candidates candidates;
    // No track is skipped, so entry i is track i, and dead tracks not yet removed are still
    // candidates.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        candidates.add(tracks[i].corners.back(), tracks[i].descriptors.back(), i);
    std::vector<bool> corner_mask(corners.size(), true);
    PointsMatcherConfig window = config.loc_matcher;
    // This tracker has no poses to predict motion from, so its window is fixed.
    window.window_x = window.window_y = 25;
    for (const auto& [i, j] : match(candidates, corners, descriptors, corner_mask, window))
        tracks[i].update_track(corners[j], descriptors[j], tags[j], t);
    // With the 2 added by a match the net gain is 1: a life of 10 becomes 11 when matched and 9
    // when not, and a track matched in every frame settles at 149.
    for (Track& track : tracks) --track.life;
    if (tracks.size() > 5000) remove_dead(tracks);
    if (add_new) add_unmatched(tracks, corners, descriptors, tags, corner_mask, t);
}

void FTF::inspect(const std::function<void(const std::vector<Track>&)>& f) const {
    std::lock_guard<std::mutex> lock(mutex);
    // f runs under the lock, with the same limits as in FeaturesTracking::inspect.
    f(tracks);
}

void FTF::display(const std::function<void(const Points2f&)>& f) const {
    std::lock_guard<std::mutex> lock(mutex);
    display_tracks(tracks, f);
}

}  // namespace w
