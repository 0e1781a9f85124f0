// Projection and residual forms: the visibility boundaries as one table, agreement between the
// forms, and the pixels against the pinhole formula and the unified model written out.
#include "slam/geometry/projection.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace geotest;

// NaN compares unequal even to itself, so results that should be NaN are tested with std::isnan,
// while a sentinel comparison still proves that nothing was written.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exactly representable: u = 512·x/z + 320 and v = 512·y/z + 240 land on 0, width and height.
const std::vector<double> kExact = {640, 480, 512, 512, 320, 240};

// The expectations are kept apart because a point can fail in two places. A depth failure never
// reaches the camera model, whereas a bounds failure comes after the model has already written a
// pixel.
struct BoundaryCase {
    const char* what;
    Eigen::Vector3d pc;            // camera frame (the pose is the identity)
    bool visible;                  // project, seen_in_camera, both residual forms
    // False means that the depth test alone rejects the point, so the output pixel must keep its
    // sentinel.
    bool model_called;
    std::optional<bool> unchecked; // project_without_check (not asserted where the model decides alone)
};

const BoundaryCase kBoundaries[] = {
    {"depth exactly 0.01", {0, 0, 0.01}, true, true, true},
    {"depth 0.0099", {0, 0, 0.0099}, false, false, false},
    {"behind the camera", {0, 0, -1}, false, false, false},
    {"on the camera centre", {0, 0, 0}, false, false, false},
    {"u = 0", {-0.625, 0, 1}, true, true, true},
    {"u just below 0", {-0.62501, 0, 1}, false, true, true},
    {"u = width", {0.625, 0, 1}, false, true, true},
    {"v = 0", {0, -0.46875, 1}, true, true, true},
    {"v = height", {0, 0.46875, 1}, false, true, true},
    {"NaN depth", {0, 0, kNaN}, false, false, false},
    // The frame change spreads a NaN coordinate to the depth (0·NaN is NaN).
    {"NaN x", {kNaN, 0, 1}, false, false, false},
    {"NaN y", {0, kNaN, 1}, false, false, false},
};

