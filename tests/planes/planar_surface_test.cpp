// The planar surface types: the tolerance order, the horizontal conversions, the nearness rules,
// the count-weighted merges, rotation against rotating the points by hand, and the identifiers.
#include "slam/planes/planar_surface.h"

#include "slam/core/rotation.h"
#include "slam/planes/hplanar_surface.h"
#include "slam/planes/planar_surface_lite.h"
#include "slam/planes/plane_fit.h"
#include "slam/planes/plane_identifier.h"
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using w::PlanePoints3d;

// A square of side 2·half at height y, centred on (cx, cz), with its centre point.
PlanePoints3d square(double cx, double cz, double y, double half) {
    // The centre counts as a point of the set but not as a hull vertex, so a test can tell five
    // stored points from four corners.
    return {{cx - half, y, cz - half}, {cx + half, y, cz - half}, {cx + half, y, cz + half},
            {cx - half, y, cz + half}, {cx, y, cz}};
}

// A long thin strip of points at height y along x (dir 0) or z (dir 1), length 2, width 0.02.
PlanePoints3d strip(int dir, double y) {
    // The 42 points span -1 to 1, so the ends of two crossed strips lie about 1 m from the
    // crossing.
    PlanePoints3d out;
    for (int k = -10; k <= 10; ++k)
        for (double w : {-0.01, 0.01})
            out.push_back(dir == 0 ? Eigen::Vector3d(0.1 * k, y, w) : Eigen::Vector3d(w, y, 0.1 * k));
    return out;
}

w::Plan plan_of(const Eigen::Vector4d& e, const Eigen::Vector3d& p) {
    w::Plan plan;
    plan.reset(e, p);
    return plan;
}

TEST(PlanarSurfaces, PointSetKeepsOnePointPerMillimetre) {
    w::PlanarSurface s;
    s.points.insert({1, 2, 3});
    // The tolerance applies to each coordinate separately: offsets of 0.5 mm and 0.9 mm count as
    // equal although the points are about 1.03 mm apart.
    s.points.insert({1.0005, 2, 3.0009});
    EXPECT_EQ(s.points.size(), 1u);
    EXPECT_EQ(*s.points.begin(), Eigen::Vector3d(1, 2, 3));  // the first one stays
    s.points.insert({1.002, 2, 3});
    EXPECT_EQ(s.points.size(), 2u);
    w::HPlanarSurface::PointSet flat;
    flat.insert({0, 0});
    // The two-coordinate set follows the same rule: 0.9 mm on both axes is a duplicate at a
    // distance of 1.27 mm, while 1.1 mm on one axis is a new point.
    flat.insert({0.0009, -0.0009});
    flat.insert({0, 0.0011});
    EXPECT_EQ(flat.size(), 2u);
}

TEST(PlanarSurfaces, HorizontalConversionUsesMinusXAndZ) {
    w::HPlanarSurface h(square(0.5, 2.0, 1.5, 0.3));
    const w::PlanarSurface s(h);
    EXPECT_EQ(s.id, h.id);
    EXPECT_EQ(s.plan.equation, Eigen::Vector4d(0, 1, 0, -1.5));
    EXPECT_EQ(s.plan.frame.t, Eigen::Vector3d(0, 1.5, 0));
    // The first plane coordinate is -x, so 0.3 comes back as x = -0.3; the second is z unchanged.
    EXPECT_LT((s.plan.from_plan({0.3, 2.0}) - Eigen::Vector3d(-0.3, 1.5, 2.0)).norm(), 1e-15);
    EXPECT_EQ(s.points.size(), 5u);
    EXPECT_TRUE(s.points.count(Eigen::Vector3d(0.2, 1.5, 1.7)));
    ASSERT_EQ(s.border.size(), 5u);  // four corners, closed
    EXPECT_EQ(s.border.front(), s.border.back());
    EXPECT_NEAR(s.hull.area, 0.36, 1e-12);
    // With an in-plane tolerance of 0, the border vertices must still count as part of the
    // surface.
    for (const auto& p : s.border) EXPECT_TRUE(s.is_near(p, 0.0, 1e-9));

    const w::HPlanarSurfaceLite l(square(0.5, 2.0, 1.5, 0.3));
    const w::PlanarSurface from_lite(l);
    EXPECT_EQ(from_lite.id, l.id);
    EXPECT_EQ(from_lite.points.size(), 4u);  // the hull vertices, not the points
    EXPECT_EQ(from_lite.plan.equation, Eigen::Vector4d(0, 1, 0, -1.5));
}

