/*
 * Turns the detections stored in each tag into corner residuals for the solver. The functors all
 * end in Tag::compute_residual and differ in which poses arrive as solver arguments and which are
 * read through a stored pointer. The builder first ties a tag to the free keyframes that saw it,
 * and only a tag tied this way is then anchored by keyframes whose poses are held.
 */
#include "slam/optimization/tag_factors.h"

#include "slam/map/solution.h"

#include <cstddef>
#include <functional>

bool MinimiseTagKF::operator()(const fq::Transform_<double>& tag_pose, const fq::Transform_<double>& keyframe_pose,
                               Eigen::Vector2d& r) const {
    return tag->compute_residual(tag_pose, *camera, keyframe_pose, static_cast<std::size_t>(corner), observed, r);
}

bool MinimiseTagKFInv::operator()(const fq::Transform_<double>& keyframe_pose, const fq::Transform_<double>& tag_pose,
                                  Eigen::Vector2d& r) const {
    // Puts the arguments back in tag, keyframe order. Both parameters have the same type, so the
    // compiler would not notice a swap, and without the base qualification this call would recurse
    // into itself.
    return MinimiseTagKF::operator()(tag_pose, keyframe_pose, r);
}

bool MinimiseTag::operator()(const fq::Transform_<double>& tag_pose, Eigen::Vector2d& r) const {
    return MinimiseTagKF::operator()(tag_pose, *keyframe_pose, r);
}

bool MinimiseNoTagKF::operator()(const fq::Transform_<double>& keyframe_pose, Eigen::Vector2d& r) const {
    return tag->compute_residual(*tag_pose, *camera, keyframe_pose, static_cast<std::size_t>(corner), observed, r);
}

namespace {

// The keyframe's detection of the tag when it is a pose of the map and holds one corner list per
// rig camera, else null.
const PatternDetection* usable_entry(const Tag& tag, const Solution& map, std::int32_t keyframe) {
    // With 10 poses the ids 0 to 9 pass. The builder relies on this test when it indexes map.poses
    // unchecked.
    if (keyframe < 0 || static_cast<std::size_t>(keyframe) >= map.poses.size()) return nullptr;
    const auto it = tag.detections.find(keyframe);
    // The size test lets the builder index corners[c] for every rig camera without a bounds check.
    if (it == tag.detections.end() || it->second.corners.size() != map.ncam()) return nullptr;
    return &it->second;
}

// Keyframes of the map outside the free set that saw the tag: those of the neighbourhood, or when
// they are fewer than 5 any others in the table's order until the set passes 20.
std::set<int> fixed_keyframes(const Tag& tag, const Solution& map, const std::set<int>& free_keyframes,
                              const std::set<int>& neighbourhood) {
    // Free keyframes are left out because their corners already have two-pose factors; taking them
    // again would count the same observation twice.
    const auto candidate = [&](std::int32_t k) {
        return k >= 0 && static_cast<std::size_t>(k) < map.poses.size() && !free_keyframes.count(k);
    };
    std::set<int> out;
    for (const auto& [keyframe, detection] : tag.detections)
        if (candidate(keyframe) && neighbourhood.count(keyframe)) out.insert(keyframe);
    // The first pass has no upper limit: 30 neighbours give 30 keyframes, and 5 are enough to skip
    // the second pass.
    if (out.size() >= 5) return out;
    // This pass meets the neighbours again, and the set absorbs them. Starting from 4, it adds up
    // to 17 others and stops at 21.
    for (const auto& [keyframe, detection] : tag.detections) {
        if (!candidate(keyframe)) continue;
        out.insert(keyframe);
        if (out.size() > 20) break;
    }
    return out;
}

}  // namespace

void update_fc_tag(TagFactors& list, Solution& map, std::map<std::string, std::vector<Tag>>& tags,
                   const std::set<int>& free_keyframes, const std::set<int>& neighbourhood, const Config&) {
    const std::size_t ncam = map.ncam();
    for (auto& [family, members] : tags) {
        for (Tag& tag : members) {
            if (tag.detections.empty()) continue;
            // Every factor of this tag shares this one block, so all its corners move a single
            // pose.
            fq::Transform_<double>* tag_pose = &tag.square.pose;
            bool takes_part = false;
            for (const int k : free_keyframes) {
                const PatternDetection* entry = usable_entry(tag, map, k);
                if (!entry) continue;
                // Set before the corners are read, so a usable detection whose corner lists are
                // empty also counts as taking part.
                takes_part = true;
                fq::Transform_<double>* keyframe_pose = &map.poses[static_cast<std::size_t>(k)];
                for (std::size_t c = 0; c < ncam; ++c) {
                    const Camera& camera = map.cameras.cameras[c];
                    const PatternDetection::Corners& corners = entry->corners[c];
                    for (std::size_t j = 0; j < corners.size(); ++j) {
                        const int corner = static_cast<int>(j);
                        // The solver wants the block of the lower address first.
                        if (std::less<const fq::Transform_<double>*>()(tag_pose, keyframe_pose))
                            list.add(MinimiseTagKF(tag, corner, corners[j], camera), tag_pose, keyframe_pose);
                        else
                            list.add(MinimiseTagKFInv(tag, corner, corners[j], camera), keyframe_pose, tag_pose);
                    }
                }
            }
            // Without a free keyframe the tag could influence no keyframe pose, so it stays out of
            // the problem and its pose is not changed.
            if (!takes_part) continue;
            for (const int k : fixed_keyframes(tag, map, free_keyframes, neighbourhood)) {
                const PatternDetection* entry = usable_entry(tag, map, k);
                // Tested again because fixed_keyframes checks the pose index but not the camera
                // count, so a chosen keyframe can still yield no factor.
                if (!entry) continue;
                const fq::Transform_<double>& keyframe_pose = map.poses[static_cast<std::size_t>(k)];
                for (std::size_t c = 0; c < ncam; ++c) {
                    const Camera& camera = map.cameras.cameras[c];
                    const PatternDetection::Corners& corners = entry->corners[c];
                    for (std::size_t j = 0; j < corners.size(); ++j)
                        list.add(MinimiseTag(tag, static_cast<int>(j), corners[j], camera, keyframe_pose), tag_pose);
                }
            }
        }
    }
}
