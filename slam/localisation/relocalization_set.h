// fq::Localization: the relocalisation match set of one frame or keyframe set: per-camera 2-D
// observations, 3-D map points, the 2-D/3-D matches between them and one body pose.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/transform.h"
#include "slam/localisation/camera_obs.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fq {

// Every failure is an exception and leaves the set as it was. A set is used by one thread at a
// time; copies are deep and independent.
class Localization {
public:
    struct P2dId {
        std::uint16_t cam_id = 0;
        std::uint32_t p2d_id = 0;
        friend bool operator==(const P2dId&, const P2dId&) = default;
    };
    // p2d_id − cam_id in wrapping 32-bit arithmetic.
    struct HashP2dId {
        std::size_t operator()(const P2dId& k) const {
            return static_cast<std::size_t>(static_cast<std::uint32_t>(k.p2d_id - static_cast<std::uint32_t>(k.cam_id)));
        }
    };
    struct EqualP2dId {
        bool operator()(const P2dId& a, const P2dId& b) const { return a.cam_id == b.cam_id && a.p2d_id == b.p2d_id; }
    };

    struct Point3D {
        std::uint64_t id = 0;
        Eigen::Vector3d p3d = Eigen::Vector3d::Zero();  // world
    };

    // Copies taken when the match was recorded: a later change of the 3-D point does not reach it.
    struct MatchPoint {
        Eigen::Vector3d p3d = Eigen::Vector3d::Zero();
        Eigen::Vector2d p2d = Eigen::Vector2d::Zero();
        std::uint32_t p2d_id = 0;
        std::uint64_t p3d_id = 0;
    };
    using MatchPoints = std::vector<MatchPoint>;
    using ObsMap = std::unordered_map<std::uint16_t, CameraObs>;

    // Empty rig (room for 4 cameras), identity pose.
    Localization();
    // An empty observation set and an empty match list for every rig camera.
    explicit Localization(const MultiCameras& rig);
    // Copies the observation set of every rig camera; a rig camera absent from observations
    // throws std::out_of_range "Unknown camera with id [i]." and nothing is built.
    Localization(const MultiCameras& rig, const ObsMap& observations);
    // Then add_p3d(p3ds[k], ids[k]) in order; ids shorter than p3ds: std::invalid_argument.
    Localization(const MultiCameras& rig, const ObsMap& observations, const std::vector<Eigen::Vector3d>& p3ds,
                 const std::vector<std::uint64_t>& ids);

    const MultiCameras& cameras() const { return rig_; }
    // Body (IMU) to world.
    Transform_<double>& pose() { return pose_; }
    const Transform_<double>& pose() const { return pose_; }

    // Observations. A camera without a set gets one (no match list is created for it).
    void add(const P2dId& key, const Eigen::Vector2d& p2d);
    void add(const P2dId& key, const Eigen::Vector2d& p2d, const w::DescriptorFACD& descriptor);
    // std::out_of_range "Unknown camera with id [cam]." for a camera without a set.
    const CameraObs& cam_obs(std::uint16_t cam) const;
    CameraObs& cam_obs_(std::uint16_t cam);
    std::size_t p2ds_nb() const;
    // sort_by_p2d_y on the set of every rig camera in order (a rig camera without one throws).
    void sort_obs_by_p2d_y();

    // 3-D points: a known id has its position overwritten, a new one is appended.
    void add_p3d(const Eigen::Vector3d& p3d, std::uint64_t id) { add_p3d_(p3d, id); }
    // std::out_of_range "Unknown 3D point with id [id]." for an unknown id.
    const Point3D& p3d(std::uint64_t id) const;
    const std::vector<Point3D>& p3ds() const { return p3ds_; }

    // Matches. An observation has at most one: recording the same match again changes nothing,
    // another 3-D point throws std::runtime_error "Add a duplicated match but with a different 3D
    // point.". A camera without a match list throws "Add a match a unknwon camera id [cam].", an
    // unknown observation "Map has no 2D point with id [id]." (or "Unknown camera with id [cam]."
    // when its camera has no set), an unknown 3-D point id "Unknown 3D point with id [id]."; all
    // std::out_of_range. Every lookup precedes the first write.
    void add_match(std::uint64_t p3d_id, const P2dId& key);
    // add_match for each pair in order; a throw undoes the pairs of this call recorded before it.
    void add_matches(const std::vector<std::pair<P2dId, std::uint64_t>>& matches);
    // The observation, then the 3-D point, then their match.
    void add(const P2dId& key, const Eigen::Vector3d& p3d, std::uint64_t p3d_id, const Eigen::Vector2d& p2d);
    void add(const P2dId& key, const Eigen::Vector3d& p3d, std::uint64_t p3d_id, const Eigen::Vector2d& p2d,
             const w::DescriptorFACD& descriptor);
    // The 3-D point, then its match to an existing observation.
    void add(const Point3D& point, const P2dId& key);
    void add(const Eigen::Vector3d& p3d, std::uint64_t p3d_id, const P2dId& key);

    bool has_p3d(const P2dId& key) const;
    // Also copies the matched point out; false leaves point untouched.
    bool has_p3d(const P2dId& key, Point3D& point) const;
    // std::out_of_range "No 3D point matched to 2D point with id [id] at camera [cam]." without a
    // match.
    const Point3D& p3d(const P2dId& key) const;
    const Point3D& p3d(std::uint16_t cam, std::uint32_t p2d_id) const { return p3d(P2dId{cam, p2d_id}); }
    std::uint64_t p3dId(const P2dId& key) const { return p3d(key).id; }
    std::uint64_t p3dId(std::uint16_t cam, std::uint32_t p2d_id) const { return p3d(P2dId{cam, p2d_id}).id; }
    // std::out_of_range "Unknown camera with id [cam]." for a camera without a match list.
    const MatchPoints& matched_points(std::uint16_t cam) const;
    std::size_t matches_nb() const { return match_index_.size(); }

    // Clears the match index and empties every match list (the lists stay).
    void remove_all_matches();
    // remove_all_matches and drops every 3-D point.
    void remove_p3ds();

private:
    using MatchIndex = std::unordered_map<P2dId, std::size_t, HashP2dId, EqualP2dId>;

    // What recording a match needs, found before anything is written; list is null when the same
    // match exists already.
    struct PendingMatch {
        MatchPoints* list = nullptr;
        Eigen::Vector2d p2d = Eigen::Vector2d::Zero();
    };
    // Step 1 (duplicate test) and the match-list test; the observation is looked up only when
    // with_observation is set (it may not exist yet).
    PendingMatch prepare_match_(std::uint64_t p3d_id, const P2dId& key, bool with_observation);
    // Position of the point with this id after storing it.
    std::size_t add_p3d_(const Eigen::Vector3d& p3d, std::uint64_t id);
    std::size_t p3d_index_(std::uint64_t id) const;
    void add_match_(std::uint64_t p3d_id, std::size_t p3d_index, const P2dId& key);
    void commit_match_(const PendingMatch& pending, std::uint64_t p3d_id, std::size_t p3d_index, const P2dId& key);

    MultiCameras rig_;
    Transform_<double> pose_;
    ObsMap observations_;
    std::vector<Point3D> p3ds_;
    std::unordered_map<std::uint16_t, MatchPoints> matches_;
    MatchIndex match_index_;
    std::unordered_map<std::uint64_t, std::size_t> p3d_index_map_;
};

}  // namespace fq
