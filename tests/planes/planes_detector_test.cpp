// w::PlanesDetector: seeding of horizontal triangles, growth and merging of the persistent
// horizontal surfaces with their identifiers, vertical planes by RANSAC in the XZ plane, and two
// detectors on two threads taking identifiers.
#include "slam/planes/planes_detector.h"

#include "slam/planes/plane_identifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <thread>

namespace w {

// Opens two const steps of the detector to the tests, so that seeding and merging can be checked
// on lists of their own, without the persistent surfaces that update_horizontal_planes carries
// from batch to batch.
struct PlanesDetectorAccess {
    static std::vector<HPlanarSurface> seed(const PlanesDetector& d, const PlanePoints3d& p) {
        return d.detect_horizontal_planes(p, ~std::uint64_t(0));
    }
    static std::vector<HPlanarSurface> merge(const PlanesDetector& d, const std::vector<HPlanarSurface>& s) {
        return d.merge_horizontal_planes(s);
    }
};

}  // namespace w

namespace {

using w::PlanePoints3d;

// Uniform random points at height y (Gaussian noise) over [x0, x0 + sx] × [z0, z0 + sz], as many as
// a grid of the given step would have.
PlanePoints3d patch(double x0, double z0, double sx, double sz, double y, double step, std::mt19937& rng,
                    double sigma = 0.002) {
    std::normal_distribution<double> n(0, sigma);
    std::uniform_real_distribution<double> u(0, 1);
    PlanePoints3d out;
    // Rounding matters here: 0.6 / 0.1 comes out just below 6 in double, so the product is just
    // below 49, and plain truncation would give 48 points where the grid has 7 × 7.
    const int count = int(std::lround((sx / step + 1) * (sz / step + 1)));
    for (int k = 0; k < count; ++k) out.emplace_back(x0 + sx * u(rng), y + n(rng), z0 + sz * u(rng));
    return out;
}

// A grid at height y over [x0, x0 + sx] × [z0, z0 + sz], exact boxes.
PlanePoints3d grid(double x0, double z0, double sx, double sz, double y, double step) {
    // The 1e-9 in both loop bounds keeps the last row and column when repeated additions of step
    // end a rounding error above the border. A side of 0.2 at step 0.1 gives 3 × 3 = 9 points.
    PlanePoints3d out;
    for (double x = x0; x <= x0 + sx + 1e-9; x += step)
        for (double z = z0; z <= z0 + sz + 1e-9; z += step) out.emplace_back(x, y, z);
    return out;
}

std::set<int> ids(const w::PlanesDetector& d) {
    std::set<int> out;
    for (const auto& s : d.planes) out.insert(s.id);
    return out;
}

TEST(StereoPlanes, SeedTriangles) {
    const w::PlanesDetector d;
    const Eigen::Vector3d a(0, 0, 0), b(0.1, 0.005, 0), c(0, 0.004, 0.1);
    struct Case {
        PlanePoints3d points;
        std::size_t triangles;
        const char* what;
    };
    // The case with two triangles works because a pair is not dropped after its first third point:
    // a and b take c, then also (0.1, 0, 0.12), which is 0.12 m from b and within 1 cm of both
    // heights. A NaN coordinate fails every comparison, so such a point pairs with nothing.
    const Case cases[] = {
        {{a, b, c}, 1, "the triangle"},
        {{a, b, Eigen::Vector3d(0.05, 0, 0)}, 0, "third point within 9 cm of the first"},
        {{a, b, Eigen::Vector3d(0, 0.02, 0.1)}, 0, "third point 2 cm above the first"},
        {{a, Eigen::Vector3d(0.4, 0, 0), Eigen::Vector3d(0.2, 0, 0.2)}, 0, "second point beyond 0.3 m"},
        // One pair seeds several triangles.
        {{a, b, c, Eigen::Vector3d(0.1, 0, 0.12)}, 2, "one pair, two thirds"},
        {{a, b, Eigen::Vector3d(std::nan(""), 0, 0.1), Eigen::Vector3d(0.1, std::nan(""), 0.1)}, 0, "NaN points"},
    };
    for (const Case& k : cases) {
        const auto out = w::PlanesDetectorAccess::seed(d, k.points);
        EXPECT_EQ(out.size(), k.triangles) << k.what;
        if (!out.empty()) {
            EXPECT_EQ(out[0].points.size(), 3u) << k.what;
            EXPECT_NEAR(out[0].mean.y(), 0.003, 1e-12) << k.what;
        }
    }
}

// The seed search against the plain scan of every later point that the seed rule describes: the
// same triangles in the same order, on dense floors at several heights (many triangles, points
// taken from later pairs), on points placed at the search grid's cell edges and beyond, and among
// points far out or not finite.
TEST(StereoPlanes, SeedSearchMatchesTheScanOfEveryLaterPoint) {
    // The limits are inclusive, and 0.0081 is the square of the 0.09 m minimum distance in XZ.
    // Each test is written so that NaN makes it false; turning one round into a rejection with >
    // would let NaN through.
    const auto pairs = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
        const double dx = a.x() - b.x(), dz = a.z() - b.z();
        return std::abs(a.y() - b.y()) <= 0.01 && std::abs(dx) <= 0.3 && std::abs(dz) <= 0.3 &&
               dx * dx + dz * dz >= 0.0081;
    };
    const auto scan = [&](const PlanePoints3d& p) {
        std::vector<std::array<std::size_t, 3>> out;
        std::vector<bool> used(p.size(), false);
        for (std::size_t a = 0; a < p.size(); ++a) {
            // The flag of a is read only here, before its own pairs are tried. Once a has a
            // triangle it still goes on to further b, and the pair a, b to further c, so one point
            // can sit in several triangles. A used point can no longer start a search or be picked
            // up as a new b or c.
            if (used[a]) continue;
            for (std::size_t b = a + 1; b < p.size(); ++b) {
                if (used[b] || !pairs(p[a], p[b])) continue;
                for (std::size_t c = b + 1; c < p.size(); ++c) {
                    if (used[c] || !pairs(p[a], p[c]) || !pairs(p[b], p[c])) continue;
                    used[a] = used[b] = used[c] = true;
                    out.push_back({a, b, c});
                }
            }
        }
        return out;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PlanePoints3d floors, edges, wild;
    for (int i = 0; i < 600; ++i)
        floors.emplace_back(2.0 * unit(rng), 0.3 * std::floor(3 * unit(rng)) + 0.012 * unit(rng), 2.0 * unit(rng));
    for (int i = 0; i < 400; ++i) {
        // Multiples of the tolerances, a rounding step either side.
        const double e = (unit(rng) < 0.5 ? -1 : 1) * 1e-12 * std::floor(3 * unit(rng));
        // x falls on 0, 0.3 and so on to 2.1 and the height on 0 to 0.03, moved by at most 2e-12,
        // so differences land on the 0.3 m and 1 cm limits or just beside them. The multiples of
        // 0.09 in z do the same for the minimum distance.
        edges.emplace_back(0.3 * std::floor(8 * unit(rng)) + e, 0.01 * std::floor(4 * unit(rng)) - e,
                           0.3 * std::floor(8 * unit(rng)) + 0.09 * std::floor(4 * unit(rng)));
    }
    wild = floors;
    wild.resize(300);
    const double inf = std::numeric_limits<double>::infinity();
    // None of these can join a triangle: NaN and infinity fail the comparisons, copies of one
    // point are at distance zero, and 1e300 + 1e285 still differs from 1e300 in double by far more
    // than 0.3. They go in at random places, which shifts the indices of the good points but keeps
    // their order.
    for (const Eigen::Vector3d& p : {Eigen::Vector3d(std::nan(""), 0, 0), Eigen::Vector3d(inf, 0, 0),
                                     Eigen::Vector3d(1e300, 0, 1e300), Eigen::Vector3d(1e300, 0.005, 1e300 + 1e285),
                                     Eigen::Vector3d(-1e300, 0, 0), Eigen::Vector3d(0, -inf, 0)})
        for (int k = 0; k < 3; ++k) wild.insert(wild.begin() + std::ptrdiff_t(rng() % wild.size()), p);
    const w::PlanesDetector d;
    for (const PlanePoints3d* cloud : {&floors, &edges, &wild}) {
        const auto truth = scan(*cloud);
        const auto out = w::PlanesDetectorAccess::seed(d, *cloud);
        ASSERT_EQ(out.size(), truth.size());
        EXPECT_GT(truth.size(), 10u);
        for (std::size_t t = 0; t < truth.size(); ++t) {
            SCOPED_TRACE(t);
            w::HPlanarSurface::PointSet expected;
            // A surface stores its points in 2D as (-x, z), so the expected set needs the same
            // sign change. Comparing sets leaves the order inside a triangle free, while the index
            // t holds the order of the triangles.
            for (const std::size_t i : truth[t]) expected.insert(Eigen::Vector2d(-(*cloud)[i].x(), (*cloud)[i].z()));
            EXPECT_TRUE(out[t].points == expected);
        }
    }
}

TEST(StereoPlanes, ALoneTriangleIsNeverPublished) {
    w::PlanesDetector d;
    d.update_horizontal_planes({{0, 0, 0}, {0.1, 0.005, 0}, {0, 0.004, 0.1}});
    EXPECT_TRUE(d.planes.empty());
    EXPECT_TRUE(d.horizontal_planes.empty());
}

TEST(StereoPlanes, BatchesGrowOneSurfaceUnderOneIdentifier) {
    std::mt19937 rng(1);
    w::PlanesDetector d;
    d.update_horizontal_planes({});  // nothing to do
    EXPECT_TRUE(d.planes.empty());
    d.update_horizontal_planes(patch(0, 0, 0.6, 0.6, 0.5, 0.1, rng));
    ASSERT_EQ(d.planes.size(), 1u);
    const int id = d.planes[0].id;
    const double area = d.planes[0].hull.area;
    // The plane is n·p + equation(3) = 0 with n = (0, 1, 0), so the last coefficient is minus the
    // height. The normal can be compared exactly because a horizontal surface carries the axis
    // itself, not a fitted direction.
    EXPECT_NEAR(d.planes[0].plan.equation(3), -0.5, 0.003);
    EXPECT_EQ(d.planes[0].plan.equation.head<3>(), Eigen::Vector3d(0, 1, 0));
    // Points within 0.2 m of the hull join it, NaN points join nothing.
    PlanePoints3d next = patch(0.7, 0, 0.15, 0.6, 0.5, 0.05, rng);
    next.emplace_back(std::nan(""), 0.5, 0.3);
    next.emplace_back(0.3, std::nan(""), 0.3);
    d.update_horizontal_planes(next);
    ASSERT_EQ(d.planes.size(), 1u);
    EXPECT_EQ(d.planes[0].id, id);
    EXPECT_GT(d.planes[0].hull.area, area + 0.08);
    for (const auto& p : d.planes[0].points) EXPECT_TRUE(p.allFinite());
    const auto before_planes = d.planes.size();
    const auto before_points = d.horizontal_planes[0].points.size();
    d.update_horizontal_planes({});
    EXPECT_EQ(d.planes.size(), before_planes);
    EXPECT_EQ(d.horizontal_planes[0].points.size(), before_points);
}

TEST(StereoPlanes, MergesByHeightAndBox) {
    struct Case {
        double second_y, second_x;
        std::size_t surfaces;
        const char* what;
    };
    // The height limit is bracketed between 5 and 8 cm. In x the first box ends at 0.6, so a
    // second one that starts at 0.6 touches it and merges, while a start at 0.7 leaves a gap.
    const Case cases[] = {
        {0.55, 0.3, 1, "5 cm higher, overlapping: merged"},
        {0.58, 0.3, 2, "8 cm higher: apart"},
        {0.50, 0.7, 2, "same height, boxes 0.1 m apart: apart"},
        {0.50, 0.6, 1, "same height, boxes touching: merged"},
    };
    const w::PlanesDetector d;
    for (const Case& c : cases) {
        const w::HPlanarSurface a(grid(0, 0, 0.6, 0.6, 0.5, 0.1));
        const w::HPlanarSurface b(grid(c.second_x, 0, 0.6, 0.6, c.second_y, 0.1));
        const auto out = w::PlanesDetectorAccess::merge(d, {a, b});
        ASSERT_EQ(out.size(), c.surfaces) << c.what;
        EXPECT_EQ(out[0].id, a.id) << c.what;  // the first surface wins
        if (c.surfaces == 1) {
            w::HPlanarSurface::PointSet both = a.points;
            both.insert(b.points.begin(), b.points.end());
            EXPECT_EQ(out[0].points.size(), both.size()) << c.what;
        }
    }
    // Ten points or fewer do not survive a merge pass.
    const w::HPlanarSurface small(grid(0, 0, 0.2, 0.2, 0.5, 0.1));
    ASSERT_EQ(small.points.size(), 9u);
    EXPECT_TRUE(w::PlanesDetectorAccess::merge(d, {small}).empty());

    std::mt19937 rng(2);
    // Through updates: the higher patch seeds its own triangles, which merge into the first.
    w::PlanesDetector run;
    run.update_horizontal_planes(patch(0, 0, 0.6, 0.6, 0.5, 0.05, rng, 0.001));
    ASSERT_EQ(run.planes.size(), 1u);
    const int first = run.planes[0].id;
    run.update_horizontal_planes(patch(0.3, 0, 0.6, 0.6, 0.55, 0.05, rng, 0.001));
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].id, first);
    EXPECT_GT(-run.planes[0].plan.equation(3), 0.5);
    EXPECT_LT(-run.planes[0].plan.equation(3), 0.55);
}

