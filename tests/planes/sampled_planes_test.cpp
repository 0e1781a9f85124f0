// Sampled planes: triangle sampling, RANSAC of the best sample and repeated extraction with
// labels, on noisy synthetic planes with known equations.
#include "slam/planes/sampled_planes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

namespace {

using w::PlanePoints3d;

// n points uniformly on the rectangle origin + [0, su]·u + [0, sv]·v with Gaussian noise along the
// normal u × v.
PlanePoints3d noisy_plane(const Eigen::Vector3d& origin, const Eigen::Vector3d& u, const Eigen::Vector3d& v, double su,
                          double sv, int n, double sigma, std::mt19937& rng) {
    // The ranges su and sv are lengths in metres only while u and v are unit vectors, as they are
    // in each call below.
    std::uniform_real_distribution<double> a(0, su), b(0, sv);
    std::normal_distribution<double> e(0, sigma);
    // Normalised because u and v need not be perpendicular, as in the tilted plane below;
    // otherwise sigma would shrink with the sine of their angle.
    const Eigen::Vector3d normal = u.cross(v).normalized();
    PlanePoints3d out;
    for (int k = 0; k < n; ++k) out.push_back(origin + a(rng) * u + b(rng) * v + e(rng) * normal);
    return out;
}

// Normal angle (degrees, sign ignored) and offset difference (m) of two unit-normal equations.
std::pair<double, double> plane_error(const Eigen::Vector4d& e, const Eigen::Vector4d& truth) {
    // A plane and its negation are the same plane, so the sign of the dot product decides whether
    // the offset is flipped first. With (0, -1, 0, 0.5) against (0, 1, 0, -0.5) the dot is -1, and
    // both errors come out 0.
    const double dot = e.head<3>().dot(truth.head<3>());
    const double s = dot < 0 ? -1 : 1;
    // Rounding can push the dot of two unit normals just above 1, where acos gives NaN; the min
    // prevents that.
    return {std::acos(std::min(1.0, std::abs(dot))) * 180 / M_PI, std::abs(s * e(3) - truth(3))};
}

// Redirects std::cout into text for the lifetime of the object. The member order matters: text
// must exist before old swaps the buffers, and the destructor puts the old buffer back before text
// is destroyed.
struct CoutCapture {
    std::stringstream text;
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    ~CoutCapture() { std::cout.rdbuf(old); }
};

TEST(SampledPlanes, TooFewOrTooSparsePointsGiveNothing) {
    std::srand(1);
    std::mt19937 rng(1);
    PlanePoints3d few = noisy_plane({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1, 150, 0.001, rng);
    EXPECT_TRUE(w::sample_planes(few, 200).empty());
    {
        // The inner scope restores std::cout before the second capture below.
        CoutCapture out;
        std::vector<bool> flags;
        EXPECT_TRUE(w::compute_ransac_plane_horivert(few, flags).equation.isZero(0));
        EXPECT_EQ(flags, std::vector<bool>(150, false));
        // The count in the message is of samples, not points: 150 points went in and it reports 0.
        EXPECT_EQ(out.text.str(), "WARN: cannot sample 200 points, have: 0\n");
    }
    PlanePoints3d sparse;
    // A 20 by 15 grid, so no point has a neighbour within the 0.5 m that a triangle needs.
    for (int k = 0; k < 300; ++k) sparse.emplace_back(k % 20, 0, k / 20);  // 1 m apart
    EXPECT_TRUE(w::sample_planes(sparse, 10).empty());
    PlanePoints3d two{{0, 0, 0}, {0.1, 0, 0}};
    EXPECT_TRUE(w::sample_planes(two, 1).empty());

    // A plane of 100 points has too few supporters, and so does no structure.
    std::vector<int> labels;
    CoutCapture out;
    PlanePoints3d hundred = noisy_plane({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1, 100, 0.001, rng);
    std::uniform_real_distribution<double> box(0, 3);
    // The clutter fills y from 1 to 4, clear of the plane at y = 0, so it cannot lend that plane
    // supporters.
    for (int k = 0; k < 400; ++k) hundred.emplace_back(box(rng), box(rng) + 1, box(rng));
    EXPECT_TRUE(w::compute_ransac_planes(hundred, labels).empty());
    EXPECT_EQ(labels, std::vector<int>(500, -1));
}

TEST(SampledPlanes, SamplesAreNearbyTriangles) {
    std::srand(2);
    std::mt19937 rng(2);
    PlanePoints3d points = noisy_plane({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2, 600, 0.0, rng);
    // Copied first because sampling reorders its argument.
    const PlanePoints3d before = points;
    const auto samples = w::sample_planes(points, 128);
    ASSERT_EQ(samples.size(), 128u);
    EXPECT_NE(points, before);  // shuffled in place
    for (const auto& s : samples) {
        ASSERT_EQ(s.border.size(), 4u);  // a closed triangle
        // With zero noise each triangle lies in z = 0, so its normal must be the z axis, with
        // either sign.
        EXPECT_NEAR(std::abs(s.plan.equation.z()), 1.0, 1e-9);
        for (std::size_t k = 1; k < 3; ++k) {
            const double d = (s.border[k] - s.border[0]).norm();
            EXPECT_LT(d, 1.0);  // both within 0.5 m of the first point
        }
    }
}

TEST(SampledPlanes, RansacPlaneOfOneNoisyPlaneWithClutter) {
    std::srand(3);
    std::mt19937 rng(3);
    const Eigen::Vector3d u = Eigen::Vector3d(1, 0.2, 0).normalized(), v = Eigen::Vector3d(0, 0.1, 1).normalized();
    PlanePoints3d points = noisy_plane({0, 1, 0}, u, v, 3, 3, 1500, 0.005, rng);
    // Clutter: a dense ball off the plane and isolated points, which sampling passes over.
    std::normal_distribution<double> ball(0, 0.2);
    // The tilted plane is y = 1 + 0.2x + 0.1z, which is 1.45 under the ball's centre, about 1 m
    // below it, or five sigma.
    for (int k = 0; k < 300; ++k) points.emplace_back(1.5 + ball(rng), 2.5 + ball(rng), 1.5 + ball(rng));
    for (int k = 0; k < 100; ++k) points.emplace_back(k, 10.0, 0.0);
    std::vector<bool> flags;
    const w::Plan plan = w::compute_ransac_plane(points, flags);
    const Eigen::Vector3d n = u.cross(v).normalized();
    // The offset is minus the normal's dot with a point on the plane, here the rectangle's origin.
    const Eigen::Vector4d truth(n.x(), n.y(), n.z(), -n.dot(Eigen::Vector3d(0, 1, 0)));
    const auto [deg, off] = plane_error(plan.equation, truth);
    EXPECT_LT(deg, 0.5);
    EXPECT_LT(off, 0.005);
    std::size_t on = 0;
    // Counts by input index: the first 1500 points are the plane's, so the flags must follow the
    // caller's order. Clutter flags are not checked, since the line y = 10 crosses the infinite
    // plane at x = 45.
    for (std::size_t k = 0; k < 1500; ++k) on += flags[k];
    EXPECT_GT(on, 1450u);
    EXPECT_NEAR(plan.distance(plan.frame.t), 0.0, 1e-12);
}

TEST(SampledPlanes, RepeatedExtractionLabelsEachPlane) {
    std::srand(4);
    std::mt19937 rng(4);
    PlanePoints3d points = noisy_plane({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3, 3, 1000, 0.003, rng);  // floor y = 0
    // The wall starts 0.2 m above the floor's plane and stands 1 m beyond the floor's edge, so no
    // point fits both planes and each label is unambiguous.
    const PlanePoints3d wall = noisy_plane({0, 0.2, 4}, {1, 0, 0}, {0, 1, 0}, 3, 2, 800, 0.003, rng);  // z = 4
    points.insert(points.end(), wall.begin(), wall.end());
    std::vector<int> labels;
    const auto surfaces = w::compute_ransac_planes(points, labels);
    ASSERT_EQ(surfaces.size(), 2u);
    ASSERT_EQ(labels.size(), points.size());
    // Either plane may be extracted first, so the floor's label is read from its first point and
    // the wall's is the other of 0 and 1.
    const int floor_label = labels[0];
    for (std::size_t k = 0; k < points.size(); ++k) EXPECT_EQ(labels[k], k < 1000 ? floor_label : 1 - floor_label) << k;
    const Eigen::Vector4d floor(0, 1, 0, 0), wall_truth(0, 0, 1, -4);
    const auto& f = surfaces[std::size_t(floor_label)];
    const auto& w = surfaces[std::size_t(1 - floor_label)];
    EXPECT_LT(plane_error(f.plan.equation, floor).first, 0.3);
    EXPECT_LT(plane_error(w.plan.equation, wall_truth).second, 0.003);
    EXPECT_NE(f.id, w.id);
    // The floor patch is 3 m by 3 m, so a hull over nearly all its points comes close to 9 square
    // metres.
    EXPECT_GT(f.hull.area, 8.0);
}

}  // namespace
