/*
 * Tests a synthetic depth camera by comparing it with results reached another way. Room views are
 * checked against a second ray caster written here, while simple scenes of one or two primitives
 * have hits and distances that can be worked out by hand. Noise is switched on one effect at a
 * time or measured statistically over a whole frame. The grey image is tested by carrying pixels
 * from one pose to another through the true depth. The literal intrinsics and image widths must
 * match the models the tests request.
 */
#include "tests/support/tof_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using wq::test::TofScene;

// First positive hit of the ray on the default room, written from the textbook slab and
// quadratic tests: the room's six walls from inside, the two solid boxes, the sphere.
double referenceHit(const Eigen::Vector3d& o, const Eigen::Vector3d& d) {
    // Each surface can only lower this value. For an origin inside the room some wall always gives
    // a finite distance, so the result is finite.
    double best = INFINITY;
    // Room walls: per axis the exit distance.
    for (int a = 0; a < 3; ++a) {
        const double lo[3] = {0, 0, 0}, hi[3] = {6, 5, 3};
        // From inside, a ray can leave along an axis only through the wall it heads for: with o.x
        // = 1 and d.x = 0.5 that is x = 6, at t = 10. A zero component reaches neither wall and is
        // skipped, which also avoids dividing by zero.
        if (d[a] > 0) best = std::min(best, (hi[a] - o[a]) / d[a]);
        if (d[a] < 0) best = std::min(best, (lo[a] - o[a]) / d[a]);
    }
    auto slab = [&](const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
        double t0 = -INFINITY, t1 = INFINITY;
        for (int a = 0; a < 3; ++a) {
            const double ta = (lo[a] - o[a]) / d[a], tb = (hi[a] - o[a]) / d[a];
            t0 = std::max(t0, std::min(ta, tb));
            t1 = std::min(t1, std::max(ta, tb));
        }
        // The ray is in the box while it is between all three pairs of faces, from the latest
        // entry t0 to the earliest exit t1. If t0 exceeds t1 it misses; a negative t0 means the
        // box is behind or around the origin.
        if (t0 <= t1 && t0 > 0) best = std::min(best, t0);
    };
    slab({3.8, 0.9, 0.0}, {4.6, 1.5, 0.5});
    slab({1.3, 3.6, 0.0}, {1.7, 4.0, 1.2});
    const Eigen::Vector3d oc = o - Eigen::Vector3d(4.2, 1.2, 0.85);
    // This short form of the quadratic needs a unit d. With the centre 2 m straight ahead, b = -2,
    // c = 4 - 0.1225 and disc = 0.1225, so the near root is 2 - 0.35 = 1.65.
    const double b = oc.dot(d), c = oc.squaredNorm() - 0.35 * 0.35, disc = b * b - c;
    if (disc >= 0 && -b - std::sqrt(disc) > 0) best = std::min(best, -b - std::sqrt(disc));
    return best;
}

TEST(TofScene, NoiseFreeDepthMatchesAnIndependentRayCast) {
    const auto model = wq::test::tofVgaModel();
    const wq::test::TofRenderer renderer(TofScene::defaultRoom(), model, wq::test::TofNoise::none());
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 639), v(0, 479);
    const fq::Transform_<double> T = wq::test::tofPathPose(7.0);
    const wq::test::TofFrame f = renderer.render(T);
    for (int i = 0; i < 100; ++i) {
        const int x = u(rng), y = v(rng);
        const Eigen::Vector3d ray = Eigen::Vector3d((x - 319.5) / 460, (y - 239.5) / 460, 1).normalized();
        const double t = referenceHit(T.t, T.R * ray);
        // The frame stores depth along the optical axis, not length along the ray: t = 2.5 with
        // ray.z = 0.8 is a depth of 2.0.
        const double expected = t * ray.z();
        EXPECT_NEAR(f.depth[std::size_t(y) * 640 + x], expected, 1e-5 * expected) << i;
        // The hit must also lie on the zero level of the signed distance, which ties the scene's
        // two descriptions of its surface together.
        EXPECT_NEAR(renderer.scene().signedDistance(T.t + t * (T.R * ray)), 0.0, 1e-9);
    }
    // The frame sees the room's objects too, not only its walls.
    int onObjects = 0;
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) {
            const Eigen::Vector3d ray = Eigen::Vector3d((x - 319.5) / 460, (y - 239.5) / 460, 1).normalized();
            const Eigen::Vector3d p = T.t + referenceHit(T.t, T.R * ray) * (T.R * ray);
            // A hit clear of all six walls by more than 1e-6 can only be on a box or the sphere.
            onObjects += p.minCoeff() > 1e-6 && p.x() < 6 - 1e-6 && p.y() < 5 - 1e-6 && p.z() < 3 - 1e-6;
        }
    EXPECT_GT(onObjects, 100);
}

