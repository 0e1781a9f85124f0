// w::ConvexHull and the convex_hull functions against Boost.Geometry's hull, area and within on
// random sets, and the hull's distance and nearness rules on small fixtures.
#include "slam/planes/convex_hull.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cmath>
#include <random>
#include <set>
#include <utility>

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BRing = bg::model::polygon<BPoint, false>;  // counter-clockwise, closed
using w::Points2d;

Points2d unit_square() { return {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

// The hull grows through add_points on an empty object, so the fixtures below run the same path as
// later additions to an existing hull.
w::ConvexHull hull_of(const Points2d& points) {
    w::ConvexHull h;
    h.add_points(points);
    return h;
}

TEST(ConvexHull, RandomSetsMatchBoostHullAndArea) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        // Sizes run from 3 to 62 and start over at trial 60. As 60 is a multiple of 3, the grid
        // sets are those whose size is a multiple of 3; trial 57, for example, drops 60 points on
        // the 81 grid positions.
        const int n = 3 + trial % 60;
        std::uniform_real_distribution<double> u(-3, 3);
        std::uniform_int_distribution<int> grid(-4, 4);
        Points2d points;
        bg::model::multi_point<BPoint> mp;
        for (int k = 0; k < n; ++k) {
            // Every third set on a coarse grid: repeated and collinear points.
            const Eigen::Vector2d p = trial % 3 == 0 ? Eigen::Vector2d(grid(rng), grid(rng)) : Eigen::Vector2d(u(rng), u(rng));
            // The draw is stored once and handed to both libraries, so the order in which its two
            // coordinates are drawn cannot make the inputs differ.
            points.push_back(p);
            bg::append(mp, BPoint(p.x(), p.y()));
        }
        const w::ConvexHull h = hull_of(points);
        BRing reference;
        bg::convex_hull(mp, reference);
        // Sets make the comparison independent of the vertex each ring starts from and of the
        // closing entry. Exact equality of doubles works because hull vertices are input points,
        // not computed values.
        std::set<std::pair<double, double>> ours, theirs;
        ASSERT_GE(h.border.size(), 1u);
        EXPECT_EQ(h.border.front(), h.border.back());
        for (std::size_t k = 0; k + 1 < h.border.size(); ++k) ours.emplace(h.border[k].x(), h.border[k].y());
        for (const BPoint& p : reference.outer()) theirs.emplace(p.x(), p.y());
        EXPECT_EQ(ours.size(), h.border.size() - 1) << "a vertex repeated";
        EXPECT_EQ(ours, theirs) << "trial " << trial;
        EXPECT_NEAR(h.area, bg::area(reference), 1e-12);
        // Counter-clockwise: every turn is a left turn.
        for (std::size_t k = 0; h.border.size() > 3 && k + 2 < h.border.size(); ++k) {
            // The loop needs more than three entries because a segment is stored as a, b, a, and
            // its reversal has cross product 0. The strict comparison also rejects a collinear
            // point left on an edge.
            const Eigen::Vector2d a = h.border[k + 1] - h.border[k], b = h.border[k + 2] - h.border[k + 1];
            EXPECT_GT(a.x() * b.y() - a.y() * b.x(), 0);
        }
    }
}

TEST(ConvexHull, OutsideAgreesWithBoostWithinAwayFromTheBorder) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    int inside = 0, outside = 0;
    for (int trial = 0; trial < 50; ++trial) {
        Points2d points;
        for (int k = 0; k < 12; ++k) points.emplace_back(u(rng), u(rng));
        const Points2d hull = convex_hull::convex_hull(points);
        BRing ring;
        for (const Eigen::Vector2d& p : hull) bg::append(ring.outer(), BPoint(p.x(), p.y()));
        for (int k = 0; k < 200; ++k) {
            const Eigen::Vector2d p(u(rng), u(rng));
            double d = 1e9;
            for (std::size_t i = 0; i + 1 < hull.size(); ++i) d = std::min(d, w::distance_to_segment(p, hull[i], hull[i + 1]));
            // Rounding can put a point that is almost on the border on different sides in the two
            // tests, so only clear cases are compared.
            if (d < 1e-6) continue;
            const bool within = bg::within(BPoint(p.x(), p.y()), ring);
            (within ? inside : outside)++;
            EXPECT_EQ(convex_hull::outside(hull, p), !within) << p.transpose();
        }
    }
    // Both answers must be frequent among the 10,000 draws, or agreement would say little about
    // one of them.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

