// Refinement of 3-D points from their reprojections: a small damped Gauss-Newton solve of one point
// seen in two posed cameras, as the two-view triangulation uses it.
#pragma once

#include "slam/config/transform.h"

#include <Eigen/Core>

#include <utility>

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
