/*
 * Pins down a box given by a pose and three half sizes: the numbering of its corners, edges and
 * faces, its distance queries, its fit to points, the id history kept per face and the overlap
 * test of projected faces. Corner numbers are the base of the rest, since edges and faces are
 * lists of corners and the nearest edges and farthest faces are looked up from a corner. One test
 * proves the tables geometrically, another fixes their exact order, and the queries are compared
 * with plain searches on a rotated box.
 */
#include "slam/map/cube.h"

#include "slam/cameras/legacy_rig.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

namespace {

// Three different half sizes make a swapped axis visible, and the identity pose makes box and
// world coordinates the same.
w::Cube cube_123() { return w::Cube(fq::Transform_<double>(), Eigen::Vector3d(1, 2, 3)); }

// Distance from p to the line through a and b: |(p − a) × (b − a)| / |b − a|.
double line_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return (p - a).cross(b - a).norm() / (b - a).norm();
}

}  // namespace

TEST(Cube, CornerEdgeAndFaceTables) {
    const w::Cube cube = cube_123();
    EXPECT_TRUE(cube.corner(6).isApprox(Eigen::Vector3d(-1, -2, -3)));
    EXPECT_TRUE(cube.corner(0).isApprox(Eigen::Vector3d(1, 2, 3)));
    const auto e9 = cube.edge(9);
    EXPECT_TRUE(e9.first.isApprox(Eigen::Vector3d(-1, 2, 3)));
    EXPECT_TRUE(e9.second.isApprox(Eigen::Vector3d(-1, -2, 3)));
    EXPECT_EQ(cube.nearest_corner(Eigen::Vector3d(5, 5, 5)), 0u);
    EXPECT_EQ(cube.farthest_corner(Eigen::Vector3d(5, 5, 5)), 6u);
    // The distance goes to the nearest face plane, so the centre gives the smallest half size, 1,
    // and not 0.
    EXPECT_NEAR(cube.distance(cube.center()), 1.0, 1e-12);
    // The size is half the diagonal: √(1 + 4 + 9) = √14.
    EXPECT_NEAR(cube.size(), std::sqrt(14.0), 1e-12);

    // Every edge joins corners differing in one coordinate; every face plane holds its four
    // corners; each corner's edges and faces contain it.
    for (std::size_t e = 0; e < 12; ++e) {
        const auto [a, b] = cube.edge(e);
        // Counting changed coordinates works only because the box is axis-aligned; along an edge
        // of a rotated box several would change.
        EXPECT_EQ(((a - b).array().abs() > 1e-9).count(), 1) << e;
    }
    for (std::size_t f = 0; f < 6; ++f) {
        const Eigen::Vector4d plane = cube.plan(f);
        // With a unit normal, n·p + d is a true distance, which sdistance depends on.
        EXPECT_NEAR(plane.head<3>().norm(), 1.0, 1e-12);
        for (const Eigen::Vector3d& c : cube.plan_to_corners_3d(f)) EXPECT_NEAR(cube.sdistance(c, f), 0.0, 1e-12) << f;
    }
    for (std::size_t c = 0; c < 8; ++c) {
        for (std::size_t e : cube.corner_to_edges(c)) {
            const auto [a, b] = cube.edge(e);
            EXPECT_TRUE(a.isApprox(cube.corner(c)) || b.isApprox(cube.corner(c))) << c << " " << e;
        }
        for (std::size_t f : cube.corner_to_plans(c)) EXPECT_NEAR(cube.distance(cube.corner(c), f), 0.0, 1e-12);
    }
}

