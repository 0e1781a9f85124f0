// Refinement of one 3-D point from its reprojections: damped Gauss-Newton solves of a point seen in
// two or more posed cameras, every pose held.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <utility>
#include <vector>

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
// project counts 0 before the step). Returns √(Σ eᵢ / n) at the position kept (the trial one or
// the start), where eᵢ is the squared error in pixels² of an observation that projects there and
// 1e30 of one that does not. An empty list leaves p and returns 0. A camera model without Jacobians makes
// UCM::jacob_p3d throw std::runtime_error, which is passed on.
double optimise_p3ds(Eigen::Vector3d& p, const P3dObservations& observations);
