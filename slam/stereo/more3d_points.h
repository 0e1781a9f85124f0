// w::More3dPoints: the pool of extra stereo 3-D points of one overlapping camera pair: tracks
// created from stereo matches, tracked through the localisation's extra-point matches, aged,
// refined and compacted, exported into the local map and turned into map points at a keyframe.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/frame/more3d_points_id.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <limits>
#include <mutex>
#include <ostream>
#include <unordered_map>
#include <utility>
#include <vector>

class ResultLoc;
class LocalBase;
class Solution;
struct Config;
class EpipolarPreMatcher;

namespace w {

// (first camera, second camera) of an overlapping pair.
using CameraPair = std::pair<std::uint64_t, std::uint64_t>;

// One observation of a track. The intrinsic record is shared and immutable: every observation of
// one camera made in one update points to the same record.
struct TrackObs {
    std::shared_ptr<const UCM> ucm;
    fq::Transform_<double> pose;  // camera to world at that frame
    Eigen::Vector2f p2d = Eigen::Vector2f::Zero();
    DescriptorFACD descriptor;
    double time = 0.0;

    CameraPose camera_pose() const { return CameraPose(pose, ucm.get()); }
};

class Track {
public:
    static constexpr int kMaxLife = 50;

    // Life 2, the creation pair from the two cameras, no tracking observation yet.
    Track(int identifier, const Eigen::Vector3d& point, TrackObs first, TrackObs second);

    // Appends a tracking observation (the oldest of two is replaced); life + 1, at most 50.
    void track(TrackObs observation);
    // With two tracking observations and life above 0: one optimise_p3ds step on the creation
    // pair and the two tracking observations; life 0 when the RMS is above 1.5 pixels.
    void optimize();

    // Observation i (0 or 1): tracking observation i when there are two, else creation one i.
    const TrackObs& observation(int i) const;
    PlainCameraPose camera_pose(int i) const;
    const Eigen::Vector2f& p2i(int i) const { return observation(i).p2d; }
    const DescriptorFACD& descriptor(int i) const { return observation(i).descriptor; }
    // Time of the newest tracking observation; -1 without any.
    double last_timestamp() const;
    bool well_tracked() const { return life > 2; }

    Eigen::Vector3d point;
    int life = 2;
    int identifier = 0;
    std::array<TrackObs, 2> creation;
    std::vector<TrackObs> latest;  // at most 2, oldest first
    double creation_time = 0.0;
};

// Counters of one update, for the statistics lines.
struct MoreInfo {
    std::uint64_t total_features = 0;
    std::uint64_t candidates_first = 0;
    std::uint64_t candidates_second = 0;
    std::uint64_t stereo_matches = 0;
    std::uint64_t tracked = 0;
    std::uint64_t well_tracked = 0;
    std::uint64_t triangulated = 0;
};
std::ostream& operator<<(std::ostream& os, const MoreInfo& info);

class More3dPoints {
public:
    // The pool draws its identifiers from id_base + 1 ... id_base + 2·capacity: each new track
    // takes the next one after the last given, wrapping to the start of the block and skipping
    // identifiers still held by a track (the pool holds at most capacity of them). Pools built
    // with the bases 10,000,000 + 2·g·capacity therefore never share an identifier.
    More3dPoints(int capacity_, int id_base);

    More3dPoints(const More3dPoints&) = delete;
    More3dPoints& operator=(const More3dPoints&) = delete;

    int capacity() const { return capacity_value; }
    // The last identifier given.
    int last_identifier() const { return identifier_counter; }
    double last_update_time() const { return last_update; }
    int compaction_count() const { return compactions; }

    // One frame's update: checks (ERROR line and no change for fewer than 2 feature ranges, a
    // repeated frame time, a candidate mask whose length is not the feature count (its line once when a
    // run of such frames starts, then at most once per 10 s of frame time), or a camera of the
    // pair without a feature range within the frame's lists), stereo matching of the free
    // features of the pair (with "enable_stereo_pre_matcher"; a WARNING line otherwise), then
    // under the lock: tracking through the frame's extra-point matches, ageing, refinement,
    // compaction and new tracks from the triangulated stereo matches.
    MoreInfo update_more_3d_points(const MultiCameras& rig, const ResultLoc& frame, const Config& config,
                                   const EpipolarPreMatcher& pre_matcher, CameraPair pair);
    // Appends the tracks alive (life above 0) that lie in front of each camera of the pair and
    // that its model projects, camera a then camera b, one range each, to the local map's extra
    // points (descriptor of observation 0 for a, 1 for b; flag when well tracked). The local map's
    // rig gives the extrinsics. Takes no lock: call it on the thread that updates the pool.
    void add_more_3d_points(LocalBase& local, const ResultLoc& frame, CameraPair pair) const;
    // The same, keeping only points whose pixel lies outside every polygon (closed vertex lists).
    void add_more_3d_points_with_hull_restriction(LocalBase& local, const ResultLoc& frame, CameraPair pair,
                                                  const std::vector<Points2f>& polygons) const;
    // Under the lock: tracking (each camera only when the match result has its range), ageing,
    // refinement and compaction; no new tracks, no time check.
    void update_tracking(const MultiCameras& rig, const ResultLoc& frame, CameraPair pair);
    // Under the lock: tracking through the keyframe's frame with the map's rig, ageing, refinement
    // and compaction, then every track with life above 1 whose two tracking observations were made
    // at the time of the map's newest keyframe becomes (or joins) a map point linked to the map
    // 2-D points that keypoints gives for its features in cameras a and b. A feature or keypoint
    // missing from either table logs "exception while searching more features in map" and ends
    // the conversion; those made stay.
    void update_tracking_and_add_stereo(Solution& map, const std::map<int, int>& keypoints, const ResultLoc& frame,
                                        const Config& config, CameraPair pair);

