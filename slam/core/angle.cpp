/*
 * Works from the three squared side lengths alone: squared sides 1 and 1 with 2 opposite give
 * acos(0), 90 degrees.
 */
#include "slam/core/angle.h"

#include <cmath>

double angle(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    const double cb2 = (c - b).squaredNorm();
    const double ab2 = (a - b).squaredNorm();
    const double ac2 = (a - c).squaredNorm();
    return std::acos((cb2 + ab2 - ac2) / (2.0 * std::sqrt(cb2) * std::sqrt(ab2))) * 57.29577951308232;
}