TEST(Cube, TablesInTheirOrder) {
    // The orders matter to the callers (projected faces, nearest edges and faces), not only the
    // membership the geometric checks above prove.
    const w::Cube cube = cube_123();
    const std::array<std::size_t, 4> face_corners[6] = {{3, 2, 1, 0}, {4, 5, 1, 0}, {5, 6, 2, 1},
                                                        {3, 7, 6, 2}, {4, 7, 3, 0}, {7, 6, 5, 4}};
    // Three corners per face whose order fixes the sign of the normal. Face 0 uses corners 0, 1, 2
    // and gives (0, −1, 0, 2), pointing inwards; face 1 uses 0, 1, 5 and gives (0, 0, 1, −3),
    // pointing outwards. The sign of sdistance therefore has no common meaning of inside or
    // outside across faces.
    const std::size_t face_planes[6][3] = {{0, 1, 2}, {0, 1, 5}, {1, 2, 6}, {3, 2, 6}, {0, 3, 7}, {4, 5, 6}};
    for (std::size_t f = 0; f < 6; ++f) {
        EXPECT_EQ(cube.plan_to_corners(f), face_corners[f]) << f;
        const Eigen::Vector3d a = cube.corner(face_planes[f][0]), b = cube.corner(face_planes[f][1]),
                              c = cube.corner(face_planes[f][2]);
        const Eigen::Vector3d n = (b - a).cross(c - a).normalized();
        EXPECT_TRUE(cube.plan(f).isApprox((Eigen::Vector4d() << n, -n.dot(a)).finished(), 1e-12)) << f;
    }
    const std::array<std::size_t, 3> corner_edges[8] = {{8, 3, 0},  {9, 1, 0}, {10, 2, 1}, {11, 3, 2},
                                                        {8, 7, 4},  {9, 5, 4}, {10, 6, 5}, {11, 7, 6}};
    const std::array<std::size_t, 3> corner_faces[8] = {{4, 1, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0},
                                                        {5, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}};
    // Multiplied by the half sizes, each row gives a corner: row 6 becomes (−1, −2, −3), opposite
    // corner 0.
    const Eigen::Vector3d signs[8] = {{1, 1, 1},   {-1, 1, 1},   {-1, 1, -1},  {1, 1, -1},
                                      {1, -1, 1},  {-1, -1, 1},  {-1, -1, -1}, {1, -1, -1}};
    for (std::size_t c = 0; c < 8; ++c) {
        EXPECT_EQ(cube.corner_to_edges(c), corner_edges[c]) << c;
        EXPECT_EQ(cube.corner_to_plans(c), corner_faces[c]) << c;
        EXPECT_TRUE(cube.corner(c).isApprox(signs[c].cwiseProduct(cube.lph))) << c;
    }
    // The direction of an edge counts too: edge 3 runs from corner 3 to corner 0, and edge 7 from
    // 7 to 4.
    const std::size_t edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (std::size_t e = 0; e < 12; ++e) {
        EXPECT_EQ(cube.edge(e).first, cube.corner(edges[e][0])) << e;
        EXPECT_EQ(cube.edge(e).second, cube.corner(edges[e][1])) << e;
    }
}

TEST(Cube, IndicesOutsideTheTablesThrow) {
    const w::Cube cube = cube_123();
    // Each index is the first one past its table, except the last case, which takes the largest
    // std::size_t. The sdistance case expects the message of plan, as the face index is checked
    // there.
    const struct {
        std::function<void()> call;
        const char* text;  // nullptr: any text
    } cases[] = {
        {[&] { cube.corner(8); }, "Cube::Corner : mauvais indice de coin"},
        {[&] { cube.edge(12); }, "Cube::edge : mauvais indice d'arête"},
        {[&] { cube.plan(6); }, "Cube::plan : mauvais indice de plan"},
        {[&] { cube.plan_to_corners(6); }, "Cube::plan_to_corner: mauvais indice de plan"},
        {[&] { cube.plan_to_corners_3d(6); }, "Cube::plan_to_corner: mauvais indice de plan"},
        {[&] { cube.corner_to_plans(8); }, "Cube::Plans : mauvais indice de coin"},
        {[&] { cube.corner_to_edges(8); }, nullptr},
        {[&] { cube.sdistance(Eigen::Vector3d::Zero(), 6); }, "Cube::plan : mauvais indice de plan"},
        {[&] { cube.corner(std::size_t(-1)); }, "Cube::Corner : mauvais indice de coin"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // A call that returns normally would otherwise pass unnoticed, since the checks sit in
            // the catch block.
            ADD_FAILURE() << "no exception; expected " << (c.text ? c.text : "out_of_range");
        } catch (const std::out_of_range& e) {
            if (c.text) {
                EXPECT_STREQ(e.what(), c.text);
            }
        }
    }
    w::CubeHistorique history;
    EXPECT_THROW(history(6), std::out_of_range);
    EXPECT_THROW(history.insert(6, 1), std::out_of_range);
    EXPECT_THROW(history.find(7, 1), std::out_of_range);
}

