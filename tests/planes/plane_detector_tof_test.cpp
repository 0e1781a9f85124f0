// The ToF plane detector: planes kept across frames with their identifiers, the merge and seed
// rules, the vertical seed's inlier bound, the RANSAC form's bounds and candidate sampling.
#include "slam/planes/plane_detector_tof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>

namespace w {

// Runs the ToF plane detector on synthetic floors, walls and patches whose true planes are known,
// and compares heights, normals, identifiers and point counts with them. Whole frames go in
// through update, whose results are read from world_planes and planes; single steps (horizontal
// merge, vertical seed, RANSAC plane) are called through this accessor, which only forwards. Two
// sources of randomness are kept apart: Scene's own generator makes the point noise, while
// std::srand fixes the C library's sequence for the detector.
struct PlaneDetectorTofAccess {
    static std::vector<HPlanarSurfaceLite> merge_horizontal(const PlaneDetectorTof& d,
                                                            const std::vector<HPlanarSurfaceLite>& in) {
        return d.merge_horizontal_planes(in);
    }
    static std::optional<VPlanarSurfaceLite> seed_vertical(const PlaneDetectorTof& d, const PlanePoints3d& points,
                                                           const PlanePoints3d& normals) {
        return d.detect_vertical_planes(points, normals);
    }
    static std::optional<HPlanarSurfaceLite> ransac_plane(const PlaneDetectorTof& d, const PlanePoints3d& points,
                                                          std::vector<bool>& inliers) {
        return d.compute_ransac_h_plane(points, inliers);
    }
};

}  // namespace w

namespace {

using w::PlanePoints3d;

// Points with 5 mm noise: a floor square of side 2 m at height h, or a wall x = 2 (normal −x).
struct Scene {
    // One generator serves every call, so two floor() calls give different points, and adding or
    // reordering calls changes all later ones. The fixed seed makes a run repeatable.
    std::mt19937 rng{3};
    PlanePoints3d floor(int n, double h) {
        std::uniform_real_distribution<double> u(0.0, 2.0);
        std::normal_distribution<double> e(0.0, 0.005);
        PlanePoints3d p;
        // Height is y. C++ leaves the order in which these arguments draw from rng open, so the
        // tests compare with tolerances and not with exact coordinates.
        for (int i = 0; i < n; ++i) p.emplace_back(u(rng), h + e(rng), u(rng));
        return p;
    }
    PlanePoints3d wall(int n) {
        std::uniform_real_distribution<double> y(0.0, 1.5), z(0.0, 2.0);
        std::normal_distribution<double> e(0.0, 0.005);
        PlanePoints3d p;
        for (int i = 0; i < n; ++i) p.emplace_back(2.0 + e(rng), y(rng), z(rng));
        return p;
    }
};

// The same exact normal for each point: the detector takes normals as a container parallel to the
// points, so n must be their count. Only the positions carry noise.
PlanePoints3d normals_of(std::size_t n, const Eigen::Vector3d& normal) { return PlanePoints3d(n, normal); }

void expect_same_surfaces(const std::vector<w::PlanarSurface>& a, const std::vector<w::PlanarSurface>& b) {
    // A failed ASSERT returns from this helper alone and the calling test goes on; here it keeps
    // the loop from indexing past the end of b.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        // Compared bit for bit, without tolerance; of the border only the number of points is
        // compared.
        EXPECT_EQ(a[i].plan.equation, b[i].plan.equation);
        EXPECT_EQ(a[i].border.size(), b[i].border.size());
    }
}

