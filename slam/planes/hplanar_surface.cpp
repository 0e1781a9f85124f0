/*
 * Grows horizontal surfaces from batches of 3-D points, flattening each point to (−x, z) and
 * keeping the height as the mean's y. New batches and merged surfaces are folded in by weighted
 * mean, set insertion and a hull update from hull vertices alone. Nearness checks the height first
 * because that costs one subtraction, then the hull.
 */
#include "slam/planes/hplanar_surface.h"

#include "slam/planes/plane_identifier.h"

#include <cmath>

namespace w {

bool HPlanarSurface::compare_points::operator()(const Eigen::Vector2d& a, const Eigen::Vector2d& b) const {
    // Points within 1 mm on both coordinates are equivalent, so (1.0005, 2.0005) is not inserted
    // beside (1.0, 2.0).
    constexpr double kTol = 0.001;
    if (a.x() < b.x() - kTol) return true;
    if (a.x() > b.x() + kTol) return false;
    return a.y() < b.y() - kTol;
}

HPlanarSurface::HPlanarSurface(const PlanePoints3d& seed) : id(PlaneIdentifier::new_id()) { reset(seed); }

void HPlanarSurface::reset(const PlanePoints3d& pts) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : pts) {
        // The sign of x matches the axes build_orthobasis gives for the normal (0, 1, 0), which
        // lets PlanarSurface copy the hull unchanged.
        points.insert(Eigen::Vector2d(-p.x(), p.z()));
        sum += p;
    }
    mean = sum / double(pts.size());
    hull.clear();
    hull.add_points(Points2d(points.begin(), points.end()));
}

void HPlanarSurface::add_points(const PlanePoints3d& batch) {
    // Default construction avoids drawing an identifier for a temporary. The batch must not be
    // empty: its NaN mean would spread to this surface even with weight 0.
    HPlanarSurface batch_surface;
    batch_surface.reset(batch);
    // Sizes are read before the insertion changes them. With 30 points at height 1.00 and 10 at
    // 1.04 the new height is 1.01.
    const double k = double(points.size()), kb = double(batch_surface.points.size());
    mean = (mean * k + batch_surface.mean * kb) / (k + kb);
    points.insert(batch_surface.points.begin(), batch_surface.points.end());
    hull.add_points(batch_surface.hull.border);
}

void HPlanarSurface::merge_with(const HPlanarSurface& other) {
    const double k = double(points.size()), ko = double(other.points.size());
    mean = (other.mean * ko + mean * k) / (k + ko);
    points.insert(other.points.begin(), other.points.end());
    hull.add_points(other.hull.border);
}

// Written so that NaN heights are never near.
bool horizontal_is_near(const ConvexHull& a, double height_a, const ConvexHull& b, double height_b,
                        double hull_tolerance, double height_tolerance) {
    if (!(std::abs(height_b - height_a) <= height_tolerance)) return false;
    return hulls_touch(a, b, hull_tolerance);
}

bool horizontal_is_near(const ConvexHull& hull, double height, const Eigen::Vector3d& p, double hull_tolerance,
                        double height_tolerance) {
    if (!(std::abs(height - p.y()) <= height_tolerance)) return false;
    return hull.is_near(Eigen::Vector2d(-p.x(), p.z()), hull_tolerance);
}

bool HPlanarSurface::is_near(const HPlanarSurface& other, double hull_tolerance, double height_tolerance) const {
    return horizontal_is_near(hull, mean.y(), other.hull, other.mean.y(), hull_tolerance, height_tolerance);
}

bool HPlanarSurface::is_near(const Eigen::Vector3d& p, double hull_tolerance, double height_tolerance) const {
    return horizontal_is_near(hull, mean.y(), p, hull_tolerance, height_tolerance);
}

}  // namespace w