TEST(PlanarSurfaces, HorizontalNearness) {
    struct Case {
        PlanePoints3d a, b;
        double height_tolerance;
        bool near;
        const char* what;
    };
    // The in-plane tolerance of 0.2 does not bridge separate boxes: squares centred 0.7 apart end
    // at 0.3 and begin at 0.4, and that gap of 0.1 already rules them out. Overlapping boxes are
    // not enough either, as the crossed strips show: a vertex of one must also come near the
    // other, and theirs stay about 0.99 m away.
    const Case cases[] = {
        {square(0, 0, 1.00, 0.3), square(0.5, 0, 1.05, 0.3), 0.07, true, "overlapping, 5 cm apart"},
        {square(0, 0, 1.00, 0.3), square(0.5, 0, 1.05, 0.3), 0.01, false, "height tolerance 1 cm"},
        {square(0, 0, 1.00, 0.3), square(0.7, 0, 1.00, 0.3), 0.07, false, "boxes 0.1 m apart"},
        {square(0, 0, 1.00, 0.3), square(0.6, 0, 1.00, 0.3), 0.07, true, "touching boxes"},
        {strip(0, 1.0), strip(1, 1.0), 0.07, false, "plus shape, no vertex near"},
    };
    for (const Case& c : cases) {
        const w::HPlanarSurface a(c.a), b(c.b);
        // Nearness is checked in both directions, since a rule built on the vertices of one
        // surface could give another answer when the two swap roles.
        EXPECT_EQ(a.is_near(b, 0.2, c.height_tolerance), c.near) << c.what;
        EXPECT_EQ(b.is_near(a, 0.2, c.height_tolerance), c.near) << c.what;
        const w::HPlanarSurfaceLite la(c.a), lb(c.b);
        EXPECT_EQ(la.is_near(lb, 0.2, c.height_tolerance), c.near) << c.what;
    }
    const w::HPlanarSurface a(square(0, 0, 1.0, 0.3));
    EXPECT_TRUE(a.is_near(Eigen::Vector3d(0.1, 1.009, 0.1), 0.2, 0.01));
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(0.1, 1.02, 0.1), 0.2, 0.01));
    // The square ends at x = 0.3, so this point is 0.15 outside and within 0.2; the next one is
    // 0.25 outside.
    EXPECT_TRUE(a.is_near(Eigen::Vector3d(0.45, 1.0, 0.0), 0.2, 0.01));
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(0.55, 1.0, 0.0), 0.2, 0.01));
    // A NaN height and a NaN in-plane coordinate are separate cases, because they reach different
    // comparisons.
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(0.1, std::nan(""), 0.1), 0.2, 0.01));
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(std::nan(""), 1.0, 0.1), 0.2, 0.01));
}

