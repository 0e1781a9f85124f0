// convex_hull: the outside test of a point against a convex polygon given as a closed vertex list,
// by comparing vertex angles, used to keep extra points away from image regions.
#pragma once

#include "slam/core/frame.h"

#include <Eigen/Core>

namespace convex_hull {

// The angle at b between a and c, in degrees, by the law of cosines (its cosine clamped to [-1, 1]
// so that rounding cannot give NaN).
double angle(const Eigen::Vector2f& a, const Eigen::Vector2f& b, const Eigen::Vector2f& c);

// polygon: vertices in order, the last repeating the first. With at most 2 vertices every point is
// outside. Otherwise the point is outside as soon as, at some vertex v with predecessor u and
// successor w, the angle at v between u and the point exceeds the angle at v between u and w.
bool outside(const w::Points2f& polygon, const Eigen::Vector2f& point);

}  // namespace convex_hull