TEST(Projection, BoundaryTable) {
    // Observes the calls made through the camera. The shared pointer `counting` stays in scope for
    // the whole loop, so this raw pointer remains valid.
    CountingModel* model = nullptr;
    auto inner = fq::createCameraModel_<double, 0>(Types::PINHOLE, kExact);
    auto counting = std::make_shared<CountingModel>(inner);
    model = counting.get();
    const UCM camera(counting, nullptr, Types::PINHOLE);
    const CameraPose pose(fq::Transform_<double>(), &camera);
    // The sentinel lies outside the image, so it cannot be mistaken for a visible pixel. The
    // observed coordinates are exact in float too, so the cast for the Vector2f overload below
    // loses nothing.
    const Eigen::Vector2d sentinel(-7, -7), observed(100.5, 200.25);

    for (const BoundaryCase& c : kBoundaries) {
        SCOPED_TRACE(c.what);
        // Reset for each row, since the other forms called further down in the previous row may
        // have raised the count.
        model->projections = 0;
        Eigen::Vector2d pixel = sentinel;
        EXPECT_EQ(project(pose, c.pc, pixel), c.visible);
        EXPECT_EQ(model->projections > 0, c.model_called);
        if (!c.model_called) { EXPECT_EQ(pixel, sentinel); }
        const Eigen::Vector2d projected = pixel;  // kept for the residuals
        // The sum is NaN as soon as one coordinate is, and an exact comparison with a NaN pixel
        // would fail even if both sides agreed.
        if (c.model_called && !std::isnan(c.pc.x() + c.pc.y())) {
            EXPECT_EQ(projected, pinhole_pixel(kExact, c.pc)) << "the pixel stays written after a bounds failure";
        }

        // The form taking a camera and a transform must give the same verdict. With the identity,
        // the direction of the transform plays no part here.
        Eigen::Vector2d other = sentinel;
        EXPECT_EQ(project(camera, fq::Transform_<double>(), c.pc, other), c.visible);
        EXPECT_EQ(seen_in_camera(pose, c.pc), c.visible);
        EXPECT_EQ(seen_in_camera(camera, fq::Transform_<double>(), c.pc), c.visible);
        // The expected verdict is the same for each distance, including a negative one and 1000,
        // which is larger than the image.
        for (int distance : {-1, 0, 3, 1000}) {
            Eigen::Vector2d p = sentinel;
            EXPECT_EQ(project_with_distance_check(pose, c.pc, p, distance), c.visible);
            EXPECT_EQ(project_with_distance_check(camera, fq::Transform_<double>(), c.pc, p, distance), c.visible);
        }
        // The rows that fail only on the bounds differ here: u = 640 is refused by project but
        // accepted by this form.
        if (c.unchecked) {
            Eigen::Vector2d p = sentinel;
            EXPECT_EQ(project_without_check(pose, c.pc, p), *c.unchecked);
        }

        // CameraPose form: always written; NaN after the depth test, the real difference otherwise.
        Eigen::Vector2d out = sentinel;
        EXPECT_EQ(residual(pose, c.pc, observed, out), c.visible);
        if (!c.model_called) {
            EXPECT_TRUE(std::isnan(out.x()) && std::isnan(out.y()));
        } else if (!std::isnan(projected.x() + projected.y())) {
            EXPECT_EQ(out, projected - observed);
        }
        // The returned form signals a depth failure twice, by valid = false and by a NaN squared
        // error, so a sum that ignores the flag turns NaN instead of staying plausible.
        const Residual r = residual(pose, c.pc, observed);
        EXPECT_EQ(r.valid, c.visible);
        if (!c.model_called) { EXPECT_TRUE(std::isnan(r.squared_error)); }
        if (c.visible) { EXPECT_DOUBLE_EQ(r.squared_error, (projected - observed).squaredNorm()); }
        const Residual rf = residual(pose, c.pc, Eigen::Vector2f(observed.cast<float>()));
        EXPECT_EQ(rf.valid, r.valid);

        // (T1, T2, UCM) form: written only when valid.
        Eigen::Vector2d out2 = sentinel;
        EXPECT_EQ(residual(fq::Transform_<double>(), fq::Transform_<double>(), camera, c.pc, observed, out2), c.visible);
        // For the row with u = 640 the CameraPose form wrote a real difference, but this form must
        // leave the sentinel, so a caller may read the output only after checking the result.
        EXPECT_EQ(out2, c.visible ? Eigen::Vector2d(projected - observed) : sentinel);
    }
}

// A model that writes a NaN pixel for a finite point (NaN focal lengths, no check of its own).
TEST(Projection, NanPixelIsNeverVisible) {
    // A bounds test phrased as a rejection (u < 0 or u >= width) would let NaN through, since both
    // comparisons are false. The test must require the pixel to be inside instead.
    for (int coordinate = 0; coordinate < 2; ++coordinate) {
        std::vector<double> values = kExact;
        // Index 2 scales x and index 3 scales y, so each pass makes one pixel coordinate NaN and
        // leaves the other finite: 0.1 · 512 + 320 = 371.2 or 0.1 · 512 + 240 = 291.2.
        values[2 + coordinate] = kNaN;
        const UCM camera = make_ucm(Types::PINHOLE, values, false);
        const CameraPose pose(fq::Transform_<double>(), &camera);
        Eigen::Vector2d px;
        EXPECT_FALSE(project(pose, Eigen::Vector3d(0.1, 0.1, 1), px));
        EXPECT_TRUE(std::isnan(px[coordinate]));
        EXPECT_FALSE(residual(pose, Eigen::Vector3d(0.1, 0.1, 1), Eigen::Vector2d(1, 1)).valid);
        EXPECT_FALSE(pose.inside_the_image(px));
    }
}