TEST(PlanarSurfaces, HorizontalGrowthWeightsBySetSize) {
    w::HPlanarSurface a(square(0, 0, 1.0, 0.3));  // 5 points
    const double area = a.hull.area;
    // The repeated point adds nothing to the set but still pulls the mean: the weights are 5 and
    // 2, giving about 1.0017, although the set grows only to 6.
    PlanePoints3d batch{{0.0, 1.006, 0.0005}, {1.0, 1.006, 0.0}};  // the first is already in the set
    a.add_points(batch);
    EXPECT_EQ(a.points.size(), 6u);
    // The batch's own set has 2 points before insertion.
    EXPECT_NEAR(a.mean.y(), (1.0 * 5 + 1.006 * 2) / 7, 1e-12);
    EXPECT_GT(a.hull.area, area);
    w::HPlanarSurface b(square(3, 0, 2.0, 0.3));
    const int id = a.id;
    a.merge_with(b);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.points.size(), 11u);
    // The merge weighs by the current set sizes, 6 and 5, not by the 7 points averaged so far:
    // (1.0017 · 6 + 2.0 · 5) / 11 is about 1.4555. The term multiplied by 0 contributes nothing.
    EXPECT_NEAR(a.mean.y(), (a.mean.y() * 0 + (1.0 * 5 + 1.006 * 2) / 7 * 6 + 2.0 * 5) / 11, 1e-12);
}

TEST(PlanarSurfaces, LightNormalsEqualOrOpposite) {
    const PlanePoints3d pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const w::PlanarSurfaceLite a(plan_of({0, 0, 1, 0}, {0, 0, 0}), pts);
    const w::PlanarSurfaceLite b(plan_of({0, 0, -1, 0}, {0, 0, 0}), pts);
    // This normal is tilted by about 11.5 degrees. The three surfaces get the same points, so the
    // plane is what separates them.
    const w::PlanarSurfaceLite c(plan_of(Eigen::Vector4d(0, 0.2, 0.98, 0), {0, 0, 0}), pts);
    EXPECT_TRUE(a.is_near(b, 0.2, 0.01));
    EXPECT_FALSE(a.is_near(c, 0.2, 0.01));
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(0.2, 0.2, 0.02), 0.2, 0.01));
    EXPECT_TRUE(a.is_near(Eigen::Vector3d(0.2, 0.2, 0.005), 0.2, 0.01));
}

TEST(PlanarSurfaces, LightMergeRefitsOverBothBorders) {
    const PlanePoints3d a_pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const PlanePoints3d b_pts{{2, 0, 0.02}, {3, 0, 0.02}, {2, 1, 0.02}};
    w::PlanarSurfaceLite a(plan_of({0, 0, 1, 0}, {0, 0, 0}), a_pts);
    const w::PlanarSurfaceLite b(plan_of({0, 0, 1, -0.02}, {2, 0, 0.02}), b_pts);
    // Both borders are copied before the merge replaces the one in a. They are closed, so each
    // starting vertex enters the reference fit twice.
    PlanePoints3d all = b.border;
    all.insert(all.end(), a.border.begin(), a.border.end());
    a.merge_with(b);
    EXPECT_LT((a.plan.equation - w::compute_plane(all).equation).norm(), 1e-12);
    // The hull of both, in the refitted plane: the trapezoid (0, 0), (3, 0), (2, 1), (0, 1).
    EXPECT_NEAR(a.hull.area, 2.5, 1e-3);
    // Corners at heights 0 and 0.02 do not all lie in the fitted plane, so a distance of 0 means
    // the new border was projected onto it.
    for (const auto& p : a.border) EXPECT_NEAR(a.plan.distance(p), 0.0, 1e-12);
}

