/*
 * Decides containment by comparing, at each corner, the angle to the point with the angle to the
 * next corner. Both overloads only unpack their corners into one shared test.
 */
#include "slam/core/quad.h"

#include "slam/core/angle.h"

namespace {

bool inside(const Eigen::Vector2d& p, const Eigen::Vector2d& q0, const Eigen::Vector2d& q1,
            const Eigen::Vector2d& q2, const Eigen::Vector2d& q3) {
    // The chain stops at the first corner that fails.
    return angle(q0, q1, p) < angle(q0, q1, q2) && angle(q1, q2, p) < angle(q1, q2, q3) &&
           angle(q2, q3, p) < angle(q2, q3, q0) && angle(q3, q0, p) < angle(q3, q0, q1);
}

}  // namespace

bool is_inside_quad(const Eigen::Vector2d& p, const Quad& quad) {
    return inside(p, std::get<0>(quad), std::get<1>(quad), std::get<2>(quad), std::get<3>(quad));
}

bool is_inside_quad(const Eigen::Vector2d& p, const QuadCorners& corners) {
    if (corners.size() < 4) return false;
    return inside(p, corners[0], corners[1], corners[2], corners[3]);
}