    // Creates a track; a full pool reuses the first slot from index 1 on with life 0, else the
    // weakest (earliest on ties, index 0 included). Capacity 0: "Cannot add a 3D points" and no
    // change. Returns the new identifier, or −1. A camera pose without a model throws
    // std::invalid_argument.
    int add(const Eigen::Vector3d& point, const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& p1,
            const Eigen::Vector2f& p2, const DescriptorFACD& d1, const DescriptorFACD& d2, double time);
    void optimize();
    // Drops the tracks with life 0 or less, keeping the order of the others.
    void compress();
    void decrease_life();
    // Removes every track and clears the identifier table, under the lock; the identifier counter
    // keeps its value.
    void reset_more_3d_points();

    // In the table and its index inside the pool (a DEBUG line when the index is not).
    bool is_valid_id(int id) const;
    // ERROR line and std::runtime_error "More3dPointsId: Indice not in the table" when absent.
    int id_to_indice(int id) const;
    Track& operator[](More3dPointsId id) { return tracks[std::size_t(id_to_indice(id.to_int()))]; }
    const Track& operator[](More3dPointsId id) const { return tracks[std::size_t(id_to_indice(id.to_int()))]; }
    Track& operator[](std::size_t index) { return tracks[index]; }
    const Track& operator[](std::size_t index) const { return tracks[index]; }
    // The slot add would reuse when full; −1 for an empty pool.
    int older_id() const;
    std::map<int, Eigen::Vector3d> p3ds() const;
    std::size_t size() const { return tracks.size(); }
    bool empty() const { return tracks.empty(); }
    void lock() { pool_lock.lock(); }
    void unlock() { pool_lock.unlock(); }

private:
    // Tracking of camera a then camera b from the frame's extra-point matches; a camera is skipped
    // when its index is not below `ranges_needed`. Returns per camera identifier → feature index.
    std::array<std::unordered_map<int, int>, 2> track_matches(const std::vector<CameraPose>& poses,
                                                              const ResultLoc& frame, CameraPair pair,
                                                              const std::array<std::shared_ptr<const UCM>, 2>& models,
                                                              bool each_camera_on_its_own);
    void age_and_refine();
    int add_track(const Eigen::Vector3d& point, TrackObs first, TrackObs second);
    int next_identifier();
    template <typename Keep>
    void export_points(LocalBase& local, const ResultLoc& frame, CameraPair pair, Keep&& keep) const;

    int capacity_value;
    std::vector<Track> tracks;
    int identifier_counter;
    int id_base;
    std::unordered_map<int, int> identifier_table;
    int compactions = 0;
    std::mutex pool_lock;
    // Seconds; -1 until a frame updates the pool.
    double last_update = -1.0;
    // The candidate count mismatch is logged when it starts and then at most every 10 s of frame
    // time (frame seconds of the last line; NaN outside a run of mismatched frames).
    double count_mismatch_line_time = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t count_mismatch_unlogged = 0;
};

// Display helpers (each holds the pool's lock while it runs).
void display_more_3d_bad_points(More3dPoints& pool, const std::function<void(const Eigen::Vector3d&)>& fn);
void display_more_3d_points(More3dPoints& pool, const std::function<void(const Eigen::Vector3d&)>& fn);
void display_more_3d_points(
    More3dPoints& pool,
    const std::function<void(const Eigen::Vector3d&, const Eigen::Vector2f&, const PlainCameraPose&)>& fn);
void display_more_3d_points(
    More3dPoints& pool, const std::vector<More3dPointsId>& ids,
    const std::function<void(const Eigen::Vector3d&, int, const DescriptorFACD&, const DescriptorFACD&)>& fn);

}  // namespace w
