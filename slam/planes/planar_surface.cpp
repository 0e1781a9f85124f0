/*
 * Holds general planar surfaces as a plane, a 3-D point set, a 2-D hull in the plane's frame and
 * the hull's border in 3-D. Other surface types are converted into this form, and vertical
 * surfaces are compared and merged in it. Hull coordinates have meaning only in the frame they
 * were computed in, so a change of plane is followed by a rebuild of hull and border from the
 * points.
 */
#include "slam/planes/planar_surface.h"

#include "slam/core/plane.h"
#include "slam/planes/hplanar_surface.h"
#include "slam/planes/planar_surface_lite.h"
#include "slam/planes/plane_identifier.h"

#include <cmath>

namespace w {

// Starts at 1; 0 is the value a default-constructed HPlanarSurface holds.
std::atomic<int> PlaneIdentifier::_id_counter{1};

bool PlanarSurface::compare_points::operator()(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const {
    constexpr double kTol = 0.001;
    if (a.x() < b.x() - kTol) return true;
    if (a.x() > b.x() + kTol) return false;
    if (a.y() < b.y() - kTol) return true;
    if (a.y() > b.y() + kTol) return false;
    return a.z() < b.z() - kTol;
}

namespace {

Plan horizontal_plan(double height) {
    Plan plan;
    // The frame gets the axes (−x, z) with its origin on the y axis, so a horizontal surface's
    // hull is valid in it as it stands.
    plan.reset(Eigen::Vector4d(0, 1, 0, -height), Eigen::Vector3d(0, height, 0));
    return plan;
}

void border_from_hull(PlanarSurface& s) {
    s.border.clear();
    s.border.reserve(s.hull.border.size());
    for (const Eigen::Vector2d& q : s.hull.border) s.border.push_back(s.plan.from_plan(q));
}

}  // namespace

PlanarSurface::PlanarSurface(const Plan& plan_, const PlanePoints3d& points_)
    : id(PlaneIdentifier::new_id()), plan(plan_), points(points_.begin(), points_.end()) {
    update_border();
}

PlanarSurface::PlanarSurface(const HPlanarSurface& h) : id(h.id), plan(horizontal_plan(h.mean.y())), hull(h.hull) {
    // Undoes the sign of x and puts every point at the mean height; individual heights are not
    // kept.
    for (const Eigen::Vector2d& q : h.points) points.insert(Eigen::Vector3d(-q.x(), h.mean.y(), q.y()));
    border_from_hull(*this);
}

PlanarSurface::PlanarSurface(const HPlanarSurfaceLite& l) : id(l.id), plan(horizontal_plan(l.mean.y())), hull(l.hull) {
    // The hull vertices serve as the point set, and the set drops the closing vertex that repeats
    // the first.
    for (const Eigen::Vector2d& q : l.hull.border) points.insert(Eigen::Vector3d(-q.x(), l.mean.y(), q.y()));
    border_from_hull(*this);
}

PlanarSurface::PlanarSurface(const PlanarSurfaceLite& l)
    : id(PlaneIdentifier::new_id()), plan(l.plan), border(l.border), hull(l.hull), points(l.border.begin(), l.border.end()) {}

PlanarSurface::PlanarSurface(const VPlanarSurfaceLite& v)
    : id(v.id), plan(v.plan), border(v.border), hull(v.hull), points(v.border.begin(), v.border.end()) {}

void PlanarSurface::add_points(const PlanePoints3d& new_points) {
    points.insert(new_points.begin(), new_points.end());
    PlaneEquationFrom3DPoints<double> fit;
    // The fit runs over old and new points together. It changes the frame, so update_border must
    // follow reset.
    const Eigen::Vector4d equation = fit.compute_plane(points.begin(), points.end(), points.size());
    plan.reset(equation, fit.centroid);
    update_border();
}

bool PlanarSurface::is_near(const Eigen::Vector3d& p, double hull_tolerance, double plane_tolerance) const {
    // The negated comparison also rejects a NaN distance.
    if (!(std::abs(plan.distance(p)) <= plane_tolerance)) return false;
    return hull.is_near(plan.to_plan(p), hull_tolerance);
}

void PlanarSurface::update_border() {
    Points2d uv;
    uv.reserve(points.size());
    for (const Eigen::Vector3d& p : points) uv.push_back(plan.to_plan(p));
    // Without this, add_points would mix vertices from the previous frame with the new
    // coordinates.
    hull.clear();
    hull.add_points(uv);
    border_from_hull(*this);
}

bool vertical_is_near(const PlanarSurface& a, const PlanarSurface& b, double hull_tolerance, double plane_tolerance) {
    const Eigen::Vector3d na = a.plan.equation.head<3>(), nb = b.plan.equation.head<3>();
    // Both signs are tried because (n, d) and (−n, −d) describe the same plane. For unit normals
    // 0.02 is an angle of about 1.1 degrees.
    if ((na - nb).norm() > 0.02 && (na + nb).norm() > 0.02) return false;
    for (const Eigen::Vector3d& p : a.points)
        if (b.is_near(p, hull_tolerance, plane_tolerance)) return true;
    for (const Eigen::Vector3d& p : b.points)
        if (a.is_near(p, hull_tolerance, plane_tolerance)) return true;
    return false;
}

void vertical_merge_with(PlanarSurface& a, const PlanarSurface& b) {
    PlanePoints3d all(a.points.begin(), a.points.end());
    all.insert(all.end(), b.points.begin(), b.points.end());
    Eigen::Vector3d m = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : all) m += p;
    m /= double(a.points.size() + b.points.size());
    // References into a.plan, so e must be complete before the reset below overwrites it.
    const Eigen::Vector4d& ea = a.plan.equation;
    const Eigen::Vector4d& eb = b.plan.equation;
    Eigen::Vector4d e = 0.5 * (ea + eb);
    // A large difference means opposite normals, so b's equation is negated before averaging. For
    // (1, 0, 0, −2) and (−1, 0, 0, 2.02) the difference is 2 and the result (1, 0, 0, −2.01),
    // where the plain average would cancel the normal.
    if ((ea.head<3>() - eb.head<3>()).norm() > 0.5) e = 0.5 * (ea - eb);
    e.head<3>() /= e.head<3>().norm();
    a.plan.reset(e, m);
    a.points = PlanarSurface::PointSet(all.begin(), all.end());
    a.update_border();
}

namespace {

// Rotates the border in place and returns the rotated plane, with the mean vertex as origin. The
// border must not be empty, or the division gives a NaN origin.
Plan rotated_plan(const Eigen::Matrix3d& R, const Plan& plan, PlanePoints3d& border) {
    Eigen::Vector3d m = Eigen::Vector3d::Zero();
    for (Eigen::Vector3d& q : border) {
        q = R * q;
        m += q;
    }
    m /= double(border.size());
    Eigen::Vector4d e;
    // The constant term stays because the rotation is about the world origin: (R·n)·(R·p) equals
    // n·p.
    e << R * plan.equation.head<3>(), plan.equation(3);
    Plan out;
    out.reset(e, m);
    return out;
}

}  // namespace

template <>
void plane_rotation<PlanarSurface>(Eigen::Matrix3d R, PlanarSurface& s) {
    PlanePoints3d border = s.border;
    s.plan = rotated_plan(R, s.plan, border);
    // The rotated border vertices replace the whole point set, so interior points are gone
    // afterwards. The hull is recomputed because reset chooses new in-plane axes instead of
    // rotating the old ones.
    s.points = PlanarSurface::PointSet(border.begin(), border.end());
    s.update_border();
}

template <>
void plane_rotation<VPlanarSurfaceLite>(Eigen::Matrix3d R, VPlanarSurfaceLite& s) {
    // A copy, since rotated_plan changes its argument and s.border should not be passed to the
    // surface's own reset.
    PlanePoints3d border = s.border;
    const Plan plan = rotated_plan(R, s.plan, border);
    s.reset(plan, border);
}

}  // namespace w
