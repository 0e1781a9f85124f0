/*
 * Decides whether a point lies outside a closed polygon by comparing angles vertex by vertex,
 * stopping at the first excess.
 */
#include "slam/geometry/convex_hull.h"

#include <algorithm>
#include <cmath>

namespace convex_hull {

double angle(const Eigen::Vector2f& a, const Eigen::Vector2f& b, const Eigen::Vector2f& c) {
    const double bc = (c - b).cast<double>().squaredNorm(), ba = (a - b).cast<double>().squaredNorm();
    const double ac = (c - a).cast<double>().squaredNorm();
    const double cosine = (bc + ba - ac) / (2 * std::sqrt(bc) * std::sqrt(ba));
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * 57.29577951308232;
}

bool outside(const w::Points2f& polygon, const Eigen::Vector2f& point) {
    const std::size_t n = polygon.size();
    if (n <= 2) return true;
    const auto beyond = [&](const Eigen::Vector2f& u, const Eigen::Vector2f& v, const Eigen::Vector2f& w) {
        return angle(u, v, point) > angle(u, v, w);
    };
    for (std::size_t k = 1; k + 1 < n; ++k)
        if (beyond(polygon[k - 1], polygon[k], polygon[k + 1])) return true;
    return beyond(polygon[n - 3], polygon[n - 2], polygon[0]) || beyond(polygon[n - 2], polygon[0], polygon[1]);
}

}  // namespace convex_hull
