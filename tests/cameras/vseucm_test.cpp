// The extended unified model with distortion centre and tilted intrinsics: the distortion centre,
// the domain edges of both directions, NaN and infinite input, the form it takes without tilt and
// skew, and its exact Jacobian off the principal point and behind the camera.
#include "model_test_support.h"

#include "slam/cameras/vseucm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using camtest::make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::vector<double> kValues = {640, 480, 300, 310, 322, 236, 341, 222, 0.62, 1.15, 2e-4, -1.5e-4, 1.2};

// Centre on the principal point and no tilt or skew, so that boundary points are exact.
std::vector<double> plain_values(double alpha, double beta) {
    return {640, 480, 256, 256, 256, 256, 256, 256, alpha, beta, 0, 0, 0};
}

TEST(Vseucm, DistortionCentreBackProjectsToTheDistortionAxis) {
    auto run = [&]<typename T, int Flag>() {
        const auto m = make<fq::VSEUCM_<T, Flag>>(kValues);
        const Eigen::Vector2d c = camtest::ref_centre(
            camtest::ref_tilted_K(kValues[2], kValues[3], kValues[4], kValues[5], kValues[10], kValues[11], kValues[12]),
            kValues[6], kValues[7]);
        const T centre[2] = {T(kValues[6]), T(kValues[7])};
        T ray[3];
        ASSERT_TRUE(m.raytrace_(centre, ray));
        const Eigen::Vector3d expected = Eigen::Vector3d(c.x(), c.y(), 1).normalized();
        const double tol = std::is_same_v<T, double> ? 1e-12 : 1e-6;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ray[k], expected(k), tol);
        T back[2];
        ASSERT_TRUE(m.project_(ray, back));
        EXPECT_NEAR(back[0], kValues[6], 1e3 * tol);
        EXPECT_NEAR(back[1], kValues[7], 1e3 * tol);
    };
    camtest::for_each_variant(run);
}

TEST(Vseucm, ProjectionDomainEdges) {
    struct Case {
        const char* what;
        double alpha, beta, x, y, z;
        bool flag1;
    };
    const Case cases[] = {
        {"alpha 0.5, w = 1: on the boundary z = −d", 0.5, 0.0, 1, 0, -1, false},
        {"alpha 0.5: just inside", 0.5, 1.0, 1, 0, -1.414, true},
        {"alpha 0.75, w = 1/3: on the boundary", 0.75, 2.0, 2, 0, -1, false},
        {"alpha 0.75: just inside", 0.75, 2.0, 2, 0, -0.999, true},
        {"alpha 0, w = 0: z = 0", 0.0, 1.0, 0.3, 0.2, 0, false},
        {"alpha 0: z just positive", 0.0, 1.0, 0.3, 0.2, 1e-9, true},
        {"alpha 1, w = 0: z = 0", 1.0, 1.0, 0.3, 0.2, 0, false},
        {"alpha 1: z just positive", 1.0, 1.0, 0.3, 0.2, 1e-9, true},
        {"alpha 0.3: far behind", 0.3, 1.0, 0.1, 0.1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> v = plain_values(c.alpha, c.beta);
        const double p[3] = {c.x, c.y, c.z};
        const auto checking = make<fq::VSEUCM_<double, 1>>(v);
        const auto no_check = make<fq::VSEUCM_<double, 0>>(v);
        const auto checking_f = make<fq::VSEUCM_<float, 1>>(v);
        double px[2];
        EXPECT_EQ(checking.project_(p, px), c.flag1);
        if (!c.flag1) {
            EXPECT_TRUE(std::isnan(px[0]) && std::isnan(px[1]));
        }
        EXPECT_TRUE(no_check.project_(p, px));
        const float pf[3] = {float(c.x), float(c.y), float(c.z)};
        float pxf[2];
        EXPECT_EQ(checking_f.project_(pf, pxf), c.flag1);
    }
}

TEST(Vseucm, BackProjectionBound) {
    // alpha 0.75, beta 1 (exact in float too): r² ≤ 1/beta/(2·alpha − 1) = 2; (u, v) = (512, 512)
    // is exactly (1, 1), on the bound.
    const auto m = make<fq::VSEUCM_<double, 1>>(plain_values(0.75, 1.0));
    const auto mf = make<fq::VSEUCM_<float, 0>>(plain_values(0.75, 1.0));
    double ray[3];
    float rayf[3];
    const double on_bound[2] = {512, 512};
    EXPECT_TRUE(m.raytrace_(on_bound, ray));
    const float on_bound_f[2] = {512, 512};
    EXPECT_TRUE(mf.raytrace_(on_bound_f, rayf));
    const double beyond[2] = {512.01, 512};
    EXPECT_FALSE(m.raytrace_(beyond, ray));
    EXPECT_TRUE(std::isnan(ray[0]) && std::isnan(ray[1]) && std::isnan(ray[2]));
    const float beyond_f[2] = {512.01f, 512};
    EXPECT_FALSE(mf.raytrace_(beyond_f, rayf));
    // At most one half nothing is rejected.
    for (double alpha : {0.0, 0.3, 0.5}) {
        const auto low = make<fq::VSEUCM_<double, 1>>(plain_values(alpha, 1.0));
        const double far[2] = {9000, -7000};
        EXPECT_TRUE(low.raytrace_(far, ray)) << alpha;
        EXPECT_NEAR(std::hypot(std::hypot(ray[0], ray[1]), ray[2]), 1.0, 1e-12);
    }
}

TEST(Vseucm, NaNInputFailsInBothVariantsInfinityIsNotNaN) {
    auto run = [&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto m = make<fq::VSEUCM_<T, Flag>>(kValues);
        for (const Eigen::Vector3d& P : {Eigen::Vector3d(kNaN, 0, 1), Eigen::Vector3d(0, kNaN, 1), Eigen::Vector3d(0, 0, kNaN)}) {
            const T p[3] = {T(P.x()), T(P.y()), T(P.z())};
            T px[2] = {T(1), T(1)};
            EXPECT_FALSE(m.project_(p, px));
            EXPECT_TRUE(std::isnan(px[0]) && std::isnan(px[1]));
        }
        for (const Eigen::Vector2d& q : {Eigen::Vector2d(kNaN, 200), Eigen::Vector2d(300, kNaN)}) {
            const T px[2] = {T(q.x()), T(q.y())};
            T ray[3] = {T(1), T(1), T(1)};
            EXPECT_FALSE(m.raytrace_(px, ray));
            EXPECT_TRUE(std::isnan(ray[0]) && std::isnan(ray[1]) && std::isnan(ray[2]));
        }
        const T inf_point[3] = {T(kInf), T(0), T(1)};
        T px[2];
        if constexpr (Flag == 0) {
            EXPECT_TRUE(m.project_(inf_point, px));
        }
    };
    camtest::for_each_variant(run);
}

// Without tilt and skew, the centre in normalised coordinates is ((eu − u0)/fx, (ev − v0)/fy) and
// the pixel is (eu, ev) + (fx, fy)·(xs, ys)/den: the SEUCM form, with its own distortion centre.
TEST(Vseucm, WithoutTiltAndSkewTheCentreIsAPixelOffset) {
    std::vector<double> v = kValues;
    v[10] = v[11] = v[12] = 0;
    const auto m = make<fq::VSEUCM_<double, 1>>(v);
    const double kx = (v[6] - v[4]) / v[2], ky = (v[7] - v[5]) / v[3], alpha = v[8], beta = v[9];
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        const Eigen::Vector3d P(u(rng), u(rng), 0.2 + std::abs(u(rng)));
        const double xs = P.x() - kx * P.z(), ys = P.y() - ky * P.z();
        const double den = (1 - alpha) * P.z() + alpha * std::sqrt(beta * (xs * xs + ys * ys) + P.z() * P.z());
        double px[2];
        ASSERT_TRUE(m.project_(P.data(), px));
        EXPECT_NEAR(px[0], v[6] + v[2] * xs / den, 1e-9);
        EXPECT_NEAR(px[1], v[7] + v[3] * ys / den, 1e-9);
    }
}