TEST(Projection, InsideTheImageBounds) {
    const UCM camera = make_ucm(Types::PINHOLE, kExact, false);
    const CameraPose pose(fq::Transform_<double>(), &camera);
    // Zero is inside, width and height are outside, and a NaN in either coordinate is outside.
    const struct {
        Eigen::Vector2d pixel;
        bool inside;
    } cases[] = {{{0, 0}, true},        {{639.999, 479.999}, true}, {{640, 0}, false}, {{0, 480}, false},
                 {{-1e-9, 10}, false},  {{kNaN, 10}, false},        {{10, kNaN}, false}};
    for (const auto& c : cases) EXPECT_EQ(pose.inside_the_image(c.pixel), c.inside) << c.pixel.transpose();
    // A default pose has no camera to give an image size, so both calls must answer false without
    // reaching for one.
    EXPECT_FALSE(CameraPose().inside_the_image(Eigen::Vector2d(1, 1))) << "a pose without camera";
    Eigen::Vector2d pixel;
    EXPECT_FALSE(project(CameraPose(), Eigen::Vector3d(0, 0, 1), pixel));
}

// The projection forms against the formulas, through random camera-to-world poses.
TEST(Projection, MatchesModelFormulasThroughPoses) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    const UCM pin = pinhole(), uni = ucmxi();
    const double xi = kUcmxiValues[6];
    int visible = 0;
    for (int i = 0; i < 200; ++i) {
        const fq::Transform_<double> pose(random_axis_rotation(rng, 3.0), Eigen::Vector3d(u(rng), u(rng), u(rng)));
        // Points are drawn in the camera frame at depths 1 to 5 and then moved to the world, so
        // the expected pixels need no inverse pose.
        const Eigen::Vector3d pc(2 * u(rng), 2 * u(rng), 3 + 2 * u(rng));
        const Eigen::Vector3d pw = pose.R * pc + pose.t;

        const CameraPose cp(pose, &pin);
        EXPECT_LT((to_camera_frame(cp, pw) - pc).norm(), 1e-12);
        EXPECT_LT((to_world_frame(cp, pc) - pw).norm(), 1e-12);

        const Eigen::Vector2d expected = pinhole_pixel(kPinholeValues, pc);
        const bool inside = expected.x() >= 0 && expected.x() < 640 && expected.y() >= 0 && expected.y() < 480;
        Eigen::Vector2d px;
        ASSERT_EQ(project(cp, pw, px), inside);
        visible += inside;
        if (inside) { EXPECT_LT((px - expected).norm(), 1e-9); }

        // The unified model puts the point on the unit sphere and then divides by z shifted by xi.
        // On the optical axis s = (0, 0, 1), so the pixel is the principal point (322, 238).
        const Eigen::Vector3d s = pc.normalized();
        const Eigen::Vector2d expected_u(300 * s.x() / (s.z() + xi) + 322, 301 * s.y() / (s.z() + xi) + 238);
        Eigen::Vector2d pu;
        const bool inside_u =
            expected_u.x() >= 0 && expected_u.x() < 640 && expected_u.y() >= 0 && expected_u.y() < 480;
        ASSERT_EQ(project(uni, pose, pw, pu), inside_u);
        if (inside_u) { EXPECT_LT((pu - expected_u).norm(), 1e-9); }

        // The (T1, T2) form sees T2⁻¹·T1·p: the camera pose T1⁻¹·T2 of the CameraPose form.
        const fq::Transform_<double> T2(random_axis_rotation(rng, 0.5), Eigen::Vector3d(0.1 * u(rng), 0.1 * u(rng), 0));
        // Chosen so that T1⁻¹·T2 = pose·T2⁻¹·T2 = pose. Both residual forms must therefore
        // reproduce expected_u up to rounding, whatever T2 was drawn.
        const fq::Transform_<double> T1 = T2 * pose.inverse();
        const Eigen::Vector2d obs(300 + 10 * u(rng), 200 + 10 * u(rng));
        Eigen::Vector2d a, b;
        const CameraPose composed(T1.inverse() * T2, &uni);
        const bool va = residual(composed, pw, obs, a);
        const bool vb = residual(T1, T2, uni, pw, obs, b);
        EXPECT_EQ(va, vb);
        if (va) { EXPECT_LT((a - b).norm(), 1e-9); }
        if (inside_u) { EXPECT_LT((a - (expected_u - obs)).norm(), 1e-9); }
    }
    // The pixel comparison runs only for visible points, so without this count the test could pass
    // having compared nothing.
    EXPECT_GT(visible, 50);
}

