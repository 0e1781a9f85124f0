// w::ConvexHull: the closed counter-clockwise convex border of a planar patch in its plane's 2-D
// coordinates, with bounding box and area; Andrew's monotone chain and the point-in-hull test.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace w {

using Points2d = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;

// Distance from p to the segment a–b; a segment of zero length gives |p − a|.
double distance_to_segment(const Eigen::Vector2d& p, const Eigen::Vector2d& a, const Eigen::Vector2d& b);

}  // namespace w

namespace convex_hull {

// Andrew's monotone chain over the points (sorted in place by x, then y): the hull as a closed
// counter-clockwise polygon, first vertex repeated last, without collinear or repeated vertices.
// No points give an empty hull, one point that point alone, two distinct points (p0, p1, p0).
template <typename Point, typename Alloc>
std::vector<Point, Alloc> convex_hull(typename std::vector<Point, Alloc>::iterator first,
                                      typename std::vector<Point, Alloc>::iterator last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    std::vector<Point, Alloc> out;
    if (n == 0) return out;
    std::sort(first, last, [](const Point& a, const Point& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    out.resize(2 * n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (k >= 2 && cross(out[k - 2], out[k - 1], first[i]) <= 0) --k;
        out[k++] = first[i];
    }
    const std::size_t t = k + 1;
    for (std::size_t i = n - 1; i-- > 0;) {
        while (k >= t && cross(out[k - 2], out[k - 1], first[i]) <= 0) --k;
        out[k++] = first[i];
    }
    out.resize(k);
    return out;
}

template <typename Point, typename Alloc>
std::vector<Point, Alloc> convex_hull(std::vector<Point, Alloc> points) {
    return convex_hull<Point, Alloc>(points.begin(), points.end());
}

// hull: closed counter-clockwise polygon. Fewer than three entries: outside. Otherwise outside as
// soon as the point leaves some vertex's interior angle (strict comparison of the unclamped
// angles, so an angle equal to the vertex's, or a NaN one, counts as inside).
bool outside(const w::Points2d& hull, const Eigen::Vector2d& p);

}  // namespace convex_hull

namespace w {

class ConvexHull {
public:
    Points2d border;  // closed counter-clockwise hull after every public operation
    double min_x = std::numeric_limits<double>::max();
    double max_x = -std::numeric_limits<double>::max();
    double min_y = std::numeric_limits<double>::max();
    double max_y = -std::numeric_limits<double>::max();
    double area = 0.0;  // m²

    // Appends the points to the vertices and recomputes the hull, box and area.
    void add_points(const Points2d& points);
    void add_points(Points2d::const_iterator first, Points2d::const_iterator last);
    // Empties the hull (box and area reset).
    void clear();

    // 0 inside, else the distance to the nearest edge; NaN for an empty hull.
    double distance(const Eigen::Vector2d& p) const;
    // Inside, or closer than tolerance to an edge (a one-vertex hull admits equality).
    bool is_near(const Eigen::Vector2d& p, double tolerance) const;
    // Outside the box, or outside the polygon.
    bool is_outside(const Eigen::Vector2d& p) const;

private:
    void update_border();
    void update_bounding_box();
    void update_area();
};

// The horizontal surfaces' hull rule: the bounding boxes overlap or touch, and some vertex of one
// hull is near the other (ConvexHull::is_near with the tolerance).
bool hulls_touch(const ConvexHull& a, const ConvexHull& b, double tolerance);

}  // namespace w
