/*
 * Checks the triangulation of 2D points from three sides: hand-written triples, a plain insertion
 * loop that must give the same faces in the same order, and the triangulations of CGAL and OpenCV.
 * The two libraries order their faces differently and treat the border in their own way, so there
 * the triangles are compared as sets of sorted indices, and a difference is accepted only where an
 * enclosing corner explains it. The function under test works on the caller's list, so the list is
 * also checked to come back bit for bit, even when an allocation throws midway. All random inputs
 * have fixed seeds.
 */
#include "slam/surface/delaunay.h"

#include "failing_allocations.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Points = std::vector<Eigen::Vector2f>;
using Triples = std::vector<sr::DelaunayTriple>;

// The insertion loop that tests every face and every pair of edges, written out step by step: the
// reference of the grid's face order.
Triples plainDelaunay(Points points) {
    Triples out;
    // n is taken before the enclosing corners are appended: indices below n are input points, n to
    // n + 2 are the corners. The list is a copy, so the caller's stays as it is.
    const std::size_t n = points.size();
    if (n == 0) return out;
    auto finite = [](const Eigen::Vector2f& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    bool any = false;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const auto& p : points) {
        if (!finite(p)) continue;
        // The box starts at the first finite point. Starting at zero would stretch it to the
        // origin for points that lie far away.
        if (!any) {
            minX = maxX = p.x();
            minY = maxY = p.y();
            any = true;
        }
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    if (!any) return out;
    const float cx = (maxX + minX) * 0.5f, cy = (maxY + minY) * 0.5f;
    // For the unit square the centre is (0.5, 0.5) and dmax is 1, so the corners become (-19.5,
    // -0.5), (0.5, 20.5) and (20.5, -0.5). If all points coincide, dmax is 0 and the corners fall
    // on the point; the circle is then NaN, no face is ever split, and the result is empty.
    const float dmax = std::max(maxY - minY, maxX - minX);
    points.emplace_back(cx - 20 * dmax, cy - dmax);
    points.emplace_back(cx, cy + 20 * dmax);
    points.emplace_back(cx + 20 * dmax, cy - dmax);
    const auto s = std::int32_t(n);
    std::vector<sr::DelaunayFace> faces{sr::DelaunayFace(s, s + 1, s + 2)};
    std::vector<sr::DelaunayEdge> edges;
    for (std::int32_t i = 0; i < s; ++i) {
        const Eigen::Vector2f& p = points[std::size_t(i)];
        // A point that is skipped keeps its index, so the triples still refer to the caller's
        // numbering.
        if (!finite(p)) continue;
        edges.clear();
        for (auto& f : faces) {
            // The closed formula on the corners moved so that a is the origin.
            const Eigen::Vector2f a = points[std::size_t(f.a)];
            const float x2 = points[std::size_t(f.b)].x() - a.x(), y2 = points[std::size_t(f.b)].y() - a.y();
            const float x3 = points[std::size_t(f.c)].x() - a.x(), y3 = points[std::size_t(f.c)].y() - a.y();
            const float s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
            const float d = x2 * y3 - x3 * y2;
            const float ux = (s2 * y3 - s3 * y2) * 0.5f / d;
            const float uy = (s3 * x2 - s2 * x3) * 0.5f / d;
            const float px = (p.x() - a.x()) - ux, py = (p.y() - a.y()) - uy;
            // With >= a point exactly on the circle splits the face, which decides the diagonal of
            // every square in a grid. For a flat face d is 0: an infinite circle compares as
            // holding the point, a NaN one as not holding it.
            if (ux * ux + uy * uy >= px * px + py * py) {
                f.bad = true;
                edges.push_back(f.ab);
                edges.push_back(f.bc);
                edges.push_back(f.ca);
            }
        }
        // remove_if keeps the remaining faces in their order, which matters because the results
        // are compared as lists.
        faces.erase(std::remove_if(faces.begin(), faces.end(), [](const sr::DelaunayFace& f) { return f.bad; }),
                    faces.end());
        // An edge that occurs twice lies between two removed faces, inside the hole, and must not
        // be joined to the new point. Neighbouring faces may run along it in opposite directions,
        // so both are compared.
        for (std::size_t e = 0; e < edges.size(); ++e)
            for (std::size_t f = e + 1; f < edges.size(); ++f)
                if ((edges[e].first == edges[f].first && edges[e].second == edges[f].second) ||
                    (edges[e].first == edges[f].second && edges[e].second == edges[f].first))
                    edges[e].shared = edges[f].shared = true;
        // The edges left over are the rim of the hole. Joining each to point i fills it, in the
        // order in which the edges were collected.
        for (const auto& e : edges)
            if (!e.shared) faces.emplace_back(e.first, e.second, i);
    }
    for (const auto& f : faces) {
        // A face that reaches an enclosing corner is scaffolding and is left out, as is one that
        // names a point twice.
        if (f.a >= s || f.b >= s || f.c >= s || f.a == f.b || f.b == f.c || f.a == f.c) continue;
        const Eigen::Vector2f a = points[std::size_t(f.a)];
        const float x2 = points[std::size_t(f.b)].x() - a.x(), y2 = points[std::size_t(f.b)].y() - a.y();
        const float x3 = points[std::size_t(f.c)].x() - a.x(), y3 = points[std::size_t(f.c)].y() - a.y();
        const float s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
        const float d = x2 * y3 - x3 * y2;
        const float ux = (s2 * y3 - s3 * y2) * 0.5f / d, uy = (s3 * x2 - s2 * x3) * 0.5f / d;
        // For (0, 0), (1, 1), (2, 2) the divisor d is 1 × 2 - 2 × 1 = 0, the centre is infinite
        // and the face is dropped.
        if (std::isfinite(ux * ux + uy * uy)) out.push_back({f.a, f.b, f.c});  // else collinear
    }
    return out;
}

Points randomPoints(std::size_t n, unsigned seed, float w = 640.0f, float h = 480.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0.0f, w), y(0.0f, h);
    Points p;
    for (std::size_t i = 0; i < n; ++i) {
        // x is drawn in a statement of its own: C++ leaves the order in which arguments are
        // evaluated open, and two draws in one call could swap the coordinates between compilers.
        const float a = x(rng);
        p.emplace_back(a, y(rng));
    }
    return p;
}

