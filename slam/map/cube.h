// w::Cube: a box placed in the map (pose and half extents) with its corner, edge and face tables,
// nearest and farthest queries, and the per-face point history w::CubeHistorique.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/quad.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <utility>
#include <vector>

namespace w {

using Points3dList = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// Corners in box coordinates (L, P, H the half extents lph):
// 0 (L, P, H), 1 (−L, P, H), 2 (−L, P, −H), 3 (L, P, −H), 4..7 the same with −P.
// Edges: 0-3 around the +P face, 4-7 around the −P face, 8-11 joining them. Faces ("plans")
// as planes (n, d) through three corners. Every indexed query throws std::out_of_range for an
// index outside its table.
struct Cube {
    fq::Transform_<double> pose;  // box to world, centred on the translation
    Eigen::Vector3d lph = Eigen::Vector3d::Zero();

    Cube() = default;
    Cube(const fq::Transform_<double>& pose_, const Eigen::Vector3d& lph_) : pose(pose_), lph(lph_) {}

    Eigen::Vector3d center() const { return pose.t; }
    // Half the box diagonal.
    double size() const { return lph.norm(); }

    Eigen::Vector3d corner(std::size_t index) const;
    std::pair<Eigen::Vector3d, Eigen::Vector3d> edge(std::size_t index) const;
    Eigen::Vector4d plan(std::size_t index) const;
    std::array<std::size_t, 4> plan_to_corners(std::size_t face) const;
    std::array<Eigen::Vector3d, 4> plan_to_corners_3d(std::size_t face) const;
    std::array<std::size_t, 3> corner_to_edges(std::size_t corner) const;
    std::array<std::size_t, 3> corner_to_plans(std::size_t corner) const;

    // n·p + d of the face's plane, and its absolute value; distance(p) is the smallest over faces.
    double sdistance(const Eigen::Vector3d& p, std::size_t face) const;
    double distance(const Eigen::Vector3d& p, std::size_t face) const;
    double distance(const Eigen::Vector3d& p) const;

    // First of equal minima / maxima.
    std::size_t nearest_corner(const Eigen::Vector3d& p) const;
    std::size_t farthest_corner(const Eigen::Vector3d& p) const;
    // Nearest edge line (through its two corners, not limited to the segment).
    std::size_t nearest_edge(const Eigen::Vector3d& p) const;
    std::array<std::size_t, 3> nearest_edges(const Eigen::Vector3d& p) const;
    std::size_t nearest_plan(const Eigen::Vector3d& p) const;
    std::array<std::size_t, 3> nearest_plans(const Eigen::Vector3d& p) const;
    std::array<std::size_t, 3> farthest_plans(const Eigen::Vector3d& p) const;
};

// "Cube Pose, R=\n" R "\nT=" t "\nCube LPH : " lph "\n".
std::ostream& operator<<(std::ostream& os, const Cube& cube);

// Axis-aligned box around the points: prints the component-wise minimum and maximum (one row
// each) to standard output, returns identity rotation, centre (min + max)/2 and lph =
// (min + max)/2 − max (the negated half sizes: the same box with relabelled corners). An empty
// list gives infinite and NaN values.
Cube cube_init(const Points3dList& points);

// p − (a + s·(b − a)), s = ((p − a)·(b − a)) / |b − a|²: offset from the line through a and b.
Eigen::Vector3d distance_segment(const Eigen::Vector3d& p, const std::pair<Eigen::Vector3d, Eigen::Vector3d>& ab);

using Quad4 = std::array<Eigen::Vector2d, 4>;

// The four corners projected with project() in the given order; failed projections are not
// reported (their pixels are whatever project left).
Quad4 project_corners(const CameraPose& camera, const Cube& cube, const std::array<std::size_t, 4>& corners);
// Some corner of a lies strictly inside b.
bool at_least_one_corner_is_inside_quad(const Quad4& a, const Quad4& b);
// Entry k: no corner of quad k lies inside either other quad.
std::array<bool, 3> check_plan(const Quad4& q0, const Quad4& q1, const Quad4& q2);

// Per face of a cube: the ids of the map points on it and their positions for display. The
// face accessors throw std::out_of_range for a face outside 0..5.
struct CubeHistorique {
    static constexpr std::size_t kKept = 250;

    std::array<std::set<std::int32_t>, 6> face_p3ds;
    std::array<Points3dList, 6> face_display;

    std::set<std::int32_t>& operator()(std::size_t face) { return face_p3ds.at(face); }
    const std::set<std::int32_t>& operator()(std::size_t face) const { return face_p3ds.at(face); }
    bool find(std::size_t face, std::int32_t id) const { return face_p3ds.at(face).count(id) != 0; }
    void insert(std::size_t face, std::int32_t id) { face_p3ds.at(face).insert(id); }
    // Keeps the 250 largest ids of every face; the argument is not used.
    void remove(std::int32_t unused = 0);
    // Rebuilds each face's display list from the points' positions, ascending id; ids outside the
    // list are skipped.
    void update_p3ds_for_display(const Points3dList& p3ds);
};

}  // namespace w
