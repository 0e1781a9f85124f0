// The generic polynomial distortion model: its reductions to the equidistant Kannala-Brandt model
// and to the pinhole ray, the edge tables of both directions, and its Jacobian with every forward
// coefficient in play, in front of and behind the camera.
#include "model_test_support.h"

#include "slam/cameras/gpdcm.h"
#include "slam/cameras/kbcm.h"
#include "slam/cameras/pinhole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using camtest::make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// w, h, fx, fy, u0, v0, a, b, γ, c1..c5, p1..p10.
std::vector<double> gpdcm_values(double a, double b, double skew, std::vector<double> backward,
                                 std::vector<double> forward) {
    std::vector<double> v = {640, 480, 300, 310, 322, 236, a, b, skew};
    backward.resize(5, 0.0);
    forward.resize(10, 0.0);
    v.insert(v.end(), backward.begin(), backward.end());
    v.insert(v.end(), forward.begin(), forward.end());
    return v;
}

// p1 = 1 alone and no tilt or skew: r = θ, the equidistant projection of Kannala-Brandt with k = 0.
TEST(Gpdcm, EquidistantCaseProjectsLikeKannalaBrandtWithZeroCoefficients) {
    const auto gpdcm = make<fq::GPDCM_<double, 0>>(gpdcm_values(0, 0, 0, {0.2, -0.1}, {1}));
    const auto kb = make<fq::KBCM_<double, 0>>({640, 480, 300, 310, 322, 236, 0, 0, 0, 0});
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Vector3d P(u(rng), u(rng), 1.5 * u(rng));  // behind the camera too
        Eigen::Vector2d a, b;
        ASSERT_TRUE(gpdcm.project_(P.data(), a.data()));
        ASSERT_TRUE(kb.project_(P.data(), b.data()));
        EXPECT_LE((a - b).cwiseAbs().maxCoeff(), 1e-9) << P.transpose();
    }
}

// With every backward coefficient 0 the ray is the pinhole ray through the normalised point,
// whatever the forward coefficients.
TEST(Gpdcm, ZeroBackwardCoefficientsGiveThePinholeRay) {
    const auto plain = make<fq::GPDCM_<double, 1>>(gpdcm_values(0, 0, 0, {}, {0.9, 0.3, -0.2, 0.05}));
    const auto pinhole = make<fq::PinHole_<double, 1>>({640, 480, 300, 310, 322, 236});
    const std::vector<double> tilted_values = gpdcm_values(3e-4, -2e-4, 1.5, {}, {1.1, -0.1});
    const auto tilted = make<fq::GPDCM_<double, 1>>(tilted_values);
    for (double u : {-50.0, 10.0, 330.0, 700.0})
        for (double v : {-20.0, 120.0, 500.0}) {
            const double px[2] = {u, v};
            double a[3], b[3], c[3];
            ASSERT_TRUE(plain.raytrace_(px, a));
            ASSERT_TRUE(pinhole.raytrace_(px, b));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12);
            ASSERT_TRUE(tilted.raytrace_(px, c));
            const Eigen::Vector3d expected = camtest::ref_gpdcm_ray(tilted_values, Eigen::Vector2d(u, v));
            EXPECT_LE((Eigen::Vector3d(c[0], c[1], c[2]) - expected).norm(), 1e-12);
        }
}

TEST(Gpdcm, ProjectEdgeTable) {
    const std::vector<double> v = gpdcm_values(2e-4, -1e-4, 0.5, {}, {1.0, 0.0, -0.05, 0.0, 0.002});
    // The pixel at θ = π/2 along +x: r(π/2)·(1, 0) through K.
    double r_half = 0, power = std::numbers::pi / 2;
    for (int i = 0; i < 10; ++i, power *= std::numbers::pi / 2) r_half += v[14 + i] * power;
    const Eigen::Vector2d at_half_pi = camtest::ref_apply_K<double>(
        camtest::ref_tilted_K(v[2], v[3], v[4], v[5], v[6], v[7], v[8]), r_half, 0.0);
    const camtest::ProjectCase cases[] = {
        {"on the axis", 0, 0, 3, true, 322, 236},
        {"on the axis at z = 1e-7", 0, 0, 1e-7, true, 322, 236},
        {"on the axis at z = 0", 0, 0, 0, false, 322, 236},
        {"on the axis behind", 0, 0, -2, false, 322, 236},
        {"ρ below 1e-7", 3e-8, 3e-8, 1, true, 322, 236},
        {"z = 0 off the axis: θ = π/2", 0.7, 0, 0, false, at_half_pi.x(), at_half_pi.y()},
        {"behind the camera", 0.1, -0.2, -1, false, kNaN, kNaN},
    };
    camtest::expect_project_cases<fq::GPDCM_>(v, cases);
}

