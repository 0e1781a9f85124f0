// Tags of the map objects: the square tag geometry fq::SquareTag, the tag record Tag with its
// known pose and per-keyframe detections (PatternDetection), and the corner reprojection residuals.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/transform.h"
#include "slam/features/detectors/apriltag/tag_detector.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fq {

// Corners in tag coordinates for side s: 0 (s, s, 0), 1 (s, 0, 0), 2 (0, 0, 0), 3 (0, s, 0); pose
// maps tag to world.
struct SquareTag {
    std::int32_t id = 0;
    std::array<Eigen::Vector3d, 4> corners{};
    Transform_<double> pose;

    SquareTag(std::int32_t id_, double side, const Transform_<double>& pose_);

    // corner must be 0 to 3 (not checked).
    const Eigen::Vector3d& object_coordinate(std::size_t corner) const { return corners[corner]; }
    Eigen::Vector3d world_coordinate(std::size_t corner) const { return pose.R * corners[corner] + pose.t; }
    Eigen::Vector3d world_coordinate(const Eigen::Vector3d& p) const { return pose.R * p + pose.t; }
};

}  // namespace fq

// Where one tag was seen in one keyframe: per detection (normally one per camera) its four corner
// pixels in the detector's order.
struct PatternDetection {
    using Corners = std::array<Eigen::Vector2d, 4>;
    std::vector<Corners> corners;

    PatternDetection() = default;
    explicit PatternDetection(const std::vector<fq::TagDetector::TagDetection>& detections);
};

// A known tag. Copies drop the detections: a copy handed to another thread is a snapshot of the
// tag set, not of what the keyframes saw.
struct Tag {
    fq::SquareTag square;  // its pose: the tag's current estimate in the world
    std::int32_t id = 0;
    double size = 0.0;
    bool observed = false;
    fq::Transform_<double> known_pose;
    bool has_known_pose = false;
    std::unordered_map<std::int32_t, PatternDetection> detections;  // by keyframe index

    Tag(std::int32_t id_, double size_);
    Tag(std::int32_t id_, double size_, const fq::Transform_<double>& pose);
    Tag(const Tag& other);
    Tag& operator=(const Tag& other);
    Tag(Tag&&) = default;
    Tag& operator=(Tag&&) = default;

    // Residual (projection − observation, pixels) of corner `corner` placed by tag_pose, seen by
    // camera from the keyframe pose; false when the point is less than 0.01 in front of the
    // camera, cannot be projected or falls outside the image. corner must be 0 to 3.
    bool compute_residual(const fq::Transform_<double>& tag_pose, const Camera& camera,
                          const fq::Transform_<double>& keyframe_pose, std::size_t corner,
                          const Eigen::Vector2d& observed, Eigen::Vector2d& residual) const;
    // The same with the square's current pose.
    bool compute_residual(const Camera& camera, const fq::Transform_<double>& keyframe_pose, std::size_t corner,
                          const Eigen::Vector2d& observed, Eigen::Vector2d& residual) const;
};
