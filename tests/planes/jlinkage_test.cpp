// J-linkage clustering of points by their preference sets over sample planes, and the light
// surfaces' merge, on synthetic planes with known equations.
#include "slam/planes/planes_detector.h"

#include "slam/planes/plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using w::PlanePoints3d;

PlanePoints3d noisy_rect(const Eigen::Vector3d& origin, const Eigen::Vector3d& u, const Eigen::Vector3d& v, int n,
                         double sigma, std::mt19937& rng) {
    std::uniform_real_distribution<double> a(0, 1);
    std::normal_distribution<double> e(0, sigma);
    const Eigen::Vector3d normal = u.cross(v).normalized();
    PlanePoints3d out;
    for (int k = 0; k < n; ++k) out.push_back(origin + a(rng) * u + a(rng) * v + e(rng) * normal);
    return out;
}

TEST(JLinkage, ThreeNoisyPlanes) {
    std::srand(1);
    std::mt19937 rng(1);
    struct Truth {
        Eigen::Vector3d origin, u, v;
    };
    // Floor, a wall and a box top, 2,000 points in all, σ 5 mm.
    const Truth truths[] = {{{0, 0, 0}, {1.5, 0, 0}, {0, 0, 1.5}},
                            {{0, 0.1, 2.0}, {1.5, 0, 0}, {0, 1.2, 0}},
                            {{2.5, 0.7, 0}, {0.8, 0, 0}, {0, 0, 0.8}}};
    PlanePoints3d points;
    for (int k = 0; k < 3; ++k) {
        const auto p = noisy_rect(truths[k].origin, truths[k].u, truths[k].v, k == 2 ? 500 : 750, 0.005, rng);
        points.insert(points.end(), p.begin(), p.end());
    }
    const w::PlanesDetector d;
    const auto surfaces = d.ransac_jlinkage(points);
    ASSERT_GE(surfaces.size(), 3u);
    for (const Truth& t : truths) {
        const Eigen::Vector3d n = t.u.cross(t.v).normalized();
        const double offset = -n.dot(t.origin);
        bool found = false;
        for (const auto& s : surfaces) {
            const double dot = s.plan.equation.head<3>().dot(n);
            const double deg = std::acos(std::min(1.0, std::abs(dot))) * 180 / M_PI;
            const double off = std::abs((dot < 0 ? -1 : 1) * s.plan.equation(3) - offset);
            if (deg < 1 && off < 0.01) found = true;
        }
        EXPECT_TRUE(found) << "plane with normal " << n.transpose();
    }
}

// A floor and a wall meeting along an edge: points near the edge accept samples of both planes,
// and only the intersection of preference sets on merging keeps the two clusters apart (their
// union would let the edge points chain floor and wall into one cluster).
TEST(JLinkage, FloorAndWallMeetingAlongAnEdgeStayTwoPlanes) {
    std::srand(3);
    std::mt19937 rng(3);
    PlanePoints3d points = noisy_rect({0, 0, 0}, {1.2, 0, 0}, {0, 0, 1.2}, 600, 0.002, rng);  // floor y = 0
    const PlanePoints3d wall = noisy_rect({0, 0, 0}, {1.2, 0, 0}, {0, 1.2, 0}, 600, 0.002, rng);  // wall z = 0
    points.insert(points.end(), wall.begin(), wall.end());
    const w::PlanesDetector d;
    const auto surfaces = d.ransac_jlinkage(points);
    // The 1 cm acceptance of 2 mm noise leaves each face in a few pieces (those along the edge take
    // in a few points of the other face); none may span both.
    int floors = 0, walls = 0;
    for (const auto& s : surfaces) {
        const Eigen::Vector3d n = s.plan.equation.head<3>();
        const double off = std::abs(s.plan.equation(3));
        const bool floor = std::abs(n.y()) > std::cos(M_PI / 180) && off < 0.01;
        const bool wall = std::abs(n.z()) > std::cos(M_PI / 180) && off < 0.01;
        EXPECT_TRUE(floor || wall) << "a plane across the edge: " << s.plan.equation.transpose();
        floors += floor;
        walls += wall;
    }
    EXPECT_GE(floors, 1);
    EXPECT_GE(walls, 1);
}

TEST(JLinkage, PreferenceSetsDecideTheClusters) {
    // A tight patch: every point accepts nearly every sample, the sets are nearly identical and
    // merge into one cluster, refitted into one plane.
    std::srand(2);
    std::mt19937 rng(2);
    const w::PlanesDetector d;
    const PlanePoints3d patch = noisy_rect({0, 0, 0}, {0.4, 0, 0}, {0, 0, 0.4}, 300, 0.0, rng);
    const auto one = d.ransac_jlinkage(patch);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(std::abs(one[0].plan.equation.y()), 1.0, 1e-9);
    // Points 1 m apart: no samples, nothing to cluster. Scattered points: disjoint preference
    // sets end the clustering without a cluster of more than 50.
    PlanePoints3d sparse;
    for (int k = 0; k < 200; ++k) sparse.emplace_back(k % 10, k / 10, 0);
    EXPECT_TRUE(d.ransac_jlinkage(sparse).empty());
    EXPECT_TRUE(d.ransac_jlinkage({}).empty());
    PlanePoints3d scattered;
    std::uniform_real_distribution<double> u(0, 3);
    for (int k = 0; k < 600; ++k) scattered.emplace_back(u(rng), u(rng), u(rng));
    EXPECT_TRUE(d.ransac_jlinkage(scattered).empty());
}

TEST(JLinkage, MergeJoinsTouchingLightSurfacesAndDropsSmallOnes) {
    auto surface = [](double x0, double x1, double y) {
        w::Plan plan;
        plan.reset(Eigen::Vector4d(0, 1, 0, -y), Eigen::Vector3d(0, y, 0));
        return w::PlanarSurfaceLite(plan, PlanePoints3d{{x0, y, 0}, {x1, y, 0}, {x1, y, 1}, {x0, y, 1}});
    };
    const w::PlanesDetector d;
    EXPECT_TRUE(d.merge({}).empty());
    // Two halves of one plane merge into 1.2 m²; a lone 0.5 m² piece is dropped.
    const auto out = d.merge({surface(0, 0.6, 0), surface(0.6, 1.2, 0.005), surface(5, 5.5, 0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].hull.area, 1.2, 0.02);
    EXPECT_TRUE(d.merge({surface(0, 0.5, 0)}).empty());
    EXPECT_EQ(d.merge({surface(0, 0.51, 0)}).size(), 1u);
}

}  // namespace
