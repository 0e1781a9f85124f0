// Rectifying homographies of a stereo pair from its extrinsics and intrinsics, and the rectified
// row error of a matched pixel pair, by which a stereo calibration is judged.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <utility>

// T1, T2: camera-to-body extrinsics. Returns (H1, H2): H maps a camera ray r (as UCM::raytrace
// gives it) to homogeneous pixels H·r of one virtual pinhole camera whose rows are the epipolar
// lines. Its intrinsics are the means of the two cameras' fx, fy, u0, v0; its x axis runs from
// camera 1's centre towards camera 2's, its y axis is orthogonal to that and to camera 2's optical
// axis. A baseline along camera 2's optical axis, or no baseline, gives matrices that do not
// rectify; nothing is raised.
std::pair<Eigen::Matrix3d, Eigen::Matrix3d> compute_homography(const fq::Transform_<double>& T1,
                                                               const fq::Transform_<double>& T2,
                                                               const UCM& camera1, const UCM& camera2);

// |row(pixel1) − row(pixel2)| in the virtual camera's pixels, or 1e30 when either pixel's ray has a
// third component not above 1e-4 (sideways or backwards).
double rectified_error(const UCM& camera1, const UCM& camera2, const Eigen::Matrix3d& H1, const Eigen::Matrix3d& H2,
                       const Eigen::Vector2d& pixel1, const Eigen::Vector2d& pixel2);
