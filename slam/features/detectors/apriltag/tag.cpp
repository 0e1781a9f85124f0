/*
 * Builds tags from an id and a side length, and measures how far a projected corner lands from its
 * observed pixel. The corner geometry is derived again from the side when a tag is copied, while
 * the pose is held apart from it, so a caller can try another pose without changing the tag.
 */
#include "slam/features/detectors/apriltag/tag.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"

namespace fq {

// The origin is corner 2, not the centre: with side 0.2 the centre lies at (0.1, 0.1, 0). Detected
// corner k is compared with corners[k], so both orders must agree.
SquareTag::SquareTag(std::int32_t id_, double side, const Transform_<double>& pose_)
    : id(id_),
      corners{Eigen::Vector3d(side, side, 0), Eigen::Vector3d(side, 0, 0), Eigen::Vector3d(0, 0, 0),
              Eigen::Vector3d(0, side, 0)},
      pose(pose_) {}

}  // namespace fq

PatternDetection::PatternDetection(const std::vector<fq::TagDetector::TagDetection>& detections) {
    corners.reserve(detections.size());
    for (const fq::TagDetector::TagDetection& d : detections) corners.push_back(d.corners);
}

Tag::Tag(std::int32_t id_, double size_) : square(id_, size_, fq::Transform_<double>()), id(id_), size(size_) {}

// The known pose is just stored: the square starts at the identity and observed stays false, so
// update_tags still poses this tag from a detection.
Tag::Tag(std::int32_t id_, double size_, const fq::Transform_<double>& pose)
    : square(id_, size_, fq::Transform_<double>()), id(id_), size(size_), known_pose(pose), has_known_pose(true) {}

Tag::Tag(const Tag& other)
    : square(other.id, other.size, other.square.pose),
      id(other.id),
      size(other.size),
      observed(other.observed),
      known_pose(other.known_pose),
      has_known_pose(other.has_known_pose) {}

Tag& Tag::operator=(const Tag& other) {
    // Without this test a self-assignment would erase the tag's own detections below.
    if (this != &other) {
        square = fq::SquareTag(other.id, other.size, other.square.pose);
        id = other.id;
        size = other.size;
        observed = other.observed;
        known_pose = other.known_pose;
        has_known_pose = other.has_known_pose;
        detections.clear();
    }
    return *this;
}

bool Tag::compute_residual(const fq::Transform_<double>& tag_pose, const Camera& camera,
                           const fq::Transform_<double>& keyframe_pose, std::size_t corner,
                           const Eigen::Vector2d& observed, Eigen::Vector2d& r) const {
    const Eigen::Vector3d world = tag_pose.R * square.object_coordinate(corner) + tag_pose.t;
    return residual(camera.compose(keyframe_pose), world, observed, r);
}

bool Tag::compute_residual(const Camera& camera, const fq::Transform_<double>& keyframe_pose, std::size_t corner,
                           const Eigen::Vector2d& observed, Eigen::Vector2d& r) const {
    return residual(camera_to_world(keyframe_pose, camera), square.world_coordinate(corner), observed, r);
}