TEST(Cube, NearestQueriesAgainstPlainSearches) {
    // A fixed seed repeats the same points on every run, so a failure can be reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    const w::Cube cube(fq::Transform_<double>(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 0.5).normalized())
                                                  .toRotationMatrix(),
                                              Eigen::Vector3d(0.5, -1, 2)),
                       Eigen::Vector3d(0.5, 1.0, 1.5));
    for (int k = 0; k < 200; ++k) {
        const Eigen::Vector3d p(u(rng), u(rng), u(rng));
        std::size_t best_edge = 0;
        for (std::size_t e = 1; e < 12; ++e) {
            const auto [a, b] = cube.edge(e);
            const auto [a0, b0] = cube.edge(best_edge);
            // Strict comparison keeps the lowest edge number on a tie.
            if (line_distance(p, a, b) < line_distance(p, a0, b0)) best_edge = e;
            // Despite its name, distance_segment is held to the distance from the infinite line
            // through both ends, even when the nearest point of that line lies beyond the edge.
            EXPECT_NEAR(w::distance_segment(p, cube.edge(e)).norm(), line_distance(p, a, b), 1e-9);
        }
        EXPECT_EQ(cube.nearest_edge(p), best_edge);
        // The point in box coordinates: the nearest face plane is the smallest of |L ∓ x| etc.
        const Eigen::Vector3d q = cube.pose.R.transpose() * (p - cube.pose.t);
        // The search covers six unbounded planes, not the face rectangles: a point at box
        // coordinates (0.5, 3, 0) is at distance 0, though it lies well outside the box.
        double smallest = 1e300;
        for (int axis = 0; axis < 3; ++axis)
            smallest = std::min({smallest, std::abs(q[axis] - cube.lph[axis]), std::abs(q[axis] + cube.lph[axis])});
        EXPECT_NEAR(cube.distance(p), smallest, 1e-9);
        // The three edges come in the table order of the nearest corner, not sorted by their
        // distance to p.
        EXPECT_EQ(cube.nearest_edges(p), cube.corner_to_edges(cube.nearest_corner(p)));
        EXPECT_EQ(cube.farthest_plans(p), cube.corner_to_plans(cube.farthest_corner(p)));
    }
}

TEST(Cube, CubeInitGivesTheNegatedHalfSizes) {
    // The centre is the middle of the bounds, (0 + 2) / 2 and so on, giving (1, 2, 3). The mean of
    // the three points would have y = 5/3 instead.
    const w::Points3dList points{{0, 0, 0}, {2, 4, 6}, {1, 1, 1}};
    const w::Cube cube = w::cube_init(points);
    EXPECT_TRUE(cube.center().isApprox(Eigen::Vector3d(1, 2, 3)));
    EXPECT_TRUE(cube.lph.isApprox(Eigen::Vector3d(-1, -2, -3)));
    // Negative half sizes turn the corner numbering round, so corner 0 is the minimum of the
    // points: (1, 2, 3) + (−1, −2, −3). Against a zero vector isApprox is a relative test and
    // accepts only exact zeros.
    EXPECT_TRUE(cube.corner(0).isApprox(Eigen::Vector3d(0, 0, 0)));
    // Without points there is no exception; the centre comes out non-finite, which callers have to
    // check.
    const w::Cube empty = w::cube_init({});
    EXPECT_FALSE(empty.center().allFinite());
}

TEST(Cube, HistoryKeepsTheLargestIdsAndDisplaysKnownOnes) {
    w::CubeHistorique history;
    for (int id = 0; id < 260; ++id) history.insert(2, id);
    history.insert(4, 7);
    // Of the ids 0 to 259 the ten smallest go, leaving 10 to 259. The limit of 250 holds per face,
    // so the single id on face 4 stays.
    history.remove();
    EXPECT_EQ(history(2).size(), 250u);
    EXPECT_EQ(*history(2).begin(), 10);
    EXPECT_TRUE(history.find(2, 259));
    EXPECT_FALSE(history.find(2, 9));
    EXPECT_EQ(history(4).size(), 1u);

    w::CubeHistorique small;
    small.insert(0, 2);
    small.insert(0, 0);
    small.insert(0, 50);  // not in the point list: skipped
    // Ids index the point list and are shown in ascending order: 2 was inserted before 0, yet the
    // first point comes first.
    small.update_p3ds_for_display({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    ASSERT_EQ(small.face_display[0].size(), 2u);
    EXPECT_TRUE(small.face_display[0][0].isApprox(Eigen::Vector3d(1, 1, 1)));
    EXPECT_TRUE(small.face_display[0][1].isApprox(Eigen::Vector3d(3, 3, 3)));
}

TEST(Cube, ProjectedFacesOverlapTest) {
    const w::Quad4 unit{Eigen::Vector2d(0, 0), Eigen::Vector2d(10, 0), Eigen::Vector2d(10, 10), Eigen::Vector2d(0, 10)};
    const w::Quad4 inner{Eigen::Vector2d(2, 2), Eigen::Vector2d(4, 2), Eigen::Vector2d(4, 4), Eigen::Vector2d(2, 4)};
    const w::Quad4 apart{Eigen::Vector2d(20, 0), Eigen::Vector2d(30, 0), Eigen::Vector2d(30, 10),
                         Eigen::Vector2d(20, 10)};
    EXPECT_TRUE(w::at_least_one_corner_is_inside_quad(inner, unit));
    // The test is one-sided: it asks for corners of the first quad inside the second, so the
    // enclosing quad gives false although the two overlap.
    EXPECT_FALSE(w::at_least_one_corner_is_inside_quad(unit, inner));
    // The flags follow the argument order. The inner quad, whose corners lie in unit, is turned
    // off, while unit stays on although it covers inner.
    EXPECT_EQ(w::check_plan(unit, inner, apart), (std::array<bool, 3>{true, false, true}));
}
