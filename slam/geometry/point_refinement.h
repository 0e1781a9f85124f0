// Refinement of 3-D points from their reprojections: damped Gauss-Newton solves of one point seen
// in two or more posed cameras, and the refinement of map points around the current frame or of a
// keyframe window through the sparse solver.
#pragma once

#include "slam/config/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <utility>
#include <vector>

class ResultLoc;
class Solution;
class PoseGraph;
struct Config;

// One observation of a point: the camera-to-world pose with its model, and the observed pixel.
using P3dObservation = std::pair<CameraPose, Eigen::Vector2f>;
using P3dObservations = std::vector<P3dObservation, Eigen::aligned_allocator<P3dObservation>>;

// Refines p in place by at most three damped Gauss-Newton steps on its two reprojection residuals
// (additive damping from 0.2, Cholesky solve of the 3x3 normal equations, a step kept only when the
// mean squared error drops). Returns the squared errors (pixels²) of both observations at the last
// trial position, accepted or not; both are 1e30 when either projection failed there. A trial at
// which a projection fails counts as zero error, so it is kept and ends the loop: the point then
// stays there. A point exact on both observations does not move and gives (0, 0). A camera model
// without Jacobians makes UCM::jacob_p3d throw std::runtime_error, which is passed on.
template <typename T>
std::pair<double, double> optimise_p3d_t(Eigen::Vector3d& p, const CameraPose& pose1,
                                         const Eigen::Matrix<T, 2, 1>& observation1, const CameraPose& pose2,
                                         const Eigen::Matrix<T, 2, 1>& observation2);

extern template std::pair<double, double> optimise_p3d_t<double>(Eigen::Vector3d&, const CameraPose&,
                                                                 const Eigen::Vector2d&, const CameraPose&,
                                                                 const Eigen::Vector2d&);
extern template std::pair<double, double> optimise_p3d_t<float>(Eigen::Vector3d&, const CameraPose&,
                                                                const Eigen::Vector2f&, const CameraPose&,
                                                                const Eigen::Vector2f&);

std::pair<double, double> optimise_p3d(Eigen::Vector3d& p, const CameraPose& pose1, const Eigen::Vector2d& observation1,
                                       const CameraPose& pose2, const Eigen::Vector2d& observation2);

// One damped Gauss-Newton step (additive damping 0.2, Cholesky solve of the 3x3 normal equations)
// on the reprojection residuals of every observation that projects at p; the step is kept only
// when the mean squared error over all n observations drops (an observation that does not
// project counts 0 before the step). Returns √(Σ eᵢ / n) at the trial position, accepted or not,
// where eᵢ is the squared error in pixels² of an observation that projects there and 1e30 of one
// that does not. An empty list leaves p and returns 0. A camera model without Jacobians makes
// UCM::jacob_p3d throw std::runtime_error, which is passed on.
double optimise_p3ds(Eigen::Vector3d& p, const P3dObservations& observations);

// Refines, each as its own problem with every pose held, the map points seen by the current frame
// and by the first nb_opt_key_frames listed keyframes with their 5 best covisible neighbours.
// Terms: the keyframes' inlier observations (INCREMENTAL_THRESHOLD, points with at least 2 of
// them) and the frame's inliers on map points. A point with more than 2 terms is solved by dense
// LDLT, one iteration when a keyframe observation created its problem, 20 when the frame did; an
// exception of one point's solve is swallowed and leaves that point where the solve left it.
// Frame inliers whose point, feature or camera index lies outside the map, the frame's features or
// the rig are skipped. Nothing but point coordinates changes; an empty map returns at once.
void refine_current_p3d(const ResultLoc& frame, Solution& map, const Config& config, const PoseGraph& graph,
                        std::vector<std::uint32_t> keyframes);

// Joint refinement of the listed keyframes' poses and of the points they and their covisible
// neighbours observe (the window of update_fc_vision_kfs), by the Schur complement on the points
// and dense LDLT, with nb_lm_iteration_incremental iterations from damping 0.001; the iteration
// report goes to standard error. The frame is not read; an empty map returns at once. A failed
// solve leaves the blocks at their last accepted values and is logged.
void refine_local_map(const ResultLoc& frame, Solution& map, const Config& config, const PoseGraph& graph,
                      std::vector<std::uint32_t> keyframes);