TEST(TofScene, NoiseHasItsParameters) {
    TofScene wall;
    // The plane satisfies normal · p = offset, so this is z = 3 facing the camera. Every pixel
    // then has true depth 3, and one sigma holds for the whole frame.
    wall.primitives.push_back(wq::test::TofPrimitive::plane(Eigen::Vector3d(0, 0, -1), -3.0));
    const auto model = wq::test::tofDefaultModel();
    wq::test::TofNoise noise;
    noise.flyingRate = 0.0;
    const wq::test::TofFrame f = wq::test::TofRenderer(wall, model, noise).render({});
    double sum = 0, sum2 = 0;
    int n = 0, dropped = 0;
    for (float d : f.depth) {
        if (d == 0.0f) {
            ++dropped;
            continue;
        }
        sum += d - 3.0;
        sum2 += (d - 3.0) * (d - 3.0);
        ++n;
    }
    const double sigma = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    // At 3 m the constant and relative parts add up to 0.002 + 0.012 = 0.014.
    EXPECT_NEAR(sigma, 0.002 + 0.004 * 3.0, 0.0005);
    EXPECT_NEAR(double(dropped) / f.depth.size(), 0.01, 0.002);
    // Same seed, same frame; beyond the range nothing.
    EXPECT_EQ(wq::test::TofRenderer(wall, model, noise).render({}).depth, f.depth);
    // The wall at 3 m is now out of range, so dropped and undropped pixels alike must read 0.
    noise.maxRange = 2.5;
    for (float d : wq::test::TofRenderer(wall, model, noise).render({}).depth) ASSERT_EQ(d, 0.0f);
    noise = wq::test::TofNoise::none();
    noise.dropoutRate = 1.0;
    noise.dropoutNaN = true;
    for (float d : wq::test::TofRenderer(wall, model, noise).render({}).depth) ASSERT_TRUE(std::isnan(d));
}

TEST(TofScene, FlyingPixelsLieBetweenTheTwoSidesOfAStep) {
    TofScene s;
    s.primitives.push_back(wq::test::TofPrimitive::plane(Eigen::Vector3d(0, 0, -1), -3.0));
    // The box's side at x = 0 passes through the camera centre and is seen edge-on, and its other
    // edges fall outside the image. Unblended pixels therefore read 1.5 or 3, never a depth
    // between.
    s.primitives.push_back(wq::test::TofPrimitive::box(Eigen::Vector3d(0, -2, 1.5), Eigen::Vector3d(2, 2, 2)));
    const auto model = wq::test::tofDefaultModel();
    wq::test::TofNoise noise = wq::test::TofNoise::none();
    noise.flyingRate = 0.3;
    const wq::test::TofFrame f = wq::test::TofRenderer(s, model, noise).render({});
    int between = 0;
    for (float d : f.depth) between += d > 1.6f && d < 2.9f;
    // The box's left edge is one 172-pixel column step; about 0.3 of both sides blend.
    EXPECT_GT(between, 172 * 2 * 0.2);
    EXPECT_LT(between, 172 * 2 * 0.4);
}

}  // namespace

