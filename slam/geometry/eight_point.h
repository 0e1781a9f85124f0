// Relative pose of two views from bearing correspondences: the linear eight-point essential matrix
// with its decomposition, wrapped in an adaptive RANSAC with an angular error test.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <vector>

namespace RPp {

using Bearings = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// Convention: R turns view-2 directions into view-1 directions and t is camera 2's centre in view 1
// (a unit direction); a view-1 point X is seen along X from camera 1 and along Rᵀ(X − t) from
// camera 2. first[j] and second[j] are the bearings of correspondence j in views 1 and 2.

// Essential matrix from the correspondences in selection (eight or more, unconditioned), decomposed
// into four candidates; the first whose mid-point triangulation of selection[0] lies in front of
// both cameras is written to (R, t). Nothing is written when no candidate passes, when the
// selection is empty, or when an index is past the end of a list ("ERROR: Current index <s> >=
// <size> (eigensolver() function)").
void eight_pts(const Bearings& first, const Bearings& second, const std::vector<unsigned>& selection,
               Eigen::Matrix3d& R, Eigen::Vector3d& t);

// Adaptive RANSAC over samples of 8 drawn with the C library's rand (never seeded here): a
// correspondence is an inlier when its distance is below 2(1 − cos 0.1°); the best hypothesis has
// most inliers, then the least spread; the iteration limit (at most 100) follows the inlier ratio.
// The pose is re-estimated from all inliers of the best hypothesis and inliers lists, in ascending
// order, the correspondences that pass under the returned pose. With no hypothesis of 8 inliers, R
// and t keep the caller's values and inliers are those of that pose. Fewer than 8 correspondences,
// or lists of different lengths: one ERROR line, inliers empty, R and t untouched, nothing drawn.
void eight_pts_ransac(const Bearings& first, const Bearings& second, std::vector<unsigned>& inliers,
                      Eigen::Matrix3d& R, Eigen::Vector3d& t);

// One value per correspondence: (1 − cos) of the angle between each observed bearing and the ray
// to the mid-point triangulation under (R, t), summed over both views, each term at least 0; −1
// where the triangulation fails. distances is cleared first; lists of different lengths leave it empty (one ERROR line).
void getSelectedDistancesToModel(const Bearings& first, const Bearings& second, const Eigen::Matrix3d& R,
                                 const Eigen::Vector3d& t, std::vector<double>& distances);

// k distinct indices below n drawn with rand, in drawing order; empty when k > n.
void randSubsetId(const std::uint64_t& k, const std::uint64_t& n, std::vector<unsigned>& out);

namespace detail {

// The RANSAC limit after a hypothesis with inlier ratio w: trunc(log(1 − 0.99) / log(1 − w⁸)) when
// that is positive, else the current limit; never above 100. Computed in double, so a ratio whose
// quotient is beyond every integer type, or infinite, is safe.
unsigned ransac_iteration_limit(unsigned limit, double w);

}  // namespace detail

}  // namespace RPp
