// Frame-to-frame feature tracks of one camera: w::FeaturesTracking (camera poses known: predicted
// search, triangulation and refinement of each track's point) and w::FTF (pose-free, fixed
// window), with w::display_features_tracking to hand out each track's corners.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/legacy_ucm.h"
#include "slam/config/config.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace w {

// Per-corner values carried along the tracks without being read (their meaning is the caller's).
using Tags = std::vector<std::int32_t>;
// Camera poses by frame time (exact keys). Nodes are stable: a stored pose's address does not
// change while the entry lives.
using TrackPoses = std::unordered_map<double, PlainCameraPose>;

class FeaturesTracking {
public:
    // One tracked corner. The four observation lists always have equal lengths.
    struct Track {
        Points2f corners;
        Descriptors descriptors;
        Tags tags;
        std::vector<double> times;  // seconds
        // 1 at birth; a match adds 2 (up to 150), each processed frame takes 1; dead at <= 0.
        std::int32_t life = 1;
        Eigen::Vector3d point = Eigen::Vector3d::Zero();  // world, used once triangulated
        bool triangulated = false;
        bool optimized = false;            // the last refinement of point succeeded
        std::int32_t optimize_count = 0;   // updates made while optimized was set

        Track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag, double time);
        Track(Track&&) = default;
        Track& operator=(Track&&) = default;
        Track(const Track&) = delete;
        Track& operator=(const Track&) = delete;

        const Eigen::Vector2f& corner() const { return corners.back(); }
        const DescriptorFACD& descriptor() const { return descriptors.back(); }
        double timestamp() const { return times.back(); }
        bool dead() const { return life <= 0; }
        void decrease_life() { --life; }
        bool is_optimized() const { return optimized && life > 0; }
        void kill() {
            life = 0;
            triangulated = false;
            optimized = false;
        }

        // Adds a match. Untriangulated: keeps the first observation and the new one, and
        // triangulates when the camera moved by more than 0.04 or turned by 0.2 rad (an Euler
        // angle) between them. Triangulated: keeps the first two and the new one and refines the
        // point (only every fifth update while refinements succeed); a failed refinement drops
        // the new observation and restores the point. A time missing from poses throws
        // std::out_of_range.
        void update_track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag,
                          double time, const TrackPoses& poses, double max_error);
        // Refines point over exactly three observations; true when the root-mean-square
        // reprojection error (pixels) is strictly below threshold. False, nothing changed, with
        // any other number of observations.
        bool optimize(const TrackPoses& poses, double threshold);
    };

    // A snapshot of one track's observations and point, written back by restore.
    struct BackUp {
        Points2f corners;
        Descriptors descriptors;
        std::vector<double> times;
        Eigen::Vector3d point;
        Tags tags;

        Points2f& corners_ref;
        Descriptors& descriptors_ref;
        std::vector<double>& times_ref;
        Eigen::Vector3d& point_ref;
        Tags& tags_ref;

        void restore();
    };
    static BackUp back_up(Points2f& corners, Descriptors& descriptors, std::vector<double>& times,
                          Eigen::Vector3d& point, Tags& tags);

    // max_error: the reprojection error (pixels) below which a triangulation or refinement is
    // accepted.
    explicit FeaturesTracking(double max_error);

    // One frame of the camera at camera_pose (which must have a camera model) and time t:
    // corners (sorted by ascending y), their descriptors and tags, one each. Tracks with a
    // refined point are searched around its projection with the Config's "loc_matcher"; the
    // others around their last corner, in a window of the image motion the pose change
    // predicts plus 2 pixels. With add_new, every unmatched corner starts a track. Lists of
    // unequal length, unsorted corners or a pose without camera model throw
    // std::invalid_argument with the tracker unchanged.
    void update_tracking(const CameraPose& camera_pose, double t, const Points2f& corners,
                         const Descriptors& descriptors, const Tags& tags, const Config& config, bool add_new);

    // Replaces the stored camera poses of the last two body poses (those whose time is stored)
    // by camera `camera` of the rig at those poses. Nothing with fewer than two poses; a camera
    // index past the rig throws std::out_of_range.
    void update_poses(const Poses& body_poses, const MultiCameras& rig, std::size_t camera);

    // Refines the point of every track with exactly three observations, ignoring the result.
    void optimize_all();

    // Calls f with the tracks, under the tracker's mutex (f must not call back into the tracker).
    void inspect(const std::function<void(const std::vector<Track>&)>& f) const;
    // The number of stored camera poses.
    std::size_t pose_count() const;

    // Calls f once per track, in order, with a copy of its corners, under the mutex.
    void display(const std::function<void(const Points2f&)>& f) const;

private:
    std::vector<Track> tracks;
    mutable std::mutex mutex;
    TrackPoses poses;
    double last_time = 0.0;
    double max_error;
};

class FTF {
public:
    struct Track {
        Points2f corners;
        Descriptors descriptors;
        Tags tags;
        std::vector<double> times;
        std::int32_t life = 10;
        Eigen::Vector3d point = Eigen::Vector3d::Zero();  // not used
        bool triangulated = false;                         // not used
        bool optimized = false;                            // not used
        std::int32_t optimize_count = 0;                   // not used

        Track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag, double time);
        Track(Track&&) = default;
        Track& operator=(Track&&) = default;
        Track(const Track&) = delete;
        Track& operator=(const Track&) = delete;

        bool dead() const { return life <= 0; }
        // Adds 2 of life (up to 150) and appends the observation.
        void update_track(const Eigen::Vector2f& corner, const DescriptorFACD& descriptor, std::int32_t tag,
                          double time);
    };

    FTF() = default;

    // Matches the last corner of every track (dead ones included: they can revive) within 25
    // pixels with the Config's "loc_matcher" settings. Input rules as FeaturesTracking.
    void update_tracking(double t, const Points2f& corners, const Descriptors& descriptors, const Tags& tags,
                         const Config& config, bool add_new);

    void inspect(const std::function<void(const std::vector<Track>&)>& f) const;
    void display(const std::function<void(const Points2f&)>& f) const;

private:
    std::vector<Track> tracks;
    mutable std::mutex mutex;
    double last_time = 0.0;
};

// Under the tracker's mutex, calls callback once per track, in track order, with a copy of the
// track's corners.
template <typename Tracker>
void display_features_tracking(const Tracker& tracker, const std::function<void(const Points2f&)>& callback) {
    tracker.display(callback);
}

}  // namespace w
