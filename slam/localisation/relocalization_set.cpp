/*
 * Keeps a frame's observations, map points and matches consistent with each other. Points sit in a
 * vector, with one map from point id to position and another from observation to the position of
 * its matched point; since points are only appended or all dropped together, those positions stay
 * valid. Each match is also copied into a list for its camera, which scoring code can walk without
 * lookups. Recording a match is split in two: a step that does the checks and may throw, then one
 * that writes the list and the index together.
 */
#include "slam/localisation/relocalization_set.h"

#include <stdexcept>
#include <string>

namespace fq {

namespace {

// The text brings the opening bracket: "Unknown camera with id [" with 3 gives "Unknown camera
// with id [3].".
std::string bracketed(const char* text, std::uint64_t id) { return text + std::to_string(id) + "]."; }

[[noreturn]] void unknown_camera(std::uint64_t cam) {
    throw std::out_of_range(bracketed("Unknown camera with id [", cam));
}

}  // namespace

Localization::Localization() { rig_.cameras.reserve(4); }

Localization::Localization(const MultiCameras& rig) : rig_(rig) {
    for (std::size_t i = 0; i < rig_.size(); ++i) {
        const auto cam = static_cast<std::uint16_t>(i);
        observations_.emplace(cam, CameraObs(cam));
        matches_.emplace(cam, MatchPoints{});
    }
}

Localization::Localization(const MultiCameras& rig, const ObsMap& observations) {
    for (std::size_t i = 0; i < rig.size(); ++i)
        if (!observations.count(static_cast<std::uint16_t>(i))) unknown_camera(i);
    rig_ = rig;
    for (std::size_t i = 0; i < rig_.size(); ++i) {
        const auto cam = static_cast<std::uint16_t>(i);
        observations_.emplace(cam, observations.at(cam));
        matches_.emplace(cam, MatchPoints{});
    }
}

Localization::Localization(const MultiCameras& rig, const ObsMap& observations,
                           const std::vector<Eigen::Vector3d>& p3ds, const std::vector<std::uint64_t>& ids)
    : Localization(rig, observations) {
    // Surplus ids are ignored. A repeated id is no error: ids {5, 5} leave one point, at the
    // second position given.
    if (ids.size() < p3ds.size())
        throw std::invalid_argument("Localization: " + std::to_string(ids.size()) + " ids for " +
                                    std::to_string(p3ds.size()) + " 3D points");
    for (std::size_t k = 0; k < p3ds.size(); ++k) add_p3d_(p3ds[k], ids[k]);
}

void Localization::add(const P2dId& key, const Eigen::Vector2d& p2d) { add(key, p2d, w::DescriptorFACD{}); }

void Localization::add(const P2dId& key, const Eigen::Vector2d& p2d, const w::DescriptorFACD& descriptor) {
    const auto it = observations_.find(key.cam_id);
    if (it != observations_.end()) {
        it->second.add_p2d(key.p2d_id, p2d, descriptor);
        return;
    }
    // Filled before it is stored, so that a throw from add_p2d does not leave an empty set behind
    // for a new camera.
    CameraObs obs(key.cam_id);
    obs.add_p2d(key.p2d_id, p2d, descriptor);
    observations_.emplace(key.cam_id, std::move(obs));
}

const CameraObs& Localization::cam_obs(std::uint16_t cam) const {
    const auto it = observations_.find(cam);
    if (it == observations_.end()) unknown_camera(cam);
    return it->second;
}

CameraObs& Localization::cam_obs_(std::uint16_t cam) {
    const auto it = observations_.find(cam);
    if (it == observations_.end()) unknown_camera(cam);
    return it->second;
}

// Sums every stored set, including those of cameras outside the rig and observations that have no
// match.
std::size_t Localization::p2ds_nb() const {
    std::size_t n = 0;
    for (const auto& [cam, obs] : observations_) n += obs.size();
    return n;
}

void Localization::sort_obs_by_p2d_y() {
    // Called only for its throw: a missing camera is found before the first set is reordered.
    for (std::size_t i = 0; i < rig_.size(); ++i) cam_obs(static_cast<std::uint16_t>(i));  // all present first
    for (std::size_t i = 0; i < rig_.size(); ++i) cam_obs_(static_cast<std::uint16_t>(i)).sort_by_p2d_y();
}

std::size_t Localization::add_p3d_(const Eigen::Vector3d& p3d, std::uint64_t id) {
    // The current size is the position the point will get if the id is new. Adding ids 7, 9, 7 to
    // an empty set returns 0, 1, 0, the third call only moving point 7.
    const auto [it, inserted] = p3d_index_map_.try_emplace(id, p3ds_.size());
    if (inserted)
        p3ds_.push_back(Point3D{id, p3d});
    else
        p3ds_[it->second].p3d = p3d;
    return it->second;
}

std::size_t Localization::p3d_index_(std::uint64_t id) const {
    const auto it = p3d_index_map_.find(id);
    if (it == p3d_index_map_.end()) throw std::out_of_range(bracketed("Unknown 3D point with id [", id));
    return it->second;
}

const Localization::Point3D& Localization::p3d(std::uint64_t id) const { return p3ds_[p3d_index_(id)]; }

Localization::PendingMatch Localization::prepare_match_(std::uint64_t p3d_id, const P2dId& key,
                                                        bool with_observation) {
    const auto known = match_index_.find(key);
    if (known != match_index_.end()) {
        // Compares ids rather than positions and returns a null list, which commit_match_ takes as
        // nothing to do.
        if (p3ds_[known->second].id == p3d_id) return {};
        throw std::runtime_error("Add a duplicated match but with a different 3D point.");
    }
    const auto list = matches_.find(key.cam_id);
    if (list == matches_.end()) throw std::out_of_range(bracketed("Add a match a unknwon camera id [", key.cam_id));
    PendingMatch pending;
    // Points into matches_. Rehashing an unordered_map does not move its elements, so the pointer
    // holds until the commit as long as the entry is not erased.
    pending.list = &list->second;
    if (with_observation) pending.p2d = cam_obs(key.cam_id).p2d(key.p2d_id);
    return pending;
}

void Localization::commit_match_(const PendingMatch& pending, std::uint64_t p3d_id, std::size_t p3d_index,
                                 const P2dId& key) {
    if (!pending.list) return;
    pending.list->push_back(MatchPoint{p3ds_[p3d_index].p3d, pending.p2d, key.p2d_id, p3d_id});
    // The list entry is already in place; if the index insertion throws, it is taken back so that
    // lists and index keep describing the same matches.
    try {
        match_index_.emplace(key, p3d_index);
    } catch (...) {
        pending.list->pop_back();
        throw;
    }
}

void Localization::add_match_(std::uint64_t p3d_id, std::size_t p3d_index, const P2dId& key) {
    commit_match_(prepare_match_(p3d_id, key, true), p3d_id, p3d_index, key);
}

void Localization::add_match(std::uint64_t p3d_id, const P2dId& key) {
    const auto known = match_index_.find(key);
    if (known != match_index_.end() && p3ds_[known->second].id == p3d_id) return;
    // The 0 is a placeholder that is never used: an observation known with another point makes
    // prepare_match_ throw. For a new observation the point lookup comes first, so an unknown
    // point id is reported ahead of a missing match list.
    const std::size_t index = known == match_index_.end() ? p3d_index_(p3d_id) : 0;
    const PendingMatch pending = prepare_match_(p3d_id, key, true);
    commit_match_(pending, p3d_id, index, key);
}

void Localization::add_matches(const std::vector<std::pair<P2dId, std::uint64_t>>& matches) {
    std::vector<P2dId> recorded;
    // Reserved up front so that noting a key cannot fail on allocation after its match has been
    // written, which would leave that match out of the undo.
    recorded.reserve(matches.size());
    try {
        for (const auto& [key, p3d_id] : matches) {
            // A growing index tells a new match from a repeated one. If pair A is new, B was there
            // before the call and C throws, only A is undone and B survives.
            const std::size_t before = match_index_.size();
            add_match(p3d_id, key);
            if (match_index_.size() != before) recorded.push_back(key);
        }
    } catch (...) {
        // Undo in reverse order: each recorded match is the last of its camera's list.
        for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
            match_index_.erase(*it);
            matches_.at(it->cam_id).pop_back();
        }
        throw;
    }
}

