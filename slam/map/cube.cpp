/*
 * Models an oriented box by its pose and signed half sizes, and answers which corner, edge or face
 * lies nearest to or farthest from a point. Everything derives from corner: edges and planes are
 * computed from it on each call, so they follow changes to pose or lph, and constant tables link
 * corners, edges and faces. The same file fits a box to points, projects faces into a camera to
 * test them for overlap, and maintains the point ids kept for each face.
 */
#include "slam/map/cube.h"

#include "slam/geometry/projection.h"
#include "slam/planes/plane_from_3_points.h"

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace w {

namespace {

// Corner i + 4 is corner i with the second sign flipped. The tables below rely on this numbering,
// so a change here means changing all of them.
constexpr std::array<std::array<double, 3>, 8> kCornerSigns{{{1, 1, 1},
                                                             {-1, 1, 1},
                                                             {-1, 1, -1},
                                                             {1, 1, -1},
                                                             {1, -1, 1},
                                                             {-1, -1, 1},
                                                             {-1, -1, -1},
                                                             {1, -1, -1}}};
// Edges 0 to 3 run round corners 0 to 3, 4 to 7 round corners 4 to 7, and edge 8 + i joins corner
// i to i + 4.
constexpr std::array<std::array<std::size_t, 2>, 12> kEdges{
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};
// Three corners of each face, enough to define its plane. Opposite faces are 0 and 5, 1 and 3, 2
// and 4.
constexpr std::array<std::array<std::size_t, 3>, 6> kFacePlanes{
    {{0, 1, 2}, {0, 1, 5}, {1, 2, 6}, {3, 2, 6}, {0, 3, 7}, {4, 5, 6}}};
// The same faces in the same order, with their four corners listed round the outline, so
// neighbours in a row share an edge and the row forms a proper quadrilateral.
constexpr std::array<std::array<std::size_t, 4>, 6> kFaceCorners{
    {{3, 2, 1, 0}, {4, 5, 1, 0}, {5, 6, 2, 1}, {3, 7, 6, 2}, {4, 7, 3, 0}, {7, 6, 5, 4}}};
// The three edges that end at each corner: corner 0 belongs to edges 8 (0-4), 3 (3-0) and 0 (0-1).
constexpr std::array<std::array<std::size_t, 3>, 8> kCornerEdges{
    {{8, 3, 0}, {9, 1, 0}, {10, 2, 1}, {11, 3, 2}, {8, 7, 4}, {9, 5, 4}, {10, 6, 5}, {11, 7, 6}}};
constexpr std::array<std::array<std::size_t, 3>, 8> kCornerFaces{
    {{4, 1, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}, {5, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}}};

void check(std::size_t index, std::size_t size, const char* text) {
    if (index >= size) throw std::out_of_range(text);
}

// Index of the first smallest (or, with Greater, largest) value of f over [0, n).
template <typename F, typename Better>
std::size_t arg_best(std::size_t n, F f, Better better) {
    std::size_t best = 0;
    // f(0) is evaluated unconditionally, so n must be at least 1. A later NaN never wins, and a
    // NaN at index 0 is never replaced.
    double best_value = f(0);
    for (std::size_t i = 1; i < n; ++i) {
        const double v = f(i);
        if (better(v, best_value)) {
            best = i;
            best_value = v;
        }
    }
    return best;
}

}  // namespace

Eigen::Vector3d Cube::corner(std::size_t index) const {
    check(index, kCornerSigns.size(), "Cube::Corner : mauvais indice de coin");
    const auto& s = kCornerSigns[index];
    const Eigen::Vector3d c(s[0] * lph[0], s[1] * lph[1], s[2] * lph[2]);
    return pose.R * c + pose.t;
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> Cube::edge(std::size_t index) const {
    check(index, kEdges.size(), "Cube::edge : mauvais indice d'arête");
    return {corner(kEdges[index][0]), corner(kEdges[index][1])};
}

Eigen::Vector4d Cube::plan(std::size_t index) const {
    check(index, kFacePlanes.size(), "Cube::plan : mauvais indice de plan");
    const auto& f = kFacePlanes[index];
    return plane_from_3_points(corner(f[0]), corner(f[1]), corner(f[2]));
}

std::array<std::size_t, 4> Cube::plan_to_corners(std::size_t face) const {
    check(face, kFaceCorners.size(), "Cube::plan_to_corner: mauvais indice de plan");
    return kFaceCorners[face];
}

std::array<Eigen::Vector3d, 4> Cube::plan_to_corners_3d(std::size_t face) const {
    const std::array<std::size_t, 4> c = plan_to_corners(face);
    return {corner(c[0]), corner(c[1]), corner(c[2]), corner(c[3])};
}

std::array<std::size_t, 3> Cube::corner_to_edges(std::size_t index) const {
    check(index, kCornerEdges.size(), "Cube::Edges : mauvais indice de coin");
    return kCornerEdges[index];
}

std::array<std::size_t, 3> Cube::corner_to_plans(std::size_t index) const {
    check(index, kCornerFaces.size(), "Cube::Plans : mauvais indice de coin");
    return kCornerFaces[index];
}

// The sign tells the side of the face's plane, and its direction depends on the corner order in
// kFacePlanes. The value is a true distance only if the plane's normal has unit length.
double Cube::sdistance(const Eigen::Vector3d& p, std::size_t face) const {
    const Eigen::Vector4d pl = plan(face);
    return pl.head<3>().dot(p) + pl[3];
}

double Cube::distance(const Eigen::Vector3d& p, std::size_t face) const { return std::abs(sdistance(p, face)); }

double Cube::distance(const Eigen::Vector3d& p) const { return distance(p, nearest_plan(p)); }

std::size_t Cube::nearest_corner(const Eigen::Vector3d& p) const {
    return arg_best(8, [&](std::size_t i) { return (corner(i) - p).norm(); }, std::less<double>());
}

std::size_t Cube::farthest_corner(const Eigen::Vector3d& p) const {
    return arg_best(8, [&](std::size_t i) { return (corner(i) - p).norm(); }, std::greater<double>());
}

std::size_t Cube::nearest_edge(const Eigen::Vector3d& p) const {
    return arg_best(12, [&](std::size_t i) { return distance_segment(p, edge(i)).norm(); }, std::less<double>());
}

// These are the edges meeting at the nearest corner, which need not be the three with the smallest
// distances.
std::array<std::size_t, 3> Cube::nearest_edges(const Eigen::Vector3d& p) const {
    return corner_to_edges(nearest_corner(p));
}

// Measures to the unbounded plane of each face, so a point far outside the box can still be at
// distance 0 from a face.
std::size_t Cube::nearest_plan(const Eigen::Vector3d& p) const {
    return arg_best(6, [&](std::size_t i) { return distance(p, i); }, std::less<double>());
}

std::array<std::size_t, 3> Cube::nearest_plans(const Eigen::Vector3d& p) const {
    return corner_to_plans(nearest_corner(p));
}

// With identity pose at the origin, lph (1, 2, 3) and p (0.5, 1, 1), the farthest corner is 6 and
// the result {5, 3, 2}; nearest_plans gives the opposite faces {4, 1, 0} through corner 0.
std::array<std::size_t, 3> Cube::farthest_plans(const Eigen::Vector3d& p) const {
    return corner_to_plans(farthest_corner(p));
}

std::ostream& operator<<(std::ostream& os, const Cube& cube) {
    os << "Cube Pose, R=\n" << cube.pose.R << "\nT=" << cube.pose.t.transpose() << "\n";
    os << "Cube LPH : " << cube.lph.transpose() << "\n";
    return os;
}

Cube cube_init(const Points3dList& points) {
    // Starting from inverted infinities lets the first point set both bounds. The list must not be
    // empty: the centre would be infinity minus infinity, a NaN.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d hi = -lo;
    for (const Eigen::Vector3d& p : points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    std::cout << lo.transpose() << "\n" << hi.transpose() << std::endl;
    const Eigen::Vector3d centre = (lo + hi) / 2.0;
    // centre - hi makes the half sizes negative, so corner 0 is the minimum corner. Bounds (0, 0,
    // 0) and (2, 4, 6) give centre (1, 2, 3) and lph (-1, -2, -3).
    return Cube(fq::Transform_<double>(Eigen::Matrix3d::Identity(), centre), centre - hi);
}

// Returns the offset vector from the line through both ends to p; callers take its norm. s is not
// limited to [0, 1]: for a = (0, 0, 0), b = (2, 0, 0) and p = (3, 1, 0) it is 1.5 and the result
// is (0, 1, 0). The ends must differ, or the division is 0/0.
Eigen::Vector3d distance_segment(const Eigen::Vector3d& p, const std::pair<Eigen::Vector3d, Eigen::Vector3d>& ab) {
    const Eigen::Vector3d& a = ab.first;
    const Eigen::Vector3d d = ab.second - a;
    const double s = (p - a).dot(d) / d.squaredNorm();
    return p - (a + s * d);
}

Quad4 project_corners(const CameraPose& camera, const Cube& cube, const std::array<std::size_t, 4>& corners) {
    // The zeros give every entry a defined value even where project writes nothing.
    Quad4 out{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
    for (std::size_t k = 0; k < 4; ++k) project(camera, cube.corner(corners[k]), out[k]);
    return out;
}

// Only the corners of a are tested against b, so swapping the arguments can change the answer;
// check_plan therefore asks in both directions.
bool at_least_one_corner_is_inside_quad(const Quad4& a, const Quad4& b) {
    const Quad quad(b[0], b[1], b[2], b[3]);
    for (const Eigen::Vector2d& p : a)
        if (is_inside_quad(p, quad)) return true;
    return false;
}

// Flag i is true when no corner of quad i lies inside either of the other two.
std::array<bool, 3> check_plan(const Quad4& q0, const Quad4& q1, const Quad4& q2) {
    return {!at_least_one_corner_is_inside_quad(q0, q1) && !at_least_one_corner_is_inside_quad(q0, q2),
            !at_least_one_corner_is_inside_quad(q1, q0) && !at_least_one_corner_is_inside_quad(q1, q2),
            !at_least_one_corner_is_inside_quad(q2, q0) && !at_least_one_corner_is_inside_quad(q2, q1)};
}

void CubeHistorique::remove(std::int32_t) {
    // A set iterates in ascending order, so the smallest ids go first: a face with kKept + 2 ids
    // loses its two lowest.
    for (std::set<std::int32_t>& ids : face_p3ds)
        while (ids.size() > kKept) ids.erase(ids.begin());
}

void CubeHistorique::update_p3ds_for_display(const Points3dList& p3ds) {
    for (std::size_t f = 0; f < 6; ++f) {
        face_display[f].clear();
        // Ids outside the list are left out of the display but stay in face_p3ds, so the two
        // cannot be paired by position.
        for (std::int32_t id : face_p3ds[f])
            if (id >= 0 && std::size_t(id) < p3ds.size()) face_display[f].push_back(p3ds[std::size_t(id)]);
    }
}

}  // namespace w