Points gridPoints(int cols, int rows, float step = 1.0f) {
    Points p;
    // Points run row by row, so the point at column i and row j has index j × cols + i. The
    // expected triples of the 3 × 3 grid rely on this: index 4 is its middle.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) p.emplace_back(float(i) * step, float(j) * step);
    return p;
}

std::array<std::int32_t, 3> sortedTriple(const sr::DelaunayTriple& t) {
    // Sorting drops the starting corner and the orientation, so that triangles from different
    // libraries compare equal. The lists of ours and of the plain loop are compared without it.
    std::array<std::int32_t, 3> s = t;
    std::sort(s.begin(), s.end());
    return s;
}

bool samePoints(const Points& a, const Points& b) {
    if (a.size() != b.size()) return false;
    // The bytes are compared, not the values: a NaN is not equal to itself, and a list with NaN
    // points would never count as restored.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(a[i].data(), b[i].data(), sizeof(float) * 2) != 0) return false;
    return true;
}

TEST(DelaunayTriangulation, SmallInputsGiveTheirTriples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        Points points;
        Triples expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one point", {{3, 4}}, {}},
        {"three corners", {{0, 0}, {1, 0}, {0, 1}}, {{1, 0, 2}}},
        // The fourth corner lies on the circle of (1, 0, 2), which counts as inside.
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0, 3}, {2, 1, 3}}},
        {"nine grid points", gridPoints(3, 3), {{1, 0, 4}, {0, 3, 4}, {2, 1, 5}, {1, 4, 5}, {4, 3, 7}, {3, 6, 7}, {5, 4, 8}, {4, 7, 8}}},
        {"coincident points", {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, {}},
        {"collinear on x", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}}, {}},
        {"collinear on a diagonal", {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {3, 3}}, {}},
        {"collinear on y", {{0, 0}, {0, 2}, {0, 1}}, {}},
        // A NaN point is neither boxed nor inserted: the other three make their triangle.
        {"NaN point first", {{nan, 0}, {0, 0}, {1, 0}, {0, 1}}, {{2, 1, 3}}},
        {"only NaN points", {{nan, nan}, {nan, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Points points = c.points;
        const Triples got = sr::delaunay_triangulation(points);
        EXPECT_EQ(got, c.expected);
        // The plain loop is held to the same table, so that it can serve as the reference for
        // larger inputs whose triples nobody writes down.
        EXPECT_EQ(got, plainDelaunay(c.points));
        EXPECT_TRUE(samePoints(points, c.points));
    }
}

TEST(DelaunayTriangulation, CallersListRestoredWhenAnAllocationThrows) {
    const Points original = randomPoints(60, 3);
    const Triples expected = plainDelaunay(original);
    bool completed = false;
    // Run k lets k allocations succeed and fails the next, so the failure moves through the
    // function one allocation at a time until a run needs no more than k. The upper limit only
    // ends the loop should that never happen.
    for (long k = 0; !completed && k < 100000; ++k) {
        Points points = original;
        points.shrink_to_fit();  // so that appending the corners reallocates
        try {
            surface_planes_test::failAllocationAfter(k);
            const Triples got = sr::delaunay_triangulation(points);
            // Disarmed before anything else, because the comparison below and the test framework
            // allocate too.
            surface_planes_test::failAllocationAfter(-1);
            completed = true;
            EXPECT_EQ(got, expected);
        } catch (const std::bad_alloc&) {
            surface_planes_test::failAllocationAfter(-1);
        }
        ASSERT_TRUE(samePoints(points, original)) << "after failing allocation " << k;
    }
    EXPECT_TRUE(completed);
}

// The grid finds exactly the faces the full scan finds, in the same order, where ties on circles
// are everywhere (grids), where points repeat, and on random and clustered sets.
TEST(DelaunayTriangulation, GridFormYieldsThePlainLoopsFaceList) {
    // One generator feeds the jitter, the clusters and the shuffle in turn. Another draw in
    // between changes all inputs built after it.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    // Noise of 0.3 on a step of 4 breaks the ties of the grid but leaves the points spread evenly.
    Points jittered = gridPoints(30, 20, 4.0f);
    for (auto& p : jittered) p += Eigen::Vector2f(noise(rng), noise(rng));
    Points clustered;
    std::normal_distribution<float> cluster(0.0f, 2.0f);
    // Five clusters of 120 points, 100 apart with a spread of 2: dense spots with wide empty gaps
    // between them.
    for (int c = 0; c < 5; ++c)
        for (int i = 0; i < 120; ++i) clustered.emplace_back(100.0f * float(c) + cluster(rng), 50.0f + cluster(rng));
    Points repeated = randomPoints(300, 11);
    // Repeats the points 0, 3, 6 up to 297, which get the indices 300 to 399.
    for (int i = 0; i < 100; ++i) repeated.push_back(repeated[std::size_t(i * 3)]);
    Points pixels = gridPoints(40, 30, 9.0f);  // cell corners of a tangent-plane image
    std::shuffle(pixels.begin(), pixels.end(), rng);
    const std::vector<std::pair<std::string, Points>> inputs = {
        {"random 1500", randomPoints(1500, 5)},
        {"thin strip", randomPoints(400, 6, 1000.0f, 1.0f)},
        {"grid 35 x 25", gridPoints(35, 25)},
        {"cell corners, shuffled", pixels},
        {"jittered grid", jittered},
        {"clusters", clustered},
        {"repeated points", repeated},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        Points points = input;
        const Triples got = sr::delaunay_triangulation(points);
        // Two empty lists would agree as well, so an answer is demanded first.
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, plainDelaunay(input));
    }
}