TEST(StereoPlanes, APointNearTwoSurfacesGoesToTheFirst) {
    std::mt19937 rng(3);
    w::PlanesDetector d;
    // Boxes 0.15 m apart never merge; a point between them is within 0.2 m of both hulls and
    // within 1 cm of both heights.
    d.update_horizontal_planes(patch(0, 0, 0.6, 0.6, 0.50, 0.1, rng, 0.0005));
    // This patch is 1.5 cm higher, too far for its points to join the first surface, so it seeds
    // its own. The small noise of 0.5 mm keeps the two heights apart.
    d.update_horizontal_planes(patch(0.75, 0, 0.6, 0.6, 0.515, 0.1, rng, 0.0005));
    ASSERT_EQ(d.horizontal_planes.size(), 2u);
    const auto n0 = d.horizontal_planes[0].points.size(), n1 = d.horizontal_planes[1].points.size();
    // Height 0.5075 is 7.5 mm from both surfaces and x = 0.675 is 0.075 m from both boxes, so only
    // the order of the surfaces decides. The point must be counted once, not in both.
    d.update_horizontal_planes({{0.675, 0.5075, 0.3}});
    ASSERT_EQ(d.horizontal_planes.size(), 2u);
    EXPECT_EQ(d.horizontal_planes[0].points.size(), n0 + 1);
    EXPECT_EQ(d.horizontal_planes[1].points.size(), n1);
}