TEST(PlanarSurfaces, VerticalLightCountsAndMerges) {
    PlanePoints3d twenty, ten;
    for (int k = 0; k < 20; ++k) twenty.emplace_back(1.0, 0.05 * k, 0.03 * k);
    for (int k = 0; k < 10; ++k) ten.emplace_back(1.0, 0.1 * k, -0.1 * k);
    const w::Plan wall = plan_of({1, 0, 0, -1}, {1, 0, 0});
    // The constructor uses the points for the border only; count and mean start at zero until
    // add_points or reset counts something.
    w::VPlanarSurfaceLite v(wall, twenty);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.mean, Eigen::Vector3d::Zero());
    EXPECT_LT(v.id, 0);
    const auto border = v.border;
    // An empty batch on a surface with count 0 has total weight 0 and must leave everything as it
    // was.
    v.add_points({});
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.border, border);
    v.add_points(ten);
    EXPECT_EQ(v.count, 10u);
    // The earlier count is 0, so the mean is that of the batch alone: 0.1 · k averages 0.45 for k
    // from 0 to 9.
    EXPECT_LT((v.mean - Eigen::Vector3d(1.0, 0.45, -0.45)).norm(), 1e-12);

    w::VPlanarSurfaceLite heavy(plan_of({2, 0, 0, -2}, {1, 0, 0}), twenty);  // unnormalised normal
    // Unlike the constructor, reset counts its points, which gives this surface the weight 20 in
    // the merge below.
    heavy.reset(heavy.plan, twenty);
    ASSERT_EQ(heavy.count, 20u);
    w::VPlanarSurfaceLite fresh(plan_of({0, 0, 1, 0}, {0, 0, 0}), ten);
    // The sum has to be taken before the merge, which replaces the border of heavy. Closing
    // entries are included.
    const std::size_t entries = heavy.border.size() + fresh.border.size();
    heavy.merge_with(fresh);  // weights 1 and 0: the heavy plane, renormalised
    EXPECT_LT((heavy.plan.equation - Eigen::Vector4d(1, 0, 0, -2)).norm(), 1e-12);
    EXPECT_EQ(heavy.count, entries);  // then counts the combined border entries

    // Two surfaces that never counted a point: the halves, a finite plane.
    w::VPlanarSurfaceLite p(plan_of({1, 0, 0, -1}, {1, 0, 0}), twenty), q(plan_of({0, 0, 1, -1}, {0, 0, 1}), ten);
    p.merge_with(q);
    EXPECT_TRUE(p.plan.equation.allFinite());
    // Shares computed as 0 / 0 would be NaN. Equal halves of (1, 0, 0) and (0, 0, 1) give a normal
    // along (1, 0, 1), and two offsets of -1 average to -1.
    EXPECT_LT((p.plan.equation.head<3>() - Eigen::Vector3d(1, 0, 1).normalized()).norm(), 1e-12);
    EXPECT_NEAR(p.plan.equation(3), -1.0, 1e-12);
    EXPECT_TRUE(p.plan.frame.t.allFinite());
}

