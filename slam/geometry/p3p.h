// Closed-form perspective-three-point pose: the four candidate poses of a calibrated camera from
// three world points and their unit bearings, and the quartic root finder it rests on.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

namespace w {

// Real parts of the four roots of A·u⁴ + B·u³ + C·u² + D·u + E (A ≠ 0) by Ferrari's construction
// over complex numbers, in the construction's fixed order; imaginary parts are dropped unseen.
// Coefficients making the depressed cubic term zero (β = 0) give non-finite roots.
template <typename T>
Eigen::Matrix<T, 4, 1> solve_quartic(T A, T B, T C, T D, T E);

// f1..f3 are unit bearings (camera frame) of P1..P3 (world frame); they are not normalised here.
// Writes four candidates, rotation camera → world and translation the camera centre, so that a
// world point P is seen at Rᵀ·(P − C). Every candidate is written, those of complex or
// non-finite roots included: the caller scores them. Returns false, writing nothing, only when the
// three points are exactly collinear (or coincident).
template <typename T>
bool solve_p3p(Eigen::Matrix<T, 3, 1> P1, Eigen::Matrix<T, 3, 1> P2, Eigen::Matrix<T, 3, 1> P3,
               Eigen::Matrix<T, 3, 1> f1, Eigen::Matrix<T, 3, 1> f2, Eigen::Matrix<T, 3, 1> f3,
               fq::Transform_<T>* solutions);

extern template Eigen::Matrix<float, 4, 1> solve_quartic<float>(float, float, float, float, float);
extern template Eigen::Matrix<double, 4, 1> solve_quartic<double>(double, double, double, double, double);
extern template bool solve_p3p<float>(Eigen::Vector3f, Eigen::Vector3f, Eigen::Vector3f, Eigen::Vector3f,
                                      Eigen::Vector3f, Eigen::Vector3f, fq::Transform_<float>*);
extern template bool solve_p3p<double>(Eigen::Vector3d, Eigen::Vector3d, Eigen::Vector3d, Eigen::Vector3d,
                                       Eigen::Vector3d, Eigen::Vector3d, fq::Transform_<double>*);

}  // namespace w