TEST(StereoPlanes, AbsorbedIdentifierDisappears) {
    std::mt19937 rng(4);
    w::PlanesDetector d;
    d.update_horizontal_planes(patch(0, 0, 0.6, 0.6, 1.0, 0.1, rng, 0.001));
    // The gap from x = 0.6 to 1.2 keeps the two surfaces apart although their heights agree. The
    // bridge spans 0.5 to 1.3, overlapping each by 0.1 m, and lies 3 cm higher: over the 1 cm at
    // which points join a surface, under the 5 cm at which surfaces still merge.
    d.update_horizontal_planes(patch(1.2, 0, 0.6, 0.6, 1.0, 0.1, rng, 0.001));
    ASSERT_EQ(d.planes.size(), 2u);
    const int first = d.planes[0].id, second = d.planes[1].id;
    // A bridge a little higher than both seeds its own surface, which touches both.
    d.update_horizontal_planes(patch(0.5, 0, 0.8, 0.6, 1.03, 0.1, rng, 0.001));
    ASSERT_EQ(d.planes.size(), 1u);
    EXPECT_EQ(d.planes[0].id, first);
    EXPECT_FALSE(ids(d).count(second));
}

PlanePoints3d wall_x1(std::mt19937& rng, double sigma) {
    std::normal_distribution<double> n(0, sigma);
    PlanePoints3d out;
    for (double y = 0; y <= 1.0 + 1e-9; y += 0.1)
        for (double z = 0; z <= 1.2 + 1e-9; z += 0.05) out.emplace_back(1.0 + n(rng), y, z);
    return out;
}

