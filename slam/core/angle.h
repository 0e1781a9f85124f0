// Angle at a vertex of three 2-D points, in degrees; used by the convex-outline tests of plane
// detection and by the quadrilateral containment test.
#pragma once

#include <Eigen/Core>

// The angle at b between the directions to a and to c, in degrees, by the law of cosines. The
// cosine is not clamped and b is not tested against a or c: coincident points, or rounding just
// outside [−1, 1] for collinear points, give NaN, which callers' strict comparisons treat as false.
double angle(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c);
