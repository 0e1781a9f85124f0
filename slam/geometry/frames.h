// Frame changes, distances between cameras, points and lines, and the text form of posed and rig
// cameras, for the two-view functions and their users.
#pragma once

#include "slam/cameras/camera_to_world.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <iosfwd>

// The world point on the pixel's ray at the same distance from the camera centre as p:
// s = |Rᵀ(p − t)| / |r|, result R·(s·r) + t with r the camera's ray of the pixel.
Eigen::Vector3d to_p3d_world_with_same_norm(const CameraPose& pose, const Eigen::Vector3d& p,
                                            const Eigen::Vector2d& pixel);

// a⁻¹·b: b seen from a.
fq::Transform_<double> world_to_camera(const fq::Transform_<double>& a, const fq::Transform_<double>& b);

// Between two camera centres (or any two poses' translations), a pose's translation and a point, or
// two points.
double distance3D(const fq::Transform_<double>& a, const fq::Transform_<double>& b);
double distance3D(const fq::Transform_<double>& pose, const Eigen::Vector3d& p);
double distance3D(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// |d × (p − a)|: the distance of p from the line through a along d when d has unit length.
double distance_line_to_point(const Eigen::Vector3d& d, const Eigen::Vector3d& a, const Eigen::Vector3d& p);
// |d × p|: the same for the line through the origin.
double distance_line_to_point(const Eigen::Vector3d& d, const Eigen::Vector3d& p);
// (d·p)/(d·d): the line parameter of p's orthogonal projection on the line through the origin along d.
double line_coeff(const Eigen::Vector3d& d, const Eigen::Vector3d& p);

// "Camera:\n", the transform's text form, "\n", then the camera model's text form (nothing for a
// pose without camera).
std::ostream& operator<<(std::ostream& os, const CameraPose& pose);
std::ostream& operator<<(std::ostream& os, const Camera& camera);

// One process-wide flag, false at load. Nothing in the library reads or sets it; it is kept for
// the library's users.
bool& avoid_robot();