TEST(PlanarSurfaces, VerticalLightAngleRule) {
    const PlanePoints3d pts{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
    const w::VPlanarSurfaceLite a(plan_of({1, 0, 0, -1}, {1, 0, 0}), pts);
    const w::VPlanarSurfaceLite opposite(plan_of({-1, 0, 0, 1}, {1, 0, 0}), pts);
    const double t = 0.1;
    // The normal is turned by 0.2 rad, between the two angle limits tried below, 0.1 and 0.25. The
    // opposite normal passes even the tighter one, so the angle is taken between lines, not
    // directions.
    const Eigen::Vector3d turned(std::cos(0.2), 0, std::sin(0.2));
    const w::VPlanarSurfaceLite b(plan_of({turned.x(), 0, turned.z(), -turned.x()}, {1, 0, 0}), pts);
    EXPECT_TRUE(a.is_near(opposite, 0.2, 0.05, t));
    EXPECT_FALSE(a.is_near(b, 0.2, 0.05, t));
    EXPECT_TRUE(a.is_near(b, 0.2, 0.05, 0.25));
    const Eigen::Vector3d on(1.0, 0.2, 0.2);
    // A point brings its own normal here, and it must satisfy the angle rule besides the two
    // distance rules.
    EXPECT_TRUE(a.is_near(on, Eigen::Vector3d(-1, 0, 0), 0.2, 0.01, t));
    EXPECT_FALSE(a.is_near(on, turned, 0.2, 0.01, t));
    EXPECT_FALSE(a.is_near(Eigen::Vector3d(1.05, 0.2, 0.2), Eigen::Vector3d(1, 0, 0), 0.2, 0.01, t));
}

TEST(PlanarSurfaces, VerticalSurfacesMergeAcrossOppositeNormals) {
    PlanePoints3d left, right;
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 4; ++j) {
            left.emplace_back(1.0, 0.1 * j, 0.1 * k);
            // The heights 0.45, 0.55 and so on fall halfway between those on the left, so no point
            // is a duplicate and the merged set keeps all 24 + 24.
            right.emplace_back(1.0, 0.1 * j, 0.45 + 0.1 * k);
        }
    const w::PlanarSurface a(plan_of({1, 0, 0, -1}, {1, 0, 0}), left);
    const w::PlanarSurface b(plan_of({-1, 0, 0, 1}, {1, 0, 0.5}), right);
    PlanePoints3d right_far = right;
    for (auto& p : right_far) p.x() = 1.2;
    // The same patch moved 0.2 off the wall, twice the plane tolerance of 0.1.
    const w::PlanarSurface far(plan_of({1, 0, 0, -1.2}, {1.2, 0, 0}), right_far);
    const w::PlanarSurface tilted(plan_of(Eigen::Vector4d(1, 0, 0.05, -1).normalized(), {1, 0, 0.5}), right);
    EXPECT_TRUE(w::vertical_is_near(a, b, 0.3, 0.1));
    EXPECT_FALSE(w::vertical_is_near(a, far, 0.3, 0.1));
    EXPECT_FALSE(w::vertical_is_near(a, tilted, 0.3, 0.1));  // normals 0.05 apart
    w::PlanarSurface m = a;
    w::vertical_merge_with(m, b);
    EXPECT_EQ(m.id, a.id);
    // The merged plane keeps the sign of a, although b came with the opposite one.
    EXPECT_LT((m.plan.equation - Eigen::Vector4d(1, 0, 0, -1)).norm(), 1e-12);
    EXPECT_EQ(m.points.size(), 48u);
    // Together the patches span z from 0 to 0.95 and y from 0 to 0.3.
    EXPECT_NEAR(m.hull.area, 0.3 * 0.95, 1e-12);
}

