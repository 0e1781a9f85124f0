/*
 * Builds and grows light surfaces that keep a hull and, except for horizontal ones, a 3-D border
 * in place of their points. New points join the vertices already in the hull, so code that changes
 * the plane has to clear the hull first. The kinds with a running mean weight it by count, and
 * reset starts them afresh from the points it is given. Outside the horizontal kind, nearness of
 * two surfaces compares normals first and then border vertices.
 */
#include "slam/planes/planar_surface_lite.h"

#include "slam/core/plane.h"
#include "slam/planes/hplanar_surface.h"

#include <cmath>

namespace w {

// Vertical identifiers count down and horizontal ones up, so the two kinds stay apart when they
// share one list.
std::atomic<int> VPlanarSurfaceLite::last_id{0};
std::atomic<int> HPlanarSurfaceLite::last_id{0};

namespace {

constexpr double kPi = 3.141592653589793;

Eigen::Vector3d mean_of(const PlanePoints3d& points) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : points) sum += p;
    return sum / double(points.size());
}

Points2d horizontal_coordinates(const PlanePoints3d& points) {
    Points2d uv;
    uv.reserve(points.size());
    for (const Eigen::Vector3d& p : points) uv.emplace_back(-p.x(), p.z());
    return uv;
}

// Either surface has a border entry near the other.
template <class A, class B>
bool borders_near(const A& a, const B& b, double hull_tolerance, double plane_tolerance) {
    // Both directions are needed: with a small patch in the middle of a large wall, the wall's
    // corners are far from the patch and only the patch's own corners lie near the other hull.
    for (const Eigen::Vector3d& p : a.border)
        if (b.is_near(p, hull_tolerance, plane_tolerance)) return true;
    for (const Eigen::Vector3d& p : b.border)
        if (a.is_near(p, hull_tolerance, plane_tolerance)) return true;
    return false;
}

// With tolerance 0.785, a = 3.0 is close enough to antiparallel (π − 3.0 = 0.14) and a = 1.57 is
// beyond. A NaN angle, which acos gives for a dot product rounded above 1, compares false and so
// counts as within.
bool beyond_angle(double a, double tolerance) { return tolerance < a && tolerance < kPi - a; }

}  // namespace

PlanarSurfaceLite::PlanarSurfaceLite(const Plan& plan_, const PlanePoints3d& points) : plan(plan_) {
    update_border(points);
}

void PlanarSurfaceLite::add_points(const PlanePoints3d& points) {
    // The border vertices enter the fit as single points, so earlier points act on the new plane
    // only through them.
    PlanePoints3d all = points;
    all.insert(all.end(), border.begin(), border.end());
    PlaneEquationFrom3DPoints<double> fit;
    const Eigen::Vector4d equation = fit.compute_plane(all.begin(), all.end(), all.size());
    plan.reset(equation, fit.centroid);
    // The old vertices are re-expressed in the new plane's coordinates (through their 3-D border
    // points): the refit moves the origin, and old 2-D values would shift the hull.
    hull.clear();
    update_border(all);
}

bool PlanarSurfaceLite::is_near(const PlanarSurfaceLite& other, double hull_tolerance, double plane_tolerance) const {
    const Eigen::Vector3d n = plan.equation.head<3>(), m = other.plan.equation.head<3>();
    // For unit normals a difference of length 0.1 is an angle of about 5.7 degrees.
    if ((n - m).norm() > 0.1 && (n + m).norm() > 0.1) return false;
    return borders_near(*this, other, hull_tolerance, plane_tolerance);
}

bool PlanarSurfaceLite::is_near(const Eigen::Vector3d& p, double hull_tolerance, double plane_tolerance) const {
    if (!(std::abs(plan.distance(p)) <= plane_tolerance)) return false;
    return hull.is_near(plan.to_plan(p), hull_tolerance);
}

void PlanarSurfaceLite::update_border(const PlanePoints3d& points) {
    Points2d uv;
    uv.reserve(points.size());
    for (const Eigen::Vector3d& p : points) uv.push_back(plan.to_plan(p));
    hull.add_points(uv);
    border.clear();
    border.reserve(hull.border.size());
    for (const Eigen::Vector2d& q : hull.border) border.push_back(plan.from_plan(q));
}

VPlanarSurfaceLite::VPlanarSurfaceLite(const Plan& plan_, const PlanePoints3d& points) {
    plan = plan_;
    id = --last_id;
    update_border(points);
}

void VPlanarSurfaceLite::reset(const Plan& plan_, const PlanePoints3d& points) {
    mean = mean_of(points);
    count = points.size();
    plan = plan_;
    hull.clear();
    update_border(points);
}

