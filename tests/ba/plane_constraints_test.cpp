// Plane constraints: the five point-to-plane functors (values and Jacobians against central
// differences through the plane's own increment), the plane blocks in a solve, the builder and its
// end step on a small fake surface, and the Householder vector.
#include "slam/optimization/plane_constraints.h"

#include "slam/core/rotation.h"
#include "slam/planes/hplanar_surface.h"
#include "tests/ba/solver/plane_solver.h"
#include "tests/support/fake_planar_surface.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using wq::test::FakePlanarSurface;

Eigen::Vector3d uniform3(std::mt19937& g, double a) {
    std::uniform_real_distribution<double> u(-a, a);
    return {u(g), u(g), u(g)};
}

// A unit-normal plane through a random point, its frame turned away from build_orthobasis.
w::Plan random_plane(std::mt19937& g) {
    w::Plan p;
    const Eigen::Vector3d n = uniform3(g, 1.0).normalized();
    p.reset(Eigen::Vector4d(n.x(), n.y(), n.z(), 0.0), uniform3(g, 2.0));
    p.equation(3) = -n.dot(p.frame.t);
    const Eigen::Vector3d turn = uniform3(g, 0.8);
    const double d[3] = {turn.x(), turn.y(), 0.0};
    p.apply_increment(d);
    return p;
}

TEST(PlaneFunctors, ResidualsAndAnalyticJacobians) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        w::Plan plane = random_plane(rng);
        Eigen::Vector3d p = uniform3(rng, 3.0);
        w::HPlan h;
        h.height = uniform3(rng, 2.0).x();
        const double weight = 0.5 + trial;
        double r = 0;
        ASSERT_TRUE((w::MinimisePlanP3D{weight}(plane, p, r)));
        EXPECT_NEAR(r, weight * (plane.equation.head<3>().dot(p) + plane.equation(3)), 1e-12);
        ASSERT_TRUE((w::MinimiseHPlanP3D{weight}(h, p, r)));
        EXPECT_NEAR(r, weight * (h.height - p.y()), 1e-12);

        EXPECT_TRUE(wq::test::analytic_jacobian_matches(w::MinimisePlanP3D{weight}, 1e-7, plane, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(w::MinimisePlanNoP3D{&p, weight}, 1e-7, plane));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(w::MinimiseNoPlanP3D{&plane, weight}, 1e-7, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(w::MinimiseHPlanP3D{weight}, 1e-7, h, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(w::MinimiseHPlanNoP3D{&p, weight}, 1e-7, h));
    }
}

TEST(PlaneFunctors, SolverFitsPlaneBlocksToFixedPoints) {
    std::mt19937 rng(9);
    // Points on a tilted plane and at heights around 1.5, all held fixed.
    const Eigen::Vector3d n = Eigen::Vector3d(0.2, 1.0, -0.3).normalized();
    const double d = -0.7;
    w::Plan truth;
    truth.reset(Eigen::Vector4d(n.x(), n.y(), n.z(), d), Eigen::Vector3d::Zero());
    std::vector<Eigen::Vector3d> on_plane, around;
    for (int k = 0; k < 30; ++k) {
        const Eigen::Vector2d uv = uniform3(rng, 3.0).head<2>();
        on_plane.push_back(truth.from_plan(uv));
        around.push_back(Eigen::Vector3d(uniform3(rng, 3.0).x(), 1.5 + 0.1 * (k % 3 - 1), uniform3(rng, 3.0).z()));
    }
    w::Plan plane = truth;
    const double start[3] = {0.2, -0.15, 0.4};
    plane.apply_increment(start);
    w::HPlan h;
    h.height = -2.0;
    ba_test::PlaneSolver solver(-1, 50, 0.9999, 1e-16);
    for (const Eigen::Vector3d& p : on_plane) solver.add(w::MinimisePlanNoP3D{&p, 1.0}, &plane);
    for (const Eigen::Vector3d& p : around) solver.add(w::MinimiseHPlanNoP3D{&p, 2.0}, &h);
    solver.solve(ba_test::PlaneLdlt{}, lma::default_callbacks_for_solver{});
    EXPECT_LT((plane.equation - truth.equation).norm(), 1e-9);
    double mean = 0;
    for (const Eigen::Vector3d& p : around) mean += p.y() / around.size();
    EXPECT_NEAR(h.height, mean, 1e-9);
}

