/*
 * Keeps a planar patch as a closed convex ring and measures how far points and other hulls lie
 * from it. Adding points reruns the monotone chain, then recomputes box and area, so all three
 * agree when the call returns. Queries try the cheap box first, then the vertex angles, and
 * measure edge distances last.
 */
#include "slam/planes/convex_hull.h"

#include "slam/core/angle.h"

#include <cmath>

namespace w {

double distance_to_segment(const Eigen::Vector2d& p, const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    const Eigen::Vector2d ab = b - a;
    // g / l is the position of p's foot along the segment, so the two comparisons pick an end
    // without dividing. With a = (0, 0), b = (4, 0), p = (1, 3), g = 4 and l = 16 give the foot
    // (1, 0) and distance 3. A zero-length segment has g = 0 and returns before the division.
    const double g = ab.dot(p - a);
    if (g <= 0) return (p - a).norm();
    const double l = ab.squaredNorm();
    if (g >= l) return (p - b).norm();
    return (p - (a + (g / l) * ab)).norm();
}

}  // namespace w

namespace convex_hull {

bool outside(const w::Points2d& hull, const Eigen::Vector2d& p) {
    const std::size_t m = hull.size();
    if (m < 3) return true;
    for (std::size_t i = 0; i + 2 < m; ++i)
        if (angle(hull[i], hull[i + 1], p) > angle(hull[i], hull[i + 1], hull[i + 2])) return true;
    if (angle(hull[m - 3], hull[m - 2], p) > angle(hull[m - 3], hull[m - 2], hull[0])) return true;
    // The loop never has hull[0] as its middle point; its neighbours are hull[1] and hull[m - 2],
    // because hull[m - 1] repeats it.
    if (angle(hull[m - 2], hull[0], p) > angle(hull[m - 2], hull[0], hull[1])) return true;
    return false;
}

}  // namespace convex_hull

namespace w {

void ConvexHull::add_points(const Points2d& points) { add_points(points.begin(), points.end()); }

void ConvexHull::add_points(Points2d::const_iterator first, Points2d::const_iterator last) {
    // The old vertices stand in for all earlier points, since a point inside the hull cannot
    // become a vertex later. The range must not point into border itself.
    border.insert(border.end(), first, last);
    update_border();
}

void ConvexHull::clear() {
    border.clear();
    update_bounding_box();
    update_area();
}

void ConvexHull::update_border() {
    border = convex_hull::convex_hull(border);
    update_bounding_box();
    update_area();
}

void ConvexHull::update_bounding_box() {
    // An empty border leaves min above max, so the box tests of is_outside and hulls_touch reject
    // it.
    min_x = min_y = std::numeric_limits<double>::max();
    max_x = max_y = -std::numeric_limits<double>::max();
    for (const Eigen::Vector2d& q : border) {
        max_x = std::max(max_x, q.x());
        max_y = std::max(max_y, q.y());
        min_x = std::min(q.x(), min_x);
        min_y = std::min(q.y(), min_y);
    }
}

// Shoelace sum over the closed ring; positive for the counter-clockwise hull.
void ConvexHull::update_area() {
    double twice = 0.0;
    for (std::size_t i = 0; i + 1 < border.size(); ++i)
        twice += border[i].x() * border[i + 1].y() - border[i + 1].x() * border[i].y();
    area = 0.5 * twice;
}

double ConvexHull::distance(const Eigen::Vector2d& p) const {
    if (border.empty()) return std::numeric_limits<double>::quiet_NaN();
    if (border.size() == 1) return (p - border[0]).norm();
    if (!is_outside(p)) return 0.0;
    double d = distance_to_segment(p, border.back(), border.front());
    for (std::size_t i = 0; i + 1 < border.size(); ++i) d = std::min(d, distance_to_segment(p, border[i], border[i + 1]));
    return d;
}

bool ConvexHull::is_near(const Eigen::Vector2d& p, double tolerance) const {
    if (border.empty()) return false;
    if (border.size() == 1) return tolerance >= (p - border[0]).norm();
    if (!is_outside(p)) return true;
    // On a closed ring this segment has zero length and gives the distance to the first vertex, a
    // start value for the minimum.
    double d = distance_to_segment(p, border.back(), border.front());
    if (tolerance > d) return true;
    for (std::size_t i = 0; i + 1 < border.size(); ++i) {
        d = std::min(d, distance_to_segment(p, border[i], border[i + 1]));
        if (tolerance > d) return true;
    }
    return tolerance > d;
}

bool ConvexHull::is_outside(const Eigen::Vector2d& p) const {
    // Written so that a NaN coordinate counts as outside: the angle test would take it as inside.
    if (!(p.x() >= min_x && p.x() <= max_x && p.y() >= min_y && p.y() <= max_y)) return true;
    return convex_hull::outside(border, p);
}

bool hulls_touch(const ConvexHull& a, const ConvexHull& b, double tolerance) {
    // The tolerance does not widen the boxes: hulls separated by a gap along x or y stop here.
    if (b.min_x > a.max_x || a.min_x > b.max_x || b.min_y > a.max_y || a.min_y > b.max_y) return false;
    for (const Eigen::Vector2d& v : b.border)
        if (a.is_near(v, tolerance)) return true;
    // Both directions are needed: a large hull around a small one may have no vertex near it.
    for (const Eigen::Vector2d& v : a.border)
        if (b.is_near(v, tolerance)) return true;
    return false;
}

}  // namespace w