TEST(Gpdcm, RaytraceEdgeTable) {
    // fx = 256 = u0, fy = 128 = v0 and no tilt: u = 512, v = 128 is exactly the normalised (1, 0).
    auto values = [](std::vector<double> backward) {
        std::vector<double> v = gpdcm_values(0, 0, 0, std::move(backward), {1});
        v[2] = v[4] = 256;
        v[3] = v[5] = 128;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<double> backward;
        double u, v;
        bool ok;
        double rx, ry, rz;  // expected unit ray when ok; NaN: only checked to be unit
    };
    const double s = 1 / std::sqrt(2.0);
    const Case cases[] = {
        {"principal point", {}, 256, 128, true, 0, 0, 1},
        {"ρ² just below 1e-5", {}, 256 + 256 * 0.00316, 128, true, 0, 0, 1},
        {"ρ² just above 1e-5", {}, 256 + 256 * 0.00317, 128, true, kNaN, kNaN, kNaN},
        {"z(ρ) = 1 at ρ = 1", {}, 512, 128, true, s, 0, s},
        {"z(ρ) exactly 0", {-1}, 512, 128, false, 0, 0, 0},
        {"z(ρ) negative", {-0.5, -0.6}, 512, 128, false, 0, 0, 0},
        {"z(ρ) NaN", {kNaN}, 512, 128, false, 0, 0, 0},
        {"u NaN", {}, kNaN, 128, false, 0, 0, 0},
        {"v NaN", {}, 256, kNaN, false, 0, 0, 0},
        {"negative coordinates", {}, -300, -40, true, kNaN, kNaN, kNaN},
        {"beyond the image", {}, 900, 700, true, kNaN, kNaN, kNaN},
    };
    auto run = [&]<typename T, int Flag>() {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " T=" << typeid(T).name() << " Flag=" << Flag);
            const auto m = make<fq::GPDCM_<T, Flag>>(values(c.backward));
            const T px[2] = {T(c.u), T(c.v)};
            T ray[3];
            EXPECT_EQ(m.raytrace_(px, ray), c.ok);
            if (!c.ok) {
                for (T r : ray) EXPECT_TRUE(std::isnan(r));
                continue;
            }
            EXPECT_NEAR(double(ray[0]) * ray[0] + double(ray[1]) * ray[1] + double(ray[2]) * ray[2], 1.0, 1e-6);
            if (!std::isnan(c.rx)) {
                EXPECT_NEAR(ray[0], c.rx, 1e-6);
                EXPECT_NEAR(ray[1], c.ry, 1e-6);
                EXPECT_NEAR(ray[2], c.rz, 1e-6);
            }
        }
    };
    camtest::for_each_variant(run);
}

// The generic table keeps p1 alone so that its round trips are exact; here every forward
// coefficient is non-zero, the tilt and skew are large, and points reach behind the camera.
TEST(Gpdcm, JacobianWithEveryForwardCoefficient) {
    const std::vector<double> v = gpdcm_values(4e-4, -3e-4, 2.0, {0.1},
                                               {0.95, 0.04, -0.06, 0.01, 0.003, -0.001, 2e-4, -5e-5, 1e-5, -1e-6});
    const auto model = make<fq::GPDCM_<double, 0>>(v);
    camtest::expect_projection_jacobians(model, &camtest::ref_gpdcm<camtest::AD3>, 41, 0.05, 2.85);
    // z = 0 (θ = π/2), where ∂θ is written without dividing by z.
    camtest::expect_projection_jacobian(model, &camtest::ref_gpdcm<camtest::AD3>, Eigen::Vector3d(0.6, -0.3, 0.0));
    // On the optical axis in front of the camera: the limit p1/z through K.
    camtest::expect_projection_jacobian(model, &camtest::ref_gpdcm<camtest::AD3>, Eigen::Vector3d(0, 0, 1.7));
}

}  // namespace
