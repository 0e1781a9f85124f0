// Depth keyframes from fisheye keyframes: whether a frame adds, replaces or is dropped, the check of
// a multiview input against the rig's unwarpers, and the covisibility graph of the depth keyframes.
#pragma once

#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/image_unwarpper.h"
#include "slam/surface/keyframe.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sr {

struct MultiviewDecision {
    enum class Kind { Add, Replace, Drop };
    Kind kind = Kind::Drop;
    // The keyframe a replacement takes the place (and the id) of; −1 otherwise.
    std::int32_t replaced = -1;
    // Metres to the nearest keyframe within the angle limit, and radians to the keyframe within
    // the distance limit whose optical axis is closest (the largest double and π when none).
    double nearestDistance = std::numeric_limits<double>::max();
    double smallestAngle = 3.14159265358979323846;
};

// The frame at body rotation R and position p against the keyframes' body poses, limits in metres
// and degrees. queueIdle is asked only once the two large-motion rules have not decided: only a
// frame that finds the worker idle may replace a keyframe or add one for a small motion.
MultiviewDecision decideMultiviewKeyframe(const std::map<std::int32_t, std::shared_ptr<Keyframe>>& keyframes,
                                          const Eigen::Matrix3d& R, const Eigen::Vector3d& p, double keyframeDistance,
                                          double keyframeAngleDeg, const std::function<bool()>& queueIdle);

// Empty when the result fits the rig: one one-byte frame per unwarper, each of its unwarper's size
// with pixels, and the first inlier range inside the id list; otherwise what is wrong.
std::string multiviewInputProblem(const ResultLoc& result, const std::vector<ImageUnwarpper>& unwarpers);

// The ids of the first inlier range of the result (none without a range); the range is checked
// by multiviewInputProblem.
std::vector<std::uint32_t> multiviewPointIds(const ResultLoc& result);

// Appends the ids to keyframe `id`'s pointIds and records, for every keyframe K of the map holding
// one of them (the new one included), the id in graph[K][K], graph[K][id], graph[id][K] and
// graph[id][id]. The graph grows to `size` entries and never shrinks.
void addMultiviewCovisibility(PoseGraph& graph, std::size_t size,
                              const std::map<std::int32_t, std::shared_ptr<Keyframe>>& keyframes, std::int32_t id,
                              Keyframe& keyframe, const std::vector<std::uint32_t>& ids);

}  // namespace sr
