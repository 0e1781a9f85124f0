// Double-precision RANSAC starting pose of a relocalisation match set: deterministic six-index
// samples per camera (three for perspective-three-point, three to pick its candidate), scored by
// the inliers of every camera with an early-abandon count.
#pragma once

#include "slam/core/transform.h"
#include "slam/localisation/relocalization_set.h"

#include <Eigen/Core>

#include <cstdint>

namespace fq {

// The squared pixel error of p3d against the observation (widened from float) through project
// (depth ≥ 0.01, model, image bounds); false, error untouched, when the point does not project.
bool residual(const CameraPose& camera_pose, const Eigen::Vector3d& p3d, const Eigen::Vector2f& p2d, double& error);

// The point projects and, with (dx, dy) its pixel error, dx² < threshold and dx² + dy² ≤ threshold.
bool check_if_inlier(const CameraPose& camera_pose, const Eigen::Vector3d& p3d, const Eigen::Vector2f& p2d,
                     double threshold);

// Inliers of the set's matches under the body pose, camera by camera in rig order and list order;
// returns the count so far as soon as it plus the observations not yet examined (of p2ds_nb) is
// below minimum. A rig camera without a match list throws std::out_of_range.
int compute_inliers__(const Localization& set, const Transform_<double>& pose, double threshold, int minimum);

// Best inlier count over `iterations` samples per rig camera holding at least 7 observations, each
// camera with a fresh sampler seeded 12545. Returns 0, pose untouched, below 20 observations;
// writes the pose (body to world) only for a count above the best so far and returns at once
// above ⌊0.9·p2ds_nb⌋. Every observation of a sampled camera must be matched, else
// std::out_of_range "No 3D point matched to 2D point with id [id] at camera [b].".
int ransac_compute_pose_2_(const Localization& set, Transform_<double>& pose, std::uint64_t iterations,
                           double threshold);

}  // namespace fq
