// w::PlanarSurface: a detected plane with its identifier, its convex patch (hull in plane
// coordinates and border in 3-D) and its points; the vertical merge rules and surface rotation.
#pragma once

#include "slam/planes/convex_hull.h"
#include "slam/planes/plan.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <set>
#include <vector>

namespace w {

using PlanePoints3d = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

struct HPlanarSurface;
struct HPlanarSurfaceLite;
struct PlanarSurfaceLite;
struct VPlanarSurfaceLite;

struct PlanarSurface {
    // a precedes b along x, then y, then z, with a tolerance of 1 mm per coordinate: points
    // within 1 mm in every coordinate are equivalent and a set keeps the first of them.
    struct compare_points {
        bool operator()(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;
    };
    using PointSet = std::set<Eigen::Vector3d, compare_points, Eigen::aligned_allocator<Eigen::Vector3d>>;

    int id = 0;
    Plan plan;
    PlanePoints3d border;  // plan.from_plan of every hull vertex: the closed polygon in 3-D
    ConvexHull hull;       // in the plane coordinates of plan
    PointSet points;

    PlanarSurface() = default;
    // New identifier; the plane as given, the hull built from the points.
    PlanarSurface(const Plan& plan_, const PlanePoints3d& points_);
    // Horizontal surfaces at height h: plane (0, 1, 0, −h) with origin (0, h, 0), so that the
    // plane coordinates (u, v) are (−x, z). The identifier is the source's.
    explicit PlanarSurface(const HPlanarSurface& h);
    // The light surface keeps no points: its hull vertices become the points.
    explicit PlanarSurface(const HPlanarSurfaceLite& l);
    // New identifier; the border entries become the points.
    explicit PlanarSurface(const PlanarSurfaceLite& l);
    // As from a PlanarSurfaceLite, with the source's identifier.
    explicit PlanarSurface(const VPlanarSurfaceLite& v);

    // Inserts the points, refits the plane over the whole set (origin at the centroid's
    // projection) and rebuilds hull and border.
    void add_points(const PlanePoints3d& new_points);
    // Within plane_tolerance of the plane and, projected, inside the hull or closer than
    // hull_tolerance to it.
    bool is_near(const Eigen::Vector3d& p, double hull_tolerance, double plane_tolerance) const;
    // Rebuilds hull and border from the points in the current plane's coordinates; the bundle
    // adjustment calls it after it has replaced plan and points.
    void update_border();
};

// Nearly equal or opposite normals (within 0.02) and some point of one near the other.
bool vertical_is_near(const PlanarSurface& a, const PlanarSurface& b, double hull_tolerance, double plane_tolerance);
// a takes b's points and the mean of both equations (b's negated when the normals point apart),
// normal renormalised, origin at the projection of the mean point; a keeps its identifier.
void vertical_merge_with(PlanarSurface& a, const PlanarSurface& b);

// Rotates the surface's border about the world origin by R; the normal turns with it, the offset
// stays, and the surface is rebuilt from the rotated border (for PlanarSurface and
// VPlanarSurfaceLite). The identifier stays.
template <class Surface>
void plane_rotation(Eigen::Matrix3d R, Surface& s);

template <>
void plane_rotation<PlanarSurface>(Eigen::Matrix3d R, PlanarSurface& s);
template <>
void plane_rotation<VPlanarSurfaceLite>(Eigen::Matrix3d R, VPlanarSurfaceLite& s);

}  // namespace w