struct Circle {
    // Held in double although the points are float, so that rounding in the check stays far below
    // that in the code under test.
    Eigen::Vector2d centre;
    double r2;
    // Strictly inside, by more than 1e-9 of the squared radius.
    bool holds(const Eigen::Vector2d& p) const { return (p - centre).squaredNorm() < r2 * (1.0 - 1e-9); }
};

Circle circumcircle(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    // d is four times the signed area, so the corners must not be collinear. For (0, 0), (1, 0),
    // (0, 1) it is 2, the centre is (0.5, 0.5) and the squared radius 0.5.
    const double d = 2 * (a.x() * (b.y() - c.y()) + b.x() * (c.y() - a.y()) + c.x() * (a.y() - b.y()));
    const Eigen::Vector2d u(
        (a.squaredNorm() * (b.y() - c.y()) + b.squaredNorm() * (c.y() - a.y()) + c.squaredNorm() * (a.y() - b.y())) / d,
        (a.squaredNorm() * (c.x() - b.x()) + b.squaredNorm() * (a.x() - c.x()) + c.squaredNorm() * (b.x() - a.x())) / d);
    return {u, (a - u).squaredNorm()};
}

Circle circumcircle(const Points& points, const std::array<std::int32_t, 3>& t) {
    return circumcircle(points[std::size_t(t[0])].cast<double>(), points[std::size_t(t[1])].cast<double>(),
                        points[std::size_t(t[2])].cast<double>());
}