// The same wall seeded twice with opposite normal signs (the vertical seeding takes the sign from
// the point order): every merge must leave the wall where it is, whatever the weights and the
// wall's direction, for the ToF surfaces' weighted average and the stereo surfaces' merge alike.
TEST(PlanarSurfaces, MergesKeepAWallSeededWithBothNormalSigns) {
    struct Case {
        double heading_deg;  // wall normal (sin, 0, cos) of this angle about y
        std::size_t counted_a, counted_b;  // points counted into each surface (0: the seed's 0)
        double sign_a, sign_b;
    };
    // Equal and unequal weights are crossed with both sign orders, since they would fail
    // differently if signs were not aligned first. With 20 and 20 the normals cancel to zero. With
    // 30 and 5 the normal still renormalises to n, but the offset becomes (-4 · 30 + 4 · 5) / 35,
    // about -2.86, which moves the wall by more than a metre. The last case has equal signs and
    // serves as the control.
    const Case cases[] = {{0, 20, 20, 1, -1},  {0, 20, 20, -1, 1}, {0, 30, 5, 1, -1},  {0, 5, 30, -1, 1},
                          {0, 0, 0, 1, -1},    {30, 20, 20, 1, -1}, {30, 30, 5, -1, 1}, {90, 20, 20, 1, -1},
                          {135, 0, 0, -1, 1},  {135, 5, 30, 1, 1}};
    constexpr double kDistance = 4.0;  // the wall z = 4 m for heading 0
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "heading " << c.heading_deg << " counts " << c.counted_a << "/"
                                          << c.counted_b << " signs " << c.sign_a << "/" << c.sign_b);
        const double h = c.heading_deg * M_PI / 180;
        const Eigen::Vector3d n(std::sin(h), 0, std::cos(h)), along(std::cos(h), 0, -std::sin(h));
        // Samples the wall between two positions along it: 11 columns of 5 points, from height 0
        // to 2.
        auto patch = [&](double from, double to) {
            PlanePoints3d out;
            for (int i = 0; i <= 10; ++i)
                for (int j = 0; j <= 4; ++j)
                    out.push_back(kDistance * n + (from + (to - from) * 0.1 * i) * along + Eigen::Vector3d(0, 0.5 * j, 0));
            return out;
        };
        // The patches share the strip from -0.1 to 0.1, so they are near each other and together
        // form a wall 3.0 long.
        const PlanePoints3d left = patch(-1.5, 0.1), right = patch(-0.1, 1.5);
        auto seeded = [&](double sign, const PlanePoints3d& points, std::size_t counted) {
            Eigen::Vector4d e;
            // Normal and offset change sign together, so both signs describe the same plane.
            e << sign * n, -sign * kDistance;
            const w::Plan plan = plan_of(e, points.front());
            w::VPlanarSurfaceLite v(plan, points);
            // The counted points are already among those that built the border, so they set the
            // weight without extending the hull. A count of 0 passes an empty batch.
            v.add_points(PlanePoints3d(points.begin(), points.begin() + long(counted)));
            return v;
        };
        const auto check = [&](const w::Plan& merged, const PlanePoints3d& wall) {
            const Eigen::Vector3d m = merged.equation.head<3>();
            // The sign of the merged normal is free, hence the absolute value. The cap at 1.0
            // keeps acos from returning NaN when rounding lifts the product just above 1.
            const double off = std::acos(std::min(1.0, std::abs(m.normalized().dot(n)))) * 180 / M_PI;
            EXPECT_LT(off, 0.1) << "normal " << m.transpose();
            double worst = 0;
            // Dividing by the length of the normal gives metres even if the merged normal is not
            // of unit length. The distances are taken to the points of both patches, so a plane
            // that fits only one side fails.
            for (const Eigen::Vector3d& p : wall) worst = std::max(worst, std::abs(merged.distance(p)) / m.norm());
            EXPECT_LT(worst, 0.001) << "equation " << merged.equation.transpose();
        };
        PlanePoints3d wall = left;
        wall.insert(wall.end(), right.begin(), right.end());

        w::VPlanarSurfaceLite a = seeded(c.sign_a, left, c.counted_a);
        const w::VPlanarSurfaceLite b = seeded(c.sign_b, right, c.counted_b);
        // The merge presupposes nearness, so a case that missed this rule would test a merge that
        // is not meant to happen.
        ASSERT_TRUE(a.is_near(b, 0.2, 1.0, M_PI / 4));
        a.merge_with(b);
        check(a.plan, wall);
        EXPECT_NEAR(a.hull.area, 3.0 * 2.0, 1e-9);

        // Only the seeded plane is taken over here. This surface type keeps its points, so the
        // counts of the case play no part in this half.
        w::PlanarSurface sa(seeded(c.sign_a, left, 0).plan, left);
        const w::PlanarSurface sb(seeded(c.sign_b, right, 0).plan, right);
        ASSERT_TRUE(w::vertical_is_near(sa, sb, 0.3, 0.1));
        w::vertical_merge_with(sa, sb);
        check(sa.plan, wall);
    }
}

