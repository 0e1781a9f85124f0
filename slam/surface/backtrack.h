// Minimal paths traced back on arrival images of the fast marching: pixel by pixel to the
// smallest neighbour, or in fixed steps against the local gradient. Diagnostics go to standard error.
#pragma once

#include "slam/surface/image.h"

#include <Eigen/Core>

#include <vector>

namespace sr {

// Arrival values at or above the largest finite float mark pixels the front never reached.
// Positions are (x, y) in pixels and round to pixels with halves away from zero. Every function
// reads the 3×3 block around the rounded pixel: a position whose pixel lies on the outer
// one-pixel frame of the image (or outside it, or is not finite) is refused without a read.

// The unit central-difference gradient (towards larger values) at p; false when a 4-neighbour is
// unreached, or the gradient is not finite or zero. dir is written only on true.
bool gradient4(const Image<const float>& arrival, const Eigen::Vector2f& p, Eigen::Vector2f& dir);

// The first strictly smaller of the right, down, left and up neighbours, keeping the smallest
// so far; false when none is smaller than the centre or the result is not finite.
bool smallestNeighbor(const Image<const float>& arrival, const Eigen::Vector2i& p, Eigen::Vector2i& next);

// From start, pixel to smallest neighbour until within one pixel of target (at least one step);
// the path ends with target on success. False at a local minimum, with the path so far.
bool discreteBacktrack(const Image<const float>& arrival, const Eigen::Vector2f& start,
                       const Eigen::Vector2f& target, std::vector<Eigen::Vector2f>& path);

// From start in steps of 0.7 px against the gradient (or away from the smallest neighbour where
// there is none) until within one pixel of target; the path ends with target on success. False
// when stuck, when a step leaves the interior, and after 4·(width + height) steps (a path that
// circles).
bool smoothBacktrack(const Image<const float>& arrival, const Eigen::Vector2f& start, const Eigen::Vector2f& target,
                     std::vector<Eigen::Vector2f>& path);

// As above, moving only sideways or towards smaller rows (a step towards larger rows ends the call
// with false, silently), until the rounded position holds exactly stopValue; no target is added.
bool smoothBacktrack(const Image<const float>& arrival, const Eigen::Vector2f& start, float stopValue,
                     std::vector<Eigen::Vector2f>& path);

}  // namespace sr
