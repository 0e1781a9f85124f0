// Triangulation of a world point from its pixels in two posed cameras: mid-point, iteratively
// reweighted mid-point, rated mid-point, and two variants that verify or refine the result.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

// Closer camera centres than this (map units) give no triangulation: the baseline carries no depth.
inline constexpr double kMinTriangulationBaseline = 0.005;

// Each builds the rays of obs1 in pose1 and obs2 in pose2 (directions not normalised) and hands them,
// in that order, to the triangulation of the same name (slam/core/triangulation.h); the point
// is in the world. A float pixel is widened to double first.
bool triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
               const Eigen::Vector2d& obs2, Eigen::Vector3d& point);
bool triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
               const Eigen::Vector2f& obs2, Eigen::Vector3d& point);
bool triangule_irmp(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                    const Eigen::Vector2d& obs2, Eigen::Vector3d& point);
// The gap between the rays over the first ray's parameter (smaller is better); the largest float
// when the rays do not meet in front of both cameras.
double rated_triangule(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                       const Eigen::Vector2d& obs2, Eigen::Vector3d& point);

// False, point untouched, when the camera centres are closer than 0.005 or triangule fails.
// Otherwise the triangulated point stays written and the result is true when both reprojections are
// valid with a squared error strictly below max_squared_error (pixels²).
bool triangule_and_test(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                        const Eigen::Vector2d& obs2, Eigen::Vector3d& point, double max_squared_error);
bool triangule_and_test(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
                        const Eigen::Vector2f& obs2, Eigen::Vector3d& point, double max_squared_error);
// As triangule_and_test, the point then refined by optimise_p3d: true when both errors it returns
// are strictly below max_squared_error; the refined point stays written either way.
bool triangule_and_optimise(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2d& obs1,
                            const Eigen::Vector2d& obs2, Eigen::Vector3d& point, double max_squared_error);
bool triangule_and_optimise(const CameraPose& pose1, const CameraPose& pose2, const Eigen::Vector2f& obs1,
                            const Eigen::Vector2f& obs2, Eigen::Vector3d& point, double max_squared_error);