TEST(StereoPlanes, RansacXZFindsTheWall) {
    std::mt19937 rng(5);
    const w::PlanesDetector d;
    PlanePoints3d points = wall_x1(rng, 0.001);
    const std::size_t wall = points.size();
    for (int k = 0; k < 30; ++k) points.emplace_back(0.5 + 0.01 * k, 0.3, 0.3);  // a line across
    std::vector<bool> flags;
    const w::PlanarSurface s = d.ransac_plane_xz(points, flags);
    ASSERT_FALSE(s.points.empty());
    ASSERT_EQ(flags.size(), points.size());
    // The sign of the normal is free, so the offset is divided by x below: (1, 0, 0, -1) and (-1,
    // 0, 0, 1) both give -1. The y component is exactly zero because the plane is fitted in XZ.
    EXPECT_NEAR(std::abs(s.plan.equation.x()), 1.0, 1e-4);
    EXPECT_EQ(s.plan.equation.y(), 0.0);
    EXPECT_NEAR(s.plan.equation(3) / s.plan.equation.x(), -1.0, 1e-3);  // (±1, 0, 0, ∓1)
    // The inliers: wall points within 0.5 m of the support mean, none of the line.
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    std::size_t count = 0;
    for (std::size_t k = 0; k < points.size(); ++k)
        if (flags[k]) {
            EXPECT_LT(k, wall);
            mean += points[k];
            ++count;
        }
    EXPECT_GT(count, 10u);
    EXPECT_LT(count, wall);
    mean /= double(count);
    // The mean taken here comes from the flagged points and need not be the support mean that the
    // detector measured from, so the check stops at 0.45 m, 5 cm short of the limit.
    for (std::size_t k = 0; k < wall; ++k)
        if ((points[k] - mean).norm() < 0.45) {
            EXPECT_TRUE(flags[k]) << k;
        }
    EXPECT_EQ(s.points.size(), count);

    // Three points give no plane, but the flags must still be sized to the input, so that a caller
    // can index them by point whatever the result.
    std::vector<bool> none;
    EXPECT_TRUE(d.ransac_plane_xz({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, none).points.empty());
    EXPECT_EQ(none.size(), 3u);
}

TEST(StereoPlanes, VerticalPlanesOfTwoWalls) {
    std::srand(1);
    std::mt19937 rng(6);
    w::PlanesDetector d;
    PlanePoints3d points = wall_x1(rng, 0.002);
    std::normal_distribution<double> n(0, 0.002);
    for (double y = 0; y <= 0.6 + 1e-9; y += 0.1)
        for (double x = 0; x <= 0.6 + 1e-9; x += 0.05) points.emplace_back(x, y, 2.0 + n(rng));
    // The returned list may hold more than one surface per wall; the published planes must be
    // exactly one for each.
    const auto raw = d.detect_vertical_planes(points);
    ASSERT_GE(raw.size(), 2u);
    ASSERT_EQ(d.planes.size(), 2u);
    std::set<int> normals;
    for (const auto& s : d.planes) {
        const Eigen::Vector3d nrm = s.plan.equation.head<3>();
        EXPECT_EQ(nrm.y(), 0.0);
        EXPECT_NEAR(nrm.norm(), 1.0, 1e-12);
        if (std::abs(nrm.x()) > 0.999) {
            normals.insert(0);
            EXPECT_NEAR(s.plan.equation(3) / nrm.x(), -1.0, 0.005);
        }
        if (std::abs(nrm.z()) > 0.999) {
            normals.insert(1);
            EXPECT_NEAR(s.plan.equation(3) / nrm.z(), -2.0, 0.005);
        }
    }
    EXPECT_EQ(normals, (std::set<int>{0, 1}));
    w::PlanesDetector empty;
    EXPECT_TRUE(empty.detect_vertical_planes({}).empty());
    EXPECT_TRUE(empty.planes.empty());
}

TEST(StereoPlanes, TwoDetectorsOnTwoThreadsTakeDistinctIdentifiers) {
    std::vector<int> seen[2];
    auto run = [&](int which) {
        std::srand(unsigned(which + 1));
        std::mt19937 rng(unsigned(10 + which));
        for (int round = 0; round < 20; ++round) {
            // A new detector each round: identifiers must stay distinct across detectors as well
            // as across threads, so they cannot come from a count kept in one detector.
            w::PlanesDetector d;
            d.update_horizontal_planes(patch(0, 0, 0.5, 0.5, 0.3 * which, 0.1, rng, 0.001));
            d.update_horizontal_planes(patch(3, 0, 0.5, 0.5, 0.3 * which, 0.1, rng, 0.001));
            // The published planes are read before detect_vertical_planes runs, because that call
            // publishes into the same list. Read afterwards, an identifier could be recorded from
            // both lists and fail the uniqueness check without having been given twice.
            for (const auto& s : d.planes) seen[which].push_back(s.id);
            PlanePoints3d wall = wall_x1(rng, 0.002);
            for (const auto& s : d.detect_vertical_planes(wall)) seen[which].push_back(s.id);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    std::set<int> all;
    for (const auto& list : seen)
        for (int id : list) EXPECT_TRUE(all.insert(id).second) << "identifier " << id << " given twice";
    EXPECT_GE(all.size(), 60u);
}

}  // namespace