TEST(PlanarSurfaces, RotationMatchesRotatingThePointsByHand) {
    PlanePoints3d pts;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 5; ++j) pts.emplace_back(0.2 * k, 0.7, 1 + 0.15 * j);
    const w::PlanarSurface s(plan_of({0, 1, 0, -0.7}, {0, 0.7, 0}), pts);
    const Eigen::Matrix3d R = w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(0.3, -0.2, 0.5)));
    w::PlanarSurface r = s;
    w::plane_rotation(R, r);
    EXPECT_EQ(r.id, s.id);
    PlanePoints3d by_hand;
    for (const auto& q : s.border) by_hand.push_back(R * q);
    const w::Plan fit = w::compute_plane(by_hand);
    // The fit may return either sign of the normal, so only the line is compared; the distances
    // below settle the offset.
    EXPECT_NEAR(std::abs(fit.equation.head<3>().dot(r.plan.equation.head<3>())), 1.0, 1e-12);
    for (const auto& q : by_hand) EXPECT_NEAR(r.plan.distance(q), 0.0, 1e-12);
    EXPECT_NEAR(r.hull.area, s.hull.area, 1e-12);
    for (const auto& q : r.border) EXPECT_NEAR(r.plan.distance(q), 0.0, 1e-12);

    w::VPlanarSurfaceLite v(plan_of({1, 0, 0, -1}, {1, 0, 0}), PlanePoints3d{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}});
    const int id = v.id;
    const double area = v.hull.area;
    w::plane_rotation(R, v);
    EXPECT_EQ(v.id, id);
    // The count was 0 after construction; the rotation sets it from the border, four corners and
    // the closing entry.
    EXPECT_EQ(v.count, 5u);  // the closed border's entries
    // The sign matters here: the rotated normal must be R times the old one, not its opposite.
    EXPECT_LT((v.plan.equation.head<3>() - R * Eigen::Vector3d(1, 0, 0)).norm(), 1e-12);
    EXPECT_NEAR(v.hull.area, area, 1e-12);
}

TEST(PlanarSurfaces, AddingPointsRefitsThePlane) {
    PlanePoints3d pts{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    w::PlanarSurface s(plan_of({0, 1, 0, 0}, {0, 0, 0}), pts);
    // The corner raised to 0.1 twists the square, so no plane holds all five points. The refit
    // tilts by about 0.05 along x and leaves residuals of up to about 0.03.
    s.add_points({{1, 0.1, 1}, {0.5, 0.05, 0.5}});
    EXPECT_EQ(s.points.size(), 5u);
    for (const auto& p : s.points) EXPECT_NEAR(s.plan.distance(p), 0.0, 0.03);
    EXPECT_GT(std::abs(s.plan.equation.x()), 0.01);  // tilted by the new points
    EXPECT_FALSE(s.is_near(Eigen::Vector3d(0.5, 0.5, 0.5), 0.2, 0.05));
}

// The expected numbers depend on the order of construction and on no identifier having been drawn
// before. PlanarSurface and HPlanarSurface share the counter behind new_id, HPlanarSurfaceLite
// counts up from 1 on its own, and VPlanarSurfaceLite counts down from -1. The same number can
// therefore belong to a light horizontal surface and to a full one.
void first_identifiers() {
    EXPECT_EQ(w::PlaneIdentifier::new_id(), 1);
    EXPECT_EQ(w::PlaneIdentifier::new_id(), 2);
    const PlanePoints3d pts{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(w::HPlanarSurface(pts).id, 3);
    EXPECT_EQ(w::HPlanarSurfaceLite(pts).id, 1);
    EXPECT_EQ(w::HPlanarSurfaceLite(pts).id, 2);
    w::Plan plan;
    plan.reset({0, 1, 0, 0}, {0, 0, 0});
    EXPECT_EQ(w::VPlanarSurfaceLite(plan, pts).id, -1);
    EXPECT_EQ(w::VPlanarSurfaceLite(plan, pts).id, -2);
    EXPECT_EQ(w::PlanarSurface(plan, pts).id, 4);
}

// The tests above have already drawn identifiers in this process, so the sequence can start at 1
// only in a new one.
TEST(PlanarSurfaces, IdentifiersOfAFreshProcess) { wq::test::in_fresh_process(first_identifiers); }

}  // namespace
