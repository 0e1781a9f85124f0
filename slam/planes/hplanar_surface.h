// w::HPlanarSurface: a horizontal surface of the stereo plane detector, kept in the (−x, z)
// coordinates of a horizontal plane with its 2-D point set and the mean of its 3-D points.
#pragma once

#include "slam/planes/convex_hull.h"
#include "slam/planes/planar_surface.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <set>

namespace w {

// The nearness rules of horizontal surfaces kept as a hull in (−x, z) and a height: two surfaces
// (heights within height_tolerance and hulls_touch), and a point (height, then hull).
bool horizontal_is_near(const ConvexHull& a, double height_a, const ConvexHull& b, double height_b,
                        double hull_tolerance, double height_tolerance);
bool horizontal_is_near(const ConvexHull& hull, double height, const Eigen::Vector3d& p, double hull_tolerance,
                        double height_tolerance);

struct HPlanarSurface {
    // The 1 mm tolerance order of PlanarSurface::compare_points on two coordinates.
    struct compare_points {
        bool operator()(const Eigen::Vector2d& a, const Eigen::Vector2d& b) const;
    };
    using PointSet = std::set<Eigen::Vector2d, compare_points, Eigen::aligned_allocator<Eigen::Vector2d>>;

    int id = 0;
    ConvexHull hull;  // (−x, z)
    PointSet points;  // (−x, z)
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();  // of the 3-D points; mean.y() is the height

    // Identifier 0, nothing else set.
    HPlanarSurface() = default;
    // A new surface of the points (a new identifier from PlaneIdentifier).
    explicit HPlanarSurface(const PlanePoints3d& seed);

    // Weighted mean by set sizes, points inserted, hull of the old vertices and the batch's hull.
    void add_points(const PlanePoints3d& batch);
    // Takes the other's points and hull vertices; the mean is weighted by set sizes.
    void merge_with(const HPlanarSurface& other);
    // Heights within height_tolerance, bounding boxes overlapping or touching, and a hull
    // vertex of one near the other's hull.
    bool is_near(const HPlanarSurface& other, double hull_tolerance, double height_tolerance) const;
    // Within height_tolerance of the height and (−x, z) near the hull.
    bool is_near(const Eigen::Vector3d& p, double hull_tolerance, double height_tolerance) const;

private:
    // mean = mean of the given points (NaN for none); inserts them into the set (without
    // clearing it) and rebuilds the hull from the set.
    void reset(const PlanePoints3d& pts);
};

}  // namespace w