namespace {

TEST(TofScene, PrimitivesHitAndMeasureLikeTheirFormulas) {
    using wq::test::TofPrimitive;
    TofScene s;
    // A ramp over x in [1, 3] rising from 0 to 1 m, a plane floor at z = 0.
    s.primitives.push_back(TofPrimitive::ramp(Eigen::Vector3d(1, -1, 0), Eigen::Vector3d(3, 1, 1)));
    s.primitives.push_back(TofPrimitive::plane(Eigen::Vector3d(0, 0, 1), 0.0));
    struct Row {
        const char* name;
        Eigen::Vector3d origin, direction;
        double t;
        Eigen::Vector3d normal;
    };
    const Eigen::Vector3d slope = Eigen::Vector3d(-0.5, 0, 1).normalized();
    // At x = 2 the ramp is 0.5 m high, so a ray from z = 2 travels 1.5. At y = 2 it misses the
    // ramp and meets the floor after 2.
    const Row rows[] = {
        {"down onto the slope", {2, 0, 2}, {0, 0, -1}, 1.5, slope},
        {"down beside the ramp", {2, 2, 2}, {0, 0, -1}, 2.0, {0, 0, 1}},
        {"into the ramp's high end", {4, 0, 0.5}, {-1, 0, 0}, 1.0, {1, 0, 0}},
    };
    for (const Row& r : rows) {
        const auto hit = s.cast(r.origin, r.direction);
        ASSERT_TRUE(hit) << r.name;
        EXPECT_NEAR(hit->t, r.t, 1e-12) << r.name;
        EXPECT_NEAR((hit->normal - r.normal).norm(), 0.0, 1e-12) << r.name;
        EXPECT_NEAR(s.signedDistance(r.origin + hit->t * r.direction), 0.0, 1e-12) << r.name;
    }
    // Both surfaces lie behind this ray, and hits at negative t must not be reported.
    EXPECT_FALSE(s.cast({2, 0, 2}, {0, 0, 1}));
    // Distances: above the slope along its normal, inside the sphere, inside the room.
    EXPECT_NEAR(s.signedDistance(Eigen::Vector3d(2, 0, 0.5) + 0.1 * slope), 0.1, 1e-12);
    TofScene r;
    r.primitives.push_back(TofPrimitive::room(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(6, 5, 3)));
    r.primitives.push_back(TofPrimitive::sphere(Eigen::Vector3d(3, 2.5, 1), 0.5));
    // The point is 0.2 from the centre of a sphere of radius 0.5, hence -0.3. A room counts as
    // solid outside its walls, so the point beyond x = 0 below is negative too.
    EXPECT_NEAR(r.signedDistance(Eigen::Vector3d(3, 2.5, 1.2)), -0.3, 1e-12);
    EXPECT_NEAR(r.signedDistance(Eigen::Vector3d(0.2, 2.5, 2.0)), 0.2, 1e-12);
    EXPECT_NEAR(r.signedDistance(Eigen::Vector3d(-0.2, 2.5, 2.0)), -0.2, 1e-12);
    EXPECT_EQ(r.truePlanes().size(), 6u);
    // The room's centre must be on the positive side of each plane, so the normals point inwards.
    for (const auto& p : r.truePlanes()) EXPECT_GT(p.normal.dot(Eigen::Vector3d(3, 2.5, 1.5)) - p.offset, 0.0);
}

}  // namespace

namespace {

TEST(TofScene, GreyTextureStaysOnTheSurface) {
    const auto model = wq::test::tofDefaultModel();
    const wq::test::TofRenderer renderer(TofScene::defaultRoom(), model, wq::test::TofNoise::none());
    const fq::Transform_<double> A = wq::test::tofPathPose(1.0);
    const fq::Transform_<double> B = wq::test::tofPathPose(1.5);
    const std::vector<std::uint8_t> a = renderer.renderGrey(A);
    const std::vector<std::uint8_t> b = renderer.renderGrey(B);
    EXPECT_EQ(renderer.renderGrey(A), a);
    EXPECT_NE(renderer.renderGrey(A, 2), a);
    // Pixels of A seen from B through the true depth: the same grey within interpolation.
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> u(0, 223), v(0, 171);
    int compared = 0, close = 0;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < 400; ++i) {
        const int x = u(rng), y = v(rng);
        const auto z = renderer.trueDepth(A, x, y);
        if (!z) continue;
        const Eigen::Vector3d pw = A * Eigen::Vector3d((x - 111.5) / 210 * *z, (y - 85.5) / 210 * *z, *z);
        const Eigen::Vector3d pb = B.R.transpose() * (pw - B.t);
        const double ub = pb.x() / pb.z() * 210 + 111.5, vb = pb.y() / pb.z() * 210 + 85.5;
        // These limits keep the rounded pixel inside the 224 × 172 image, so the index into b
        // stays in range.
        if (pb.z() <= 0 || ub < 0 || vb < 0 || ub > 223 || vb > 171) continue;
        // Only points B sees unoccluded.
        const auto zb = renderer.trueDepth(B, std::round(ub), std::round(vb));
        // A different depth at B's pixel means another surface hides the point there.
        if (!zb || std::abs(*zb - pb.z()) > 0.01) continue;
        ++compared;
        const int ga = a[std::size_t(y) * 224 + x], gb = b[std::size_t(std::lround(vb)) * 224 + std::size_t(std::lround(ub))];
        close += std::abs(ga - gb) <= 25;
        sum += ga;
        sum2 += double(ga) * ga;
    }
    // Stops here if too few pixels overlap, since the share below would mean little and the spread
    // divides by this count.
    ASSERT_GT(compared, 100);
    EXPECT_GT(close, compared * 9 / 10);
    // A texture, not a flat grey.
    EXPECT_GT(std::sqrt(sum2 / compared - (sum / compared) * (sum / compared)), 10.0);
}

}  // namespace