TEST(Householder, TableAndReflectionOntoTheThirdAxis) {
    struct Case {
        Eigen::Vector3d v, u;
        double beta;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 1}, 0.0},
        {{0, 0, -1}, {0, 0, 1}, 2.0},
        {{3, 0, 4}, {-3, 0, 1}, 0.2},
        {{1e-9, 0, -2}, {1e-9, 0, 1}, 2.0},  // within 2⁻⁵² of the axis: u unscaled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.transpose());
        Eigen::Vector3d u;
        double beta;
        w::computeHousholderVector(c.v, u, beta);
        EXPECT_LT((u - c.u).norm(), 1e-15);
        EXPECT_NEAR(beta, c.beta, 1e-15);
    }
    std::mt19937 rng(3);
    for (int k = 0; k < 200; ++k) {
        const Eigen::Vector3d v = uniform3(rng, 5.0);
        Eigen::Vector3d u;
        double beta;
        w::computeHousholderVector(v, u, beta);
        const Eigen::Matrix3d H = Eigen::Matrix3d::Identity() - beta * u * u.transpose();
        const Eigen::Vector3d Hv = H * v;
        EXPECT_LT(Hv.head<2>().norm(), 1e-12 * v.norm());
        EXPECT_NEAR(std::abs(Hv.z()), v.norm(), 1e-12 * v.norm());
        EXPECT_LT((H.transpose() * H - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    }
}

// A horizontal surface at y = 2 (normal (0, 1, 0)) over the plane coordinates [−1, 1]², area 4,
// so tolerance 0.4 and weight 2.5; map points near it and away from it.
struct PlaneBuilder : ::testing::Test {
    Solution map;
    std::vector<FakePlanarSurface> surfaces;
    std::vector<w::Plan> planes;
    std::vector<std::set<std::uint64_t>> history;

    PlaneBuilder() {
        w::Plan ground;
        ground.reset(Eigen::Vector4d(0, 1, 0, -2), Eigen::Vector3d::Zero());
        surfaces.push_back(FakePlanarSurface::rectangle(ground, {-1, -1}, {1, 1}));
    }

    // Points 0..n−1 on the surface (0.3 off the plane at most), then far ones.
    void add_points(int near, int far) {
        for (int k = 0; k < near; ++k) map.p3ds.push_back(Eigen::Vector3d(-0.9 + 0.15 * k, 2.0 + 0.03 * (k % 3), 0.5));
        for (int k = 0; k < far; ++k) map.p3ds.push_back(Eigen::Vector3d(0, 2.0 + 0.5 + k, 0));  // off the plane
    }
    static std::set<int> range(int from, int to) {
        std::set<int> s;
        for (int k = from; k < to; ++k) s.insert(k);
        return s;
    }
};

TEST_F(PlaneBuilder, NineNearPointsGiveNothingTenGiveFactorsAndRememberedPoints) {
    add_points(14, 3);  // near: 0..13, far: 14..16
    history.assign(1, {11, 12, 15, 100});  // 11, 12 near and not free; 15 far; 100 not a map point
    w::PlaneFactors list;

    update_fc_plan(list, map, surfaces, range(0, 9), planes, history);  // 9 near
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(history[0], (std::set<std::uint64_t>{11, 12, 15, 100}));
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].equation, surfaces[0].plan.equation);

    std::set<int> free = range(0, 10);
    free.insert({14, 16, 500, -3});  // far points and indices outside the map are not near
    update_fc_plan(list, map, surfaces, free, planes, history);
    ASSERT_EQ(list.list<w::MinimisePlanP3D>().size(), 10u);
    ASSERT_EQ(list.list<w::MinimisePlanNoP3D>().size(), 2u);
    for (int k = 0; k < 10; ++k) {
        const auto& [f, plane, point] = list.list<w::MinimisePlanP3D>()[k];
        EXPECT_EQ(plane, &planes[0]);
        EXPECT_EQ(point, &map.p3ds[k]);
        EXPECT_DOUBLE_EQ(f.weight, 2.5);
    }
    EXPECT_EQ(std::get<0>(list.list<w::MinimisePlanNoP3D>()[0]).point, &map.p3ds[11]);
    EXPECT_EQ(std::get<0>(list.list<w::MinimisePlanNoP3D>()[1]).point, &map.p3ds[12]);
    EXPECT_EQ(history[0], (std::set<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 100}));
}

TEST_F(PlaneBuilder, TinySurfaceUsesTheToleranceFloor) {
    w::Plan ground = surfaces[0].plan;
    surfaces[0] = FakePlanarSurface::rectangle(ground, {-0.25, -0.25}, {0.25, 0.25});  // area 0.25
    for (int k = 0; k < 10; ++k) map.p3ds.push_back(Eigen::Vector3d(0.02 * k - 0.1, 2.02, 0.0));  // 2 cm off
    for (int k = 0; k < 10; ++k) map.p3ds.push_back(Eigen::Vector3d(0.02 * k - 0.1, 2.04, 0.0));  // 4 cm off
    w::PlaneFactors list;
    update_fc_plan(list, map, surfaces, range(0, 20), planes, history);
    ASSERT_EQ(list.list<w::MinimisePlanP3D>().size(), 10u);
    for (const auto& [f, plane, point] : list.list<w::MinimisePlanP3D>()) {
        EXPECT_DOUBLE_EQ(f.weight, 1 / 0.03);
        EXPECT_LT(point - &map.p3ds[0], 10);
    }
}

