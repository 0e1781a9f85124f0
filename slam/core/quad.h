// Containment of a 2-D point in a convex quadrilateral given by its four corners in order around
// its outline.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <tuple>
#include <vector>

using Quad = std::tuple<Eigen::Vector2d, Eigen::Vector2d, Eigen::Vector2d, Eigen::Vector2d>;
using QuadCorners = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;

// True when, at every corner Qi, p lies strictly within the corner's interior angle seen from the
// edge coming from Q(i−1): angle(Q(i−1), Qi, p) < angle(Q(i−1), Qi, Q(i+1)) at Q1, Q2, Q3, Q0 in
// this order. A point on an edge or at a corner, or a NaN anywhere, gives false.
bool is_inside_quad(const Eigen::Vector2d& p, const Quad& quad);
// The first four elements are the corners; fewer than four corners give false.
bool is_inside_quad(const Eigen::Vector2d& p, const QuadCorners& corners);