// The corners a triangulation inside an enclosing triangle adds: a Delaunay triangle whose circle
// holds one of them is replaced by triangles that reach that corner.
std::vector<Eigen::Vector2d> superCorners(const Points& points) {
    // Same box and same float arithmetic as in plainDelaunay; the two must change together, or
    // triangles lost to the corners can no longer be explained. points must be finite and not
    // empty.
    Eigen::Vector2f lo = points[0], hi = points[0];
    for (const auto& p : points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const float cx = (hi.x() + lo.x()) * 0.5f, cy = (hi.y() + lo.y()) * 0.5f, d = std::max(hi.y() - lo.y(), hi.x() - lo.x());
    return {Eigen::Vector2d(cx - 20 * d, cy - d), Eigen::Vector2d(cx, cy + 20 * d), Eigen::Vector2d(cx + 20 * d, cy - d)};
}

bool holdsAny(const Circle& circle, const std::vector<Eigen::Vector2d>& corners) {
    return std::any_of(corners.begin(), corners.end(), [&](const Eigen::Vector2d& c) { return circle.holds(c); });
}

// ours against a reference triangulation of the same points whose own enclosing corners are
// `referenceCorners` (none for a triangulation without an enclosing triangle): every triangle of
// ours is the reference's unless the reference's corners took it; every triangle of the reference
// is ours unless our corners took it; no input point lies strictly inside a circle of ours.
void expectMatchesReference(const Points& points, const Triples& ours, const std::set<std::array<std::int32_t, 3>>& reference,
                            const std::vector<Eigen::Vector2d>& referenceCorners) {
    std::set<std::array<std::int32_t, 3>> mine;
    // foreign and missing count differences that nothing explains and must be 0. The two lostBy
    // counts are those explained by the enclosing corners of one side.
    std::size_t foreign = 0, missing = 0, lostByReference = 0, lostByOurs = 0, violations = 0;
    // The points by x, so that a circle is tested against the points of its x-range only.
    std::vector<std::int32_t> byX(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) byX[i] = std::int32_t(i);
    std::sort(byX.begin(), byX.end(), [&](std::int32_t a, std::int32_t b) { return points[std::size_t(a)].x() < points[std::size_t(b)].x(); });
    for (const auto& t : ours) {
        const auto key = sortedTriple(t);
        EXPECT_TRUE(mine.insert(key).second) << "repeated triangle";
        const Circle circle = circumcircle(points, key);
        if (!reference.count(key)) holdsAny(circle, referenceCorners) ? ++lostByReference : ++foreign;
        const double r = std::sqrt(circle.r2);
        // The extra 1.0 on both sides only widens the range against rounding; holds() makes the
        // decision.
        auto first = std::lower_bound(byX.begin(), byX.end(), circle.centre.x() - r - 1.0,
                                      [&](std::int32_t i, double x) { return points[std::size_t(i)].x() < x; });
        for (; first != byX.end() && points[std::size_t(*first)].x() <= circle.centre.x() + r + 1.0; ++first) {
            const std::int32_t i = *first;
            // The triangle's own corners lie on its circle and could fall inside by rounding, so
            // they are left out by index.
            if (i != key[0] && i != key[1] && i != key[2] && circle.holds(points[std::size_t(i)].cast<double>())) ++violations;
        }
    }
    const std::vector<Eigen::Vector2d> corners = superCorners(points);
    for (const auto& key : reference)
        if (!mine.count(key)) holdsAny(circumcircle(points, key), corners) ? ++lostByOurs : ++missing;
    EXPECT_EQ(foreign, 0u) << lostByReference << " of ours lost by the reference's own corners";
    EXPECT_EQ(missing, 0u) << "of " << reference.size();
    EXPECT_EQ(violations, 0u);
    // Only triangles at the border go to the enclosing corners.
    EXPECT_LT(lostByOurs, reference.size() / 50);
    EXPECT_GT(mine.size(), reference.size() * 9 / 10);
}

TEST(DelaunayTriangulation, RandomPointsAgreeWithCgal) {
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::int32_t, K>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb>;
    using Dt = CGAL::Delaunay_triangulation_2<K, Tds>;
    const Points input = randomPoints(2000, 1);
    std::vector<std::pair<K::Point_2, std::int32_t>> cgalPoints;
    // CGAL reorders the points while inserting, so each vertex carries its input index as info.
    // Float coordinates widen to double exactly.
    for (std::size_t i = 0; i < input.size(); ++i)
        cgalPoints.emplace_back(K::Point_2(input[i].x(), input[i].y()), std::int32_t(i));
    const Dt dt(cgalPoints.begin(), cgalPoints.end());
    std::set<std::array<std::int32_t, 3>> reference;
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f) {
        std::array<std::int32_t, 3> t{f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
        std::sort(t.begin(), t.end());
        reference.insert(t);
    }
    Points points = input;
    const Triples ours = sr::delaunay_triangulation(points);
    // CGAL has no enclosing triangle, hence no reference corners: each triangle of ours that it
    // lacks counts as foreign.
    expectMatchesReference(input, ours, reference, {});
}

TEST(DelaunayTriangulation, RandomPointsAgreeWithOpenCvSubdivision) {
    const Points input = randomPoints(2000, 2);
    // The subdivision refuses points outside its rectangle. One pixel more than 640 × 480 leaves
    // room for a coordinate that rounds up to the upper limit.
    cv::Subdiv2D subdiv(cv::Rect(0, 0, 641, 481));
    // OpenCV returns triangles as coordinates, not indices. They are the inserted floats, so an
    // exact lookup leads back to the index.
    std::map<std::pair<float, float>, std::int32_t> index;
    std::vector<cv::Point2f> cvPoints;
    for (std::size_t i = 0; i < input.size(); ++i) {
        cvPoints.emplace_back(input[i].x(), input[i].y());
        index[{input[i].x(), input[i].y()}] = std::int32_t(i);
    }
    subdiv.insert(cvPoints);
    std::vector<cv::Vec6f> list;
    subdiv.getTriangleList(list);
    // Vertices 1 to 3 are the subdivision's own enclosing triangle.
    std::vector<Eigen::Vector2d> outer;
    for (int v = 1; v <= 3; ++v) {
        const cv::Point2f p = subdiv.getVertex(v);
        outer.emplace_back(p.x, p.y);
    }
    std::set<std::array<std::int32_t, 3>> reference;
    for (const auto& v : list) {
        std::array<std::int32_t, 3> t{};
        for (int c = 0; c < 3; ++c) {
            const auto it = index.find({v[2 * c], v[2 * c + 1]});
            // A corner that is no input point, such as one of the enclosing triangle, stops the
            // test here.
            ASSERT_NE(it, index.end());
            t[std::size_t(c)] = it->second;
        }
        std::sort(t.begin(), t.end());
        reference.insert(t);
    }
    Points points = input;
    const Triples ours = sr::delaunay_triangulation(points);
    expectMatchesReference(input, ours, reference, outer);
}

}  // namespace