// The frame change is Eigen's Rᵀ·(p − t), bit for bit: every caller's pixels depend on its rounding.
TEST(Projection, CameraFrameIsEigensTransposedProduct) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-10, 10);
    const UCM pin = pinhole();
    for (int i = 0; i < 1000; ++i) {
        const fq::Transform_<double> pose(random_axis_rotation(rng, 3.0), Eigen::Vector3d(u(rng), u(rng), u(rng)));
        const Eigen::Vector3d pw(u(rng), u(rng), u(rng));
        const CameraPose cp(pose, &pin);
        const Eigen::Vector3d d = pw - pose.t;
        // Each coefficient is a plain dot product of a column of R with d. Regrouping the sums, or
        // multiplying out Rᵀ·p − Rᵀ·t, may change the last bits, which the exact comparison below
        // would report.
        const Eigen::Vector3d expected = pose.R.transpose().lazyProduct(d);
        const Eigen::Vector3d got = to_camera_frame(cp, pw);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k], expected[k]) << i << " " << k;
    }
}

TEST(Projection, WithoutCheckIgnoresOnlyTheBounds) {
    const UCM camera = pinhole(false);
    const CameraPose pose(fq::Transform_<double>(), &camera);
    Eigen::Vector2d px;
    // Far outside the image, in front of the camera: the model accepts it.
    EXPECT_TRUE(project_without_check(pose, Eigen::Vector3d(5, -3, 1), px));
    // The pixel must be written as computed and not clamped to the image. The same point then
    // fails in project, where the bounds count.
    EXPECT_EQ(px, pinhole_pixel(kPinholeValues, Eigen::Vector3d(5, -3, 1)));
    EXPECT_FALSE(project(pose, Eigen::Vector3d(5, -3, 1), px));
    // The checking model's own verdict is passed on.
    const UCM checking = pinhole(true);
    // The pose is given the camera's address, so the camera must be a named object that outlives
    // the call.
    EXPECT_FALSE(project_without_check(CameraPose(fq::Transform_<double>(), &checking), Eigen::Vector3d(5, -3, 1), px));
}

TEST(Projection, RaysOfAPixel) {
    CountingCamera cam;
    std::mt19937 rng(3);
    const fq::Transform_<double> T(random_axis_rotation(rng, 2.0), Eigen::Vector3d(1, 2, 3));
    const CameraPose pose(T, &cam.ucm);
    // A length of 2 separates the forms: ray and raytrace must keep it, normalized_ray must bring
    // it to 1.
    cam.model->fixed_ray = Eigen::Vector3d(0, 0, 2);
    const w::Ray r = pose.ray(Eigen::Vector2d(1, 1));
    EXPECT_EQ(r.origin, T.t);
    EXPECT_LT((r.direction - T.R * Eigen::Vector3d(0, 0, 2)).norm(), 1e-15) << "not rescaled";
    EXPECT_EQ(pose.raytrace(Eigen::Vector2d(1, 1)), Eigen::Vector3d(0, 0, 2)) << "the pose is not applied";
    // Without a camera the answer is NaN, so it cannot pass for a direction.
    EXPECT_TRUE(CameraPose(T, nullptr).raytrace(Eigen::Vector2d(1, 1)).hasNaN());
    EXPECT_NEAR(pose.normalized_ray(Eigen::Vector2d(1, 1)).direction.norm(), 1.0, 1e-15);
    // The float overload must agree too. Halving r.direction normalises it because rotation keeps
    // the length of 2.
    EXPECT_LT((pose.normalized_ray(Eigen::Vector2f(1, 1)).direction - r.direction / 2).norm(), 1e-15);

    // Dividing by the zero length would give NaN. The direction stays zero instead, and the origin
    // is still the pose's centre.
    cam.model->fixed_ray = Eigen::Vector3d::Zero();
    const w::Ray zero = pose.normalized_ray(Eigen::Vector2d(1, 1));
    EXPECT_EQ(zero.direction, Eigen::Vector3d::Zero()) << "a zero ray is not divided";
    EXPECT_EQ(zero.origin, T.t);
}

}  // namespace