void Localization::add(const P2dId& key, const Eigen::Vector3d& p3d, std::uint64_t p3d_id,
                       const Eigen::Vector2d& p2d) {
    add(key, p3d, p3d_id, p2d, w::DescriptorFACD{});
}

void Localization::add(const P2dId& key, const Eigen::Vector3d& p3d, std::uint64_t p3d_id,
                       const Eigen::Vector2d& p2d, const w::DescriptorFACD& descriptor) {
    // The observation may not exist yet, so it is not looked up; the pixel comes from the argument
    // instead. Conflicts still surface here, before the observation or the point is stored.
    PendingMatch pending = prepare_match_(p3d_id, key, false);
    pending.p2d = p2d;
    add(key, p2d, descriptor);
    commit_match_(pending, p3d_id, add_p3d_(p3d, p3d_id), key);
}

void Localization::add(const Point3D& point, const P2dId& key) { add(point.p3d, point.id, key); }

void Localization::add(const Eigen::Vector3d& p3d, std::uint64_t p3d_id, const P2dId& key) {
    const PendingMatch pending = prepare_match_(p3d_id, key, true);
    // The point is stored while the arguments are evaluated, so commit_match_ can already read it
    // by position. It is stored even when the match exists: the point then moves, but the copy in
    // the match list keeps its old position.
    commit_match_(pending, p3d_id, add_p3d_(p3d, p3d_id), key);
}

bool Localization::has_p3d(const P2dId& key) const { return match_index_.count(key) != 0; }

bool Localization::has_p3d(const P2dId& key, Point3D& point) const {
    const auto it = match_index_.find(key);
    if (it == match_index_.end()) return false;
    // Reads the point store, so the position is the current one and may differ from the copy in
    // the camera's match list.
    point = p3ds_[it->second];
    return true;
}

const Localization::Point3D& Localization::p3d(const P2dId& key) const {
    const auto it = match_index_.find(key);
    if (it == match_index_.end())
        throw std::out_of_range("No 3D point matched to 2D point with id [" + std::to_string(key.p2d_id) +
                                "] at camera [" + std::to_string(key.cam_id) + "].");
    return p3ds_[it->second];
}

const Localization::MatchPoints& Localization::matched_points(std::uint16_t cam) const {
    const auto it = matches_.find(cam);
    if (it == matches_.end()) unknown_camera(cam);
    return it->second;
}

void Localization::remove_all_matches() {
    match_index_.clear();
    // The emptied lists must stay in the map, because prepare_match_ rejects a camera that has
    // none.
    for (auto& [cam, list] : matches_) list.clear();
}

void Localization::remove_p3ds() {
    // Matches go first because their index holds positions in p3ds_, which would dangle once the
    // points are gone. Observations, rig and pose are kept.
    remove_all_matches();
    p3d_index_map_.clear();
    p3ds_.clear();
}

}  // namespace fq