TEST(TofPlanes, FramesKeepTheFloorAndTheWallUnderTheirIdentifiers) {
    std::srand(11);
    Scene scene;
    w::PlaneDetectorTof detector;
    // Gathers the identifiers of all four frames. Two stable planes leave two entries; a floor
    // that was seeded anew in one frame would make it three.
    std::set<int> ids;
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const PlanePoints3d wall = scene.wall(800);
        detector.update(scene.floor(800, 0.0), wall, normals_of(wall.size(), -Eigen::Vector3d::UnitX()));
        ASSERT_EQ(detector.world_planes.size(), 2u);
        // Vertical first: a negative identifier, then the floor's positive one.
        const w::PlanarSurface& v = detector.world_planes[0];
        const w::PlanarSurface& h = detector.world_planes[1];
        EXPECT_LT(v.id, 0);
        EXPECT_GT(h.id, 0);
        const Eigen::Vector3d n = v.plan.equation.head<3>();
        EXPECT_NEAR(std::abs(n.x()), 1.0, 0.01);
        // With n·p + d = 0 the wall x = 2 is (−1, 0, 0, 2) or (1, 0, 0, −2). The ratio d / n.x is
        // −2 for both, so the check does not depend on the normal's sign.
        EXPECT_NEAR(std::abs(v.plan.equation(3) / n.x()), 2.0, 0.01);
        // For an upward normal the equation is y − h = 0, so the height is minus the fourth
        // coefficient.
        EXPECT_NEAR(-h.plan.equation(3), 0.0, 0.01);
        // Exact equality: a horizontal plane carries the vertical axis itself, not a normal fitted
        // to the noisy points.
        EXPECT_EQ(h.plan.equation.head<3>(), Eigen::Vector3d::UnitY());
        ids.insert(v.id);
        ids.insert(h.id);
        expect_same_surfaces(detector.world_planes, detector.planes);
    }
    EXPECT_EQ(ids.size(), 2u);
    // 3200 floor points have gone in by now; the leftovers kept for later frames stay within 500.
    EXPECT_LE(detector.horizontal_outliers.size(), 500u);

    // An empty frame keeps every plane and republishes them.
    const auto horizontal = detector.horizontal_planes.size(), vertical = detector.vertical_planes.size();
    // Emptied by hand, so that the two planes found below can only come from the empty update.
    detector.planes.clear();
    detector.update(PlanePoints3d{}, PlanePoints3d{}, PlanePoints3d{});
    EXPECT_EQ(detector.horizontal_planes.size(), horizontal);
    EXPECT_EQ(detector.vertical_planes.size(), vertical);
    EXPECT_EQ(detector.planes.size(), 2u);

    // After a reset the same scene seeds new planes under identifiers never used before.
    detector.reset();
    EXPECT_TRUE(detector.world_planes.empty());
    const PlanePoints3d wall = scene.wall(800);
    detector.update(scene.floor(800, 0.0), wall, normals_of(wall.size(), -Eigen::Vector3d::UnitX()));
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(detector.world_planes.empty());
    for (const w::PlanarSurface& s : detector.world_planes) EXPECT_EQ(ids.count(s.id), 0u) << s.id;
}

TEST(TofPlanes, HorizontalMergeAndSizeRules) {
    w::PlaneDetectorTof detector;
    // A 5 x 5 grid with 0.1 m steps: 25 points on a square of 0.4 m, 0.16 m² in area.
    auto patch = [](double h, double x0) {
        PlanePoints3d p;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) p.emplace_back(x0 + 0.1 * i, h, 0.1 * j);
        return p;
    };
    struct Case {
        double gap;
        std::size_t planes;
    };
    // The height limit for merging lies between the two gaps. The patches overlap in x (0 to 0.4
    // and 0.2 to 0.6), so height alone decides.
    for (const Case& c : {Case{0.15, 1}, Case{0.25, 2}}) {
        SCOPED_TRACE(c.gap);
        const std::vector<w::HPlanarSurfaceLite> in = {w::HPlanarSurfaceLite(patch(1.0, 0.0)),
                                                       w::HPlanarSurfaceLite(patch(1.0 + c.gap, 0.2))};
        const auto out = w::PlaneDetectorTofAccess::merge_horizontal(detector, in);
        ASSERT_EQ(out.size(), c.planes);
        // Merged or not, the first output keeps the identifier of the first input.
        EXPECT_EQ(out[0].id, in[0].id);
        if (c.planes == 1) {
            // Both patches are counted in full: 25 + 25.
            EXPECT_EQ(out[0].count, 50u);
        }
    }
    // A seed triangle alone (3 points) never survives; a 0.4 m patch does.
    const PlanePoints3d triangle = {{0, 1, 0}, {0.2, 1, 0}, {0, 1, 0.2}};
    EXPECT_TRUE(detector.update_horizontal_planes(triangle).empty());
    // Too small in area: 25 points on 0.2 m squared (0.04 m²).
    w::PlaneDetectorTof small;
    PlanePoints3d tiny;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) tiny.emplace_back(0.05 * i, 1.0, 0.05 * j);
    EXPECT_TRUE(small.update_horizontal_planes(tiny).empty());
}