// Exact also with the centre off the principal point and, in the variant without the domain test,
// behind the camera while the denominator stays positive.
TEST(Vseucm, JacobianIsExactOffCentreAndBehindTheCamera) {
    const auto model = make<fq::VSEUCM_<double, 0>>(kValues);
    camtest::expect_projection_jacobians(model, &camtest::ref_vseucm<camtest::AD3>, 43, 0.0, 2.6);
}

}  // namespace

// Without tilt and skew the tilted model is the special unified one: the normalised centre
// ((eu − u0)/fx, (ev − v0)/fy) is SEUCM's shear. Projection and back-projection agree to rounding in
// both checking variants, inside and outside the domain.
namespace camtest {
namespace {

TEST(VSEUCM, WithoutTiltEqualsSEUCM) {
    const std::vector<double> seucm_values = {640, 480, 250, 255, 322, 238, 330.5, 231.25, 0.6, 1.1};
    std::vector<double> vseucm_values = seucm_values;
    vseucm_values.insert(vseucm_values.end(), {0.0, 0.0, 0.0});
    for (bool check : {true, false}) {
        SCOPED_TRACE(check ? "checking" : "not checking");
        const auto make = [check](fq::CameraModel_<double>::Type type, const std::vector<double>& v) {
            return check ? fq::CameraModel_<double>::create(type, v) : fq::createCameraModelNoCheck(type, v);
        };
        const auto seucm = make(fq::CameraModel_<double>::SEUCM, seucm_values);
        const auto vseucm = make(fq::CameraModel_<double>::VSEUCM, vseucm_values);
        ASSERT_TRUE(seucm && vseucm);
        for (double x = -3.0; x <= 3.0; x += 0.5)
            for (double y = -2.0; y <= 2.0; y += 0.5)
                for (double z : {-1.0, -0.2, 0.3, 1.0}) {
                    const double p[3] = {x, y, z};
                    double a[2], b[2];
                    const bool ok_a = seucm->project(p, a), ok_b = vseucm->project(p, b);
                    ASSERT_EQ(ok_a, ok_b) << x << " " << y << " " << z;
                    if (!ok_a) continue;
                    EXPECT_NEAR(a[0], b[0], 1e-9);
                    EXPECT_NEAR(a[1], b[1], 1e-9);
                }
        for (double u = 0; u <= 640; u += 40)
            for (double v = 0; v <= 480; v += 40) {
                const double px[2] = {u, v};
                double a[3], b[3];
                const bool ok_a = seucm->raytrace(px, a), ok_b = vseucm->raytrace(px, b);
                ASSERT_EQ(ok_a, ok_b) << u << " " << v;
                if (!ok_a) continue;
                const Eigen::Vector3d ra = Eigen::Vector3d(a[0], a[1], a[2]).normalized();
                const Eigen::Vector3d rb = Eigen::Vector3d(b[0], b[1], b[2]).normalized();
                EXPECT_LT((ra - rb).norm(), 1e-9) << u << " " << v;
            }
    }
}

}  // namespace
}  // namespace camtest
