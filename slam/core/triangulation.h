// Point triangulation: mid-point of two rays (plain, rated) and the iteratively reweighted
// mid-point of any number of rays.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace w {

// Direction of any non-zero length for the mid-point functions (the ray parameters scale with
// it); unit length for IRMP.
struct Ray {
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
};

using Points3d = std::vector<Eigen::Vector3d>;

}  // namespace w

// Mid-point of the common perpendicular of the rays o1 + t1·d1 and o2 + t2·d2. M is zeroed on
// entry; false (M = 0) when t1 or t2 is negative or NaN (parallel rays). A parameter of exactly 0
// is accepted; there is no parallax or distance test.
bool triangulation_mid_point(const Eigen::Vector3d& o1, const Eigen::Vector3d& d1, const Eigen::Vector3d& o2,
                             const Eigen::Vector3d& d2, Eigen::Vector3d& M);

namespace w {

// As triangulation_mid_point, but M is left as it was on failure.
bool triangulate_mid_point(const Ray& r1, const Ray& r2, Eigen::Vector3d& M);

// The rating |P1 − P2|/t1 of the mid-point (lower is better; for a unit direction the gap between
// the rays over the distance from the first origin). On failure M is left as it was and the
// result is the largest float, 3.4028234663852886e38. t1 = 0 divides by zero.
double rated_triangulate_mid_point(const Ray& r1, const Ray& r2, Eigen::Vector3d& M);

// Iteratively reweighted mid-point of the rays (origins[j], directions[j]), j < directions.size(),
// directions of unit length: a linear start, then up to nine reweighted solves that stop when the
// estimate moves less than 0.001. False when an estimate is not finite or lands on an origin (M
// then holds that estimate), and when there are fewer origins than directions (M unchanged). No
// ray gives true with M = 0.
bool triangulation_IRMP(const Points3d& origins, const Points3d& directions, Eigen::Vector3d& M);
bool triangulate_IRMP(const Ray& r1, const Ray& r2, Eigen::Vector3d& M);

}  // namespace w