TEST(ConvexHull, SmallHulls) {
    Points2d square = unit_square();
    square.emplace_back(0.5, 0.5);
    const w::ConvexHull h = hull_of(square);
    // Fixes the starting vertex and the direction as well as the closing entry; the centre point
    // drops out.
    const Points2d expected{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_EQ(h.border, expected);
    EXPECT_EQ(h.area, 1.0);
    EXPECT_EQ(h.min_x, 0.0);
    EXPECT_EQ(h.max_x, 1.0);
    EXPECT_EQ(h.min_y, 0.0);
    EXPECT_EQ(h.max_y, 1.0);
    EXPECT_EQ(h.distance({0.3, 0.6}), 0.0);
    EXPECT_DOUBLE_EQ(h.distance({1.5, 0.5}), 0.5);
    // Both coordinates lie before the square, so the nearest border point is the corner (0, 0) and
    // the distance is the 3-4-5 hypotenuse.
    EXPECT_DOUBLE_EQ(h.distance({-3, -4}), 5.0);
    EXPECT_FALSE(h.is_near({1.5, 0.5}, 0.5));  // strict below the tolerance
    EXPECT_TRUE(h.is_near({1.5, 0.5}, 0.6));
    // An inside point has distance 0, which is not strictly below a tolerance of 0, so containment
    // has to be enough by itself.
    EXPECT_TRUE(h.is_near({0.5, 0.5}, 0.0));

    // Two distinct points give a border that runs out and back, with no area.
    const w::ConvexHull two = hull_of({{0, 0}, {2, 1}, {2, 1}});
    EXPECT_EQ(two.border, (Points2d{{0, 0}, {2, 1}, {0, 0}}));
    EXPECT_EQ(two.area, 0.0);
    EXPECT_TRUE(two.is_outside({1, 0.6}));
    EXPECT_FALSE(two.is_outside({1, 0.5}));  // on the segment: no vertex angle is left
    EXPECT_EQ(two.distance({1, 0.5}), 0.0);

    const w::ConvexHull one = hull_of({{0, 0}});
    EXPECT_EQ(one.border.size(), 1u);
    EXPECT_TRUE(one.is_near({0, 0.5}, 0.5));  // the one-vertex hull admits equality
    EXPECT_FALSE(one.is_near({0, 0.5}, 0.49));
    EXPECT_DOUBLE_EQ(one.distance({0, 0.5}), 0.5);

    const w::ConvexHull empty;
    // With no border there is no distance to report, and even a tolerance of 10 must not turn the
    // NaN into nearness.
    EXPECT_TRUE(std::isnan(empty.distance({0, 0})));
    EXPECT_FALSE(empty.is_near({0, 0}, 10));
    EXPECT_EQ(empty.area, 0.0);
    EXPECT_TRUE(convex_hull::convex_hull(Points2d{}).empty());
}

TEST(ConvexHull, AddingPointsRebuildsFromTheVertices) {
    w::ConvexHull h = hull_of(unit_square());
    h.add_points({{2, 0.5}, {0.5, 0.5}});
    EXPECT_EQ(h.border.size(), 6u);
    // The new vertex adds a triangle of base 1 and height 1 to the unit square, 1 + 0.5. Five
    // vertices and the closing entry make the six entries above.
    EXPECT_DOUBLE_EQ(h.area, 1.5);
    EXPECT_EQ(h.max_x, 2.0);
    h.clear();
    EXPECT_TRUE(h.border.empty());
    EXPECT_EQ(h.area, 0.0);
    EXPECT_TRUE(h.is_outside({0.5, 0.5}));
}

TEST(ConvexHull, NaNPointsAreNeverNear) {
    const w::ConvexHull h = hull_of(unit_square());
    const double nan = std::nan("");
    for (const Eigen::Vector2d& p : {Eigen::Vector2d(nan, 0.5), Eigen::Vector2d(0.5, nan), Eigen::Vector2d(nan, nan)}) {
        EXPECT_TRUE(h.is_outside(p));
        EXPECT_FALSE(h.is_near(p, 1.0));
    }
    // The angle test alone takes a NaN angle as inside: only the box test keeps NaN out.
    EXPECT_FALSE(convex_hull::outside(h.border, {nan, 0.5}));
}

TEST(ConvexHull, DistanceToSegment) {
    struct Case {
        Eigen::Vector2d p, a, b;
        double d;
    };
    // In order: a foot inside the segment, feet before a and beyond b that clamp to the end point,
    // a segment of zero length, and a point on the segment. For (4, 4) the foot clamps to (1, 0),
    // leaving the offset (3, 4).
    for (const Case& c : {Case{{0, 1}, {-1, 0}, {1, 0}, 1.0}, Case{{-4, 3}, {0, 0}, {1, 0}, 5.0},
                          Case{{4, 4}, {0, 0}, {1, 0}, 5.0}, Case{{3, 4}, {0, 0}, {0, 0}, 5.0},
                          Case{{1, 1}, {0, 0}, {2, 2}, 0.0}})
        EXPECT_NEAR(w::distance_to_segment(c.p, c.a, c.b), c.d, 1e-15) << c.p.transpose();
}

}  // namespace
