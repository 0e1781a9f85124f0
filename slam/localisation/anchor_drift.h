// Drift correction of an anchor's shift from the current frame's localisation result: by the
// descriptor index and 3-D RANSAC, by image matching in one camera and 3-D RANSAC, and by
// reprojection in the stereo cameras with a robust refinement of the shift.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/transform.h"
#include "slam/lma/robust.h"
#include "slam/map/anchor3d.h"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

class ResultLoc;
class Solution;

// One observation of a stored point for the shift refinement.
struct AnchorObs {
    Eigen::Vector2f pixel = Eigen::Vector2f::Zero();
    Eigen::Vector3d p3d = Eigen::Vector3d::Zero();  // anchor-local
    std::int32_t camera = 0;
};
using AnchorObsList = std::vector<AnchorObs, Eigen::aligned_allocator<AnchorObs>>;

// Robust reprojection residual (projection of shift·p − pixel) on the shift block, valid when the
// point is at least 0.01 in front of the camera, projectable and inside the image. Numeric
// Jacobian (forward differences); the camera and the point must outlive the solve.
struct ComputeRT2D : lma::MEstimator<lma::GermanMcClure<double>> {
    const CameraPose* camera = nullptr;
    const Eigen::Vector3d* point = nullptr;
    Eigen::Vector2d pixel = Eigen::Vector2d::Zero();

    bool operator()(const fq::Transform_<double>& shift, Eigen::Vector2d& r) const;
};

// All four run with s_mutex_anchor3d held by the caller (Anchor3D::update) or on lists no other
// thread reads; `pairs` is the published pixel pair list.

// Mutual best descriptor matches of the frame's 3-D points against the anchor's patch index, then
// RANSAC (threshold d) and a robust refit from the current shift. False, shift unchanged, without
// an index with rows, with 35 pairs or fewer or 10 inliers or fewer.
bool correct_drift_flann_loc(const MultiCameras& rig, const ResultLoc& result, Anchor3D& anchor,
                             w::AnchorPixelPairs& pairs, std::uint64_t count, double d);
// Two passes of image matching in the rig's second camera (window ± pixels) and 3-D RANSAC; true
// when a pass had more than 25 inliers. A rig with one camera gives false.
bool correct_drift_loc(const MultiCameras& rig, const ResultLoc& result, Anchor3D& anchor, w::AnchorPixelPairs& pairs,
                       std::uint64_t window, double d);
// Matches the projected stored points with the frame's 2-D points in its two camera ranges and
// refines the shift in place; true when at least 21 observations remain valid with an RMS below 4
// pixels. A frame without exactly two ranges, a range naming a camera other than 0 or 1 or one
// the rig does not have, or a range outside the frame's points: false, nothing changed.
bool correct_drift_with_reprojection(const ResultLoc& result, const Solution& map, Anchor3D& anchor,
                                     w::AnchorPixelPairs& pairs, std::uint64_t window, double unused = 0.0);
// Robust refinement of shift (at most 20 iterations); returns (RMS over the valid observations at
// the final shift, their count). Observations naming a camera outside the rig are not used.
std::pair<double, std::int32_t> refine_anchor_shift(const fq::Transform_<double>& frame_pose,
                                                    fq::Transform_<double>& shift, const MultiCameras& rig,
                                                    const AnchorObsList& observations);