void VPlanarSurfaceLite::add_points(const PlanePoints3d& points) {
    if (points.empty()) return;
    const double n = double(points.size()), c = double(count);
    mean = (mean_of(points) * n + mean * c) / (n + c);
    count += points.size();
    update_border(points);
}

void VPlanarSurfaceLite::merge_with(const VPlanarSurfaceLite& other) {
    const double c1 = double(count), c2 = double(other.count);
    // Two surfaces that never counted a point weigh alike: 0/0 would give a NaN plane.
    const double w1 = c1 + c2 > 0 ? c1 / (c1 + c2) : 0.5;
    // Counts of 300 and 100 give weights 0.75 and 0.25. A freshly built surface has count 0, so
    // merging it with a counted one leaves the counted one's plane and mean in force.
    const double w2 = 1.0 - w1;
    // The same wall can be seeded with either normal sign (the seeding takes it from the point
    // order): averaging (n, d) with (−n, −d) would pull the plane towards the origin, so the other
    // equation is first turned to face this one.
    Eigen::Vector4d other_equation = other.plan.equation;
    if (plan.equation.head<3>().dot(other_equation.head<3>()) < 0) other_equation = -other_equation;
    Eigen::Vector4d e = w1 * plan.equation + w2 * other_equation;
    const Eigen::Vector3d m = w1 * mean + w2 * other.mean;
    if (e.head<3>().squaredNorm() > 0) e.head<3>() /= e.head<3>().norm();
    Plan merged;
    merged.reset(e, m);
    PlanePoints3d both = border;
    both.insert(both.end(), other.border.begin(), other.border.end());
    // The reset recounts from the border vertices alone: two quadrilaterals give count 8, whatever
    // they had counted before.
    reset(merged, both);
}

bool VPlanarSurfaceLite::is_near(const VPlanarSurfaceLite& other, double hull_tolerance, double plane_tolerance,
                                 double angle_tolerance) const {
    Eigen::Vector2d g(plan.equation.x(), plan.equation.z()), r(other.plan.equation.x(), other.plan.equation.z());
    // Dropping the y part shortens the normal, so it is scaled back to length 1 for acos. A normal
    // along y leaves a zero vector, whose angle of π/2 fails any tolerance below that.
    if (g.squaredNorm() > 0) g /= g.norm();
    if (r.squaredNorm() > 0) r /= r.norm();
    if (beyond_angle(std::acos(g.dot(r)), angle_tolerance)) return false;
    return borders_near(*this, other, hull_tolerance, plane_tolerance);
}

bool VPlanarSurfaceLite::is_near(const Eigen::Vector3d& p, const Eigen::Vector3d& m, double hull_tolerance,
                                 double plane_tolerance, double angle_tolerance) const {
    const double a = std::acos(plan.equation.head<3>().dot(m));
    if (beyond_angle(a, angle_tolerance) || !(std::abs(plan.distance(p)) <= plane_tolerance)) return false;
    return hull.is_near(plan.to_plan(p), hull_tolerance);
}

HPlanarSurfaceLite::HPlanarSurfaceLite(const PlanePoints3d& points) : id(++last_id) { reset(points); }

void HPlanarSurfaceLite::reset(const PlanePoints3d& points) {
    mean = mean_of(points);
    count = points.size();
    hull.clear();
    hull.add_points(horizontal_coordinates(points));
}

void HPlanarSurfaceLite::add_points(const PlanePoints3d& points) {
    const double n = double(points.size()), c = double(count);
    // Three points at height 0 followed by one at 0.08 give 0.02. The batch must not be empty:
    // mean_of would return NaN, and the weight n = 0 does not cancel it.
    mean = (mean * c + mean_of(points) * n) / (c + n);
    count += points.size();
    hull.add_points(horizontal_coordinates(points));
}

void HPlanarSurfaceLite::merge_with(const HPlanarSurfaceLite& other) {
    const double c = double(count), co = double(other.count);
    mean = (mean * c + other.mean * co) / (c + co);
    count += other.count;
    // The other hull's vertices are already (−x, z) pairs, so they go in without conversion.
    hull.add_points(other.hull.border);
}

bool HPlanarSurfaceLite::is_near(const HPlanarSurfaceLite& other, double hull_tolerance, double height_tolerance) const {
    return horizontal_is_near(hull, mean.y(), other.hull, other.mean.y(), hull_tolerance, height_tolerance);
}

bool HPlanarSurfaceLite::is_near(const Eigen::Vector3d& p, double hull_tolerance, double height_tolerance) const {
    return horizontal_is_near(hull, mean.y(), p, hull_tolerance, height_tolerance);
}

}  // namespace w
