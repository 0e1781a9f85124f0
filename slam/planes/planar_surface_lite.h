// Light planar surfaces without point sets: w::PlanarSurfaceLite (sample planes and clusters),
// and the ToF detector's w::HPlanarSurfaceLite and w::VPlanarSurfaceLite with running means.
#pragma once

#include "slam/planes/convex_hull.h"
#include "slam/planes/planar_surface.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>

namespace w {

struct PlanarSurfaceLite {
    Plan plan;
    PlanePoints3d border;  // the hull polygon in 3-D
    ConvexHull hull;       // in the plane coordinates of plan

    PlanarSurfaceLite() = default;
    // The plane as given, hull and border built from the points.
    PlanarSurfaceLite(const Plan& plan_, const PlanePoints3d& points);

    // Refits the plane over the new points followed by the border entries, then rebuilds the hull
    // from both in the new plane's coordinates.
    void add_points(const PlanePoints3d& points);
    void merge_with(const PlanarSurfaceLite& other) { add_points(other.border); }
    // Normals nearly equal or opposite (within 0.1) and a border entry of one near the other.
    bool is_near(const PlanarSurfaceLite& other, double hull_tolerance, double plane_tolerance) const;
    // Within plane_tolerance of the plane and near the hull once projected.
    bool is_near(const Eigen::Vector3d& p, double hull_tolerance, double plane_tolerance) const;

protected:
    // Appends the points' plane coordinates to the hull vertices and rebuilds hull and border.
    void update_border(const PlanePoints3d& points);
};

struct VPlanarSurfaceLite : PlanarSurfaceLite {
    std::uint64_t count = 0;  // points the surface stands for
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    int id = 0;  // −1, −2, …

    // The plane as given and the hull of the points, which are not counted (count 0, mean 0).
    VPlanarSurfaceLite(const Plan& plan_, const PlanePoints3d& points);

    // mean and count of the points, the plane as given, the hull rebuilt from the points alone.
    void reset(const Plan& plan_, const PlanePoints3d& points);
    // Counts the points into the mean and extends the hull; the plane is not refitted. An empty
    // batch changes nothing.
    void add_points(const PlanePoints3d& points);
    // Count-weighted mean of both planes and means (halves when both counts are 0), the other
    // equation turned first when its normal points the other way; then reset with the plane and
    // both borders.
    void merge_with(const VPlanarSurfaceLite& other);
    // In-plane normal directions (x, z) within angle_tolerance (radians) of parallel or
    // antiparallel, and a border entry of one near the other.
    bool is_near(const VPlanarSurfaceLite& other, double hull_tolerance, double plane_tolerance,
                 double angle_tolerance) const;
    // The point form of PlanarSurfaceLite.
    bool is_near(const Eigen::Vector3d& p, double hull_tolerance, double plane_tolerance) const {
        return PlanarSurfaceLite::is_near(p, hull_tolerance, plane_tolerance);
    }
    // The normal m within angle_tolerance of this normal (either way; unnormalised dot product)
    // and the point near the surface.
    bool is_near(const Eigen::Vector3d& p, const Eigen::Vector3d& m, double hull_tolerance, double plane_tolerance,
                 double angle_tolerance) const;

private:
    static std::atomic<int> last_id;
};

struct HPlanarSurfaceLite {
    ConvexHull hull;  // (−x, z)
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();  // mean.y() is the height
    std::uint64_t count = 0;
    int id = 0;  // 1, 2, …

    // New identifier, then reset with the points.
    explicit HPlanarSurfaceLite(const PlanePoints3d& points);

    // mean and count of the points (NaN mean for none), hull of their (−x, z).
    void reset(const PlanePoints3d& points);
    void add_points(const PlanePoints3d& points);
    void merge_with(const HPlanarSurfaceLite& other);
    bool is_near(const HPlanarSurfaceLite& other, double hull_tolerance, double height_tolerance) const;
    bool is_near(const Eigen::Vector3d& p, double hull_tolerance, double height_tolerance) const;

private:
    static std::atomic<int> last_id;
};

}  // namespace w