TEST(TofPlanes, VerticalSeedNeedsMoreThanTenInliers) {
    // On the wall z = 2: eight points on a circle of 0.3 m and points near its centre, so that a
    // centre-to-circle pair sees every point (hull area 0.25 m²).
    auto disc = [](int centre_points) {
        PlanePoints3d p;
        for (int k = 0; k < 8; ++k) {
            // The 0.3 rad turn leaves no two circle points with the same x or the same y.
            const double a = 2 * M_PI * k / 8 + 0.3;
            p.emplace_back(0.3 * std::cos(a), 1.0 + 0.3 * std::sin(a), 2.0);
        }
        for (int k = 0; k < centre_points; ++k) p.emplace_back(0.01 * k, 1.0 + 0.01 * k, 2.0);
        return p;
    };
    w::PlaneDetectorTof detector;
    int found_with_ten = 0, found_with_twelve = 0;
    // The seed depends on random draws and one run may miss the plane, so hits are counted over
    // twenty seeds.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::srand(seed);
        // 8 + 2 = 10 points can never give more than ten inliers; 8 + 4 = 12 can.
        const PlanePoints3d ten = disc(2), twelve = disc(4);
        if (w::PlaneDetectorTofAccess::seed_vertical(detector, ten, normals_of(ten.size(), Eigen::Vector3d::UnitZ())))
            ++found_with_ten;
        if (auto s = w::PlaneDetectorTofAccess::seed_vertical(detector, twelve,
                                                              normals_of(twelve.size(), Eigen::Vector3d::UnitZ()))) {
            ++found_with_twelve;
            EXPECT_NEAR(std::abs(s->plan.equation.z()), 1.0, 1e-9);
            // (5, 7, 2) lies on the wall's plane but metres away from the disc, so even a slight
            // tilt would show here.
            EXPECT_NEAR(s->plan.distance(Eigen::Vector3d(5, 7, 2)), 0.0, 1e-9);
        }
    }
    EXPECT_EQ(found_with_ten, 0);
    EXPECT_GT(found_with_twelve, 10);
    // Normals that disagree with the line are never inliers.
    std::srand(1);
    const PlanePoints3d twelve = disc(4);
    // The x axis lies in the wall, at 90° to its true normal.
    EXPECT_FALSE(w::PlaneDetectorTofAccess::seed_vertical(detector, twelve,
                                                          normals_of(twelve.size(), Eigen::Vector3d::UnitX())));
}

TEST(TofPlanes, RansacBoundsAndCandidateSampling) {
    w::PlaneDetectorTof detector;
    Scene scene;
    std::srand(5);
    // The two sides of the bound: a plane needs more than 100 inliers, so 101 points pass only if
    // every one of them fits.
    for (int n : {100, 101}) {
        SCOPED_TRACE(n);
        const PlanePoints3d flat = scene.floor(n, 0.5);
        std::vector<bool> inliers;
        const auto plane = w::PlaneDetectorTofAccess::ransac_plane(detector, flat, inliers);
        ASSERT_EQ(plane.has_value(), n > 100);
        if (plane) {
            EXPECT_EQ(plane->count, 101u);
            // The mean of 101 heights with 5 mm noise strays by about 0.5 mm, a tenth of the
            // tolerance.
            EXPECT_NEAR(plane->mean.y(), 0.5, 0.005);
            EXPECT_EQ(std::count(inliers.begin(), inliers.end(), true), 101);
        }
    }
    // Six points at one height give two candidates and no third.
    PlanePoints3d six;
    for (int i = 0; i < 6; ++i) six.emplace_back(0.1 * i, 0.0, 0.0);
    EXPECT_EQ(w::sample_h_planes(six, 2).size(), 2u);
    // When the number asked for cannot be reached the result is empty, not the two that exist.
    EXPECT_TRUE(w::sample_h_planes(six, 3).empty());
    // Too few points to sample: a warning on standard output and no plane.
    testing::internal::CaptureStdout();
    std::vector<bool> inliers;
    EXPECT_FALSE(w::PlaneDetectorTofAccess::ransac_plane(detector, six, inliers));
    // The count is 0 and not 6, because the sampler hands back nothing when it falls short. The
    // whole output is compared, so any other print in this call would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARN: cannot sample 50 points, have: 0\n");
}

TEST(TofPlanes, RansacFormExtractsStackedFloorsWithoutKeepingState) {
    std::srand(9);
    Scene scene;
    PlanePoints3d points = scene.floor(600, 0.0);
    const PlanePoints3d table = scene.floor(400, 0.8);
    // Floor and table go in as one unlabelled cloud of 1000 points; the detector has to separate
    // the heights itself.
    points.insert(points.end(), table.begin(), table.end());
    w::PlaneDetectorTof detector;
    testing::internal::CaptureStdout();
    detector.update(points);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(detector.world_planes.size(), 2u);
    std::vector<double> heights;
    for (const w::PlanarSurface& s : detector.world_planes) {
        heights.push_back(-s.plan.equation(3));
        // The closing newline matters: without it identifier 1 would also be found in the line of
        // 12.
        EXPECT_NE(out.find("======= _planes: " + std::to_string(s.id) + "\n"), std::string::npos);
    }
    // Sorted because the order in which the planes are extracted is not part of the test.
    std::sort(heights.begin(), heights.end());
    EXPECT_NEAR(heights[0], 0.0, 0.005);
    EXPECT_NEAR(heights[1], 0.8, 0.005);
    // This form publishes through world_planes only and leaves the list tracked across frames
    // untouched.
    EXPECT_TRUE(detector.horizontal_planes.empty());
}

}  // namespace