TEST_F(PlaneBuilder, NoSurfacesLeaveTheListAndEmptyTheBlocks) {
    add_points(12, 0);
    w::PlaneFactors list;
    update_fc_plan(list, map, surfaces, range(0, 12), planes, history);
    const std::size_t factors = list.size();
    ASSERT_GT(factors, 0u);
    std::vector<FakePlanarSurface> none;
    update_fc_plan(list, map, none, range(0, 12), planes, history);
    EXPECT_EQ(list.size(), factors);
    EXPECT_TRUE(planes.empty());
    EXPECT_TRUE(history.empty());
}

TEST_F(PlaneBuilder, EndStepWritesThePlaneBackAndTrimsTheHistory) {
    surfaces.push_back(surfaces[0]);
    planes = {surfaces[0].plan, surfaces[1].plan};
    const double raise[3] = {0.0, 0.0, -0.5};  // y = 2.5
    planes[0].apply_increment(raise);
    std::set<std::uint64_t> big, small;
    for (std::uint64_t k = 0; k < 300; ++k) big.insert(k * 3);
    for (std::uint64_t k = 0; k < 250; ++k) small.insert(k);
    history = {big, small};

    update_fc_plan_end(map, surfaces, planes, history);
    EXPECT_NEAR(planes[0].frame.t.y(), 2.5, 1e-12);  // the origin back on the refined plane
    EXPECT_EQ(surfaces[0].plan.equation, planes[0].equation);
    EXPECT_EQ(surfaces[0].plan.frame.t, planes[0].frame.t);
    EXPECT_EQ(surfaces[0].border_updates, 1);
    // The points are the old border (five corners, the first repeated), the border rebuilt from them.
    EXPECT_EQ(surfaces[0].points.size(), 5u);
    EXPECT_EQ(history[0].size(), 250u);
    EXPECT_EQ(*history[0].begin(), 50u * 3);
    EXPECT_EQ(*history[0].rbegin(), 299u * 3);
    EXPECT_EQ(history[1], small);
}

// The detectors' surface in the builder: the hull's area sets the tolerance, the 1 mm point set
// takes the old border, and the hull and border are rebuilt in the refined plane.
TEST(PlaneBuilderOnDetectedSurfaces, PlanarSurfaceThroughBuilderAndEndStep) {
    const w::HPlanarSurface h(w::PlanePoints3d{{-1, 2, -1}, {1, 2, -1}, {1, 2, 1}, {-1, 2, 1}, {0, 2, 0}});
    std::vector<w::PlanarSurface> surfaces{w::PlanarSurface(h)};
    ASSERT_NEAR(surfaces[0].hull.area, 4.0, 1e-12);  // tolerance 0.4
    Solution map;
    for (int k = 0; k < 12; ++k) map.p3ds.push_back(Eigen::Vector3d(-0.9 + 0.15 * k, 2.0 + 0.03 * (k % 3), 0.5));
    map.p3ds.push_back(Eigen::Vector3d(0, 2.5, 0));  // beyond the tolerance
    std::set<int> free;
    for (int k = 0; k < 13; ++k) free.insert(k);
    std::vector<w::Plan> planes;
    std::vector<std::set<std::uint64_t>> history;
    w::PlaneFactors list;
    w::update_fc_plan(list, map, surfaces, free, planes, history);
    EXPECT_EQ(list.list<w::MinimisePlanP3D>().size(), 12u);
    EXPECT_DOUBLE_EQ(std::get<0>(list.list<w::MinimisePlanP3D>()[0]).weight, 2.5);

    const double raise[3] = {0.0, 0.0, -0.5};  // y = 2.5
    planes[0].apply_increment(raise);
    w::update_fc_plan_end(map, surfaces, planes, history);
    EXPECT_EQ(surfaces[0].plan.equation, planes[0].equation);
    EXPECT_EQ(surfaces[0].points.size(), 4u);  // the closed border's corners
    EXPECT_NEAR(surfaces[0].hull.area, 4.0, 1e-12);
    for (const auto& q : surfaces[0].border) EXPECT_NEAR(q.y(), 2.5, 1e-12);
}

}  // namespace
