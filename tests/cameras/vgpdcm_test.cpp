// The generic polynomial fisheye model with distortion centre and tilted intrinsics: the centre
// on and off the principal point, the edge tables of both directions, and its exact Jacobian with
// every forward coefficient, off centre, in front of and behind the camera.
#include "model_test_support.h"

#include "slam/cameras/vgpdcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using camtest::make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// w, h, fx, fy, u0, v0, eu, ev, tilt_u, tilt_v, skew, q1..q5, k1..k10.
std::vector<double> vgpdcm_values(double eu, double ev, double tilt_u, double tilt_v, double skew,
                                  std::vector<double> backward, std::vector<double> forward) {
    std::vector<double> v = {640, 480, 300, 310, 322, 236, eu, ev, tilt_u, tilt_v, skew};
    backward.resize(5, 0.0);
    forward.resize(10, 0.0);
    v.insert(v.end(), backward.begin(), backward.end());
    v.insert(v.end(), forward.begin(), forward.end());
    return v;
}

const std::vector<double> kForward = {0.95, 0.04, -0.06, 0.01, 0.003, -0.001, 2e-4, -5e-5, 1e-5, -1e-6};
const std::vector<double> kOffCentre = vgpdcm_values(341, 222, 2e-4, -1.5e-4, 1.2, {-0.3, -0.02}, kForward);

Eigen::Vector2d normalised_centre(const std::vector<double>& v) {
    return camtest::ref_centre(camtest::ref_tilted_K(v[2], v[3], v[4], v[5], v[8], v[9], v[10]), v[6], v[7]);
}

// With the centre on the principal point the model is an angle polynomial about the optical axis.
TEST(Vgpdcm, CentreOnThePrincipalPointIsTheOrigin) {
    const std::vector<double> v = vgpdcm_values(322, 236, 3e-4, -1e-4, 0.9, {-0.3}, kForward);
    EXPECT_LE(normalised_centre(v).norm(), 1e-15);
    const auto m = make<fq::VGPDCM_<double, 1>>(v);
    const Eigen::Matrix3d K = camtest::ref_tilted_K(v[2], v[3], v[4], v[5], v[8], v[9], v[10]);
    for (const Eigen::Vector3d& P : {Eigen::Vector3d(0.3, -0.2, 1.0), Eigen::Vector3d(-1.0, 0.4, 0.5)}) {
        const double r = P.head<2>().norm(), theta = std::atan2(r, P.z());
        double f = 0, power = theta;
        for (double k : kForward) {
            f += k * power;
            power *= theta;
        }
        const Eigen::Vector2d expected = camtest::ref_apply_K<double>(K, f * P.x() / r, f * P.y() / r);
        double px[2];
        ASSERT_TRUE(m.project_(P.data(), px));
        EXPECT_NEAR(px[0], expected.x(), 1e-9);
        EXPECT_NEAR(px[1], expected.y(), 1e-9);
    }
    // A pixel within ρ² < 1e-5 of the centre: the optical axis (the centre computed through
    // K_tilt_inv is the origin up to rounding).
    const double near_centre[2] = {322.5, 236};
    double ray[3];
    ASSERT_TRUE(m.raytrace_(near_centre, ray));
    EXPECT_NEAR(ray[0], 0.0, 1e-15);
    EXPECT_NEAR(ray[1], 0.0, 1e-15);
    EXPECT_EQ(ray[2], 1.0);
}

TEST(Vgpdcm, DistortionAxisMapsToTheDistortionCentre) {
    const Eigen::Vector2d c = normalised_centre(kOffCentre);
    const Eigen::Vector3d axis = Eigen::Vector3d(c.x(), c.y(), 1).normalized();
    auto run = [&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto m = make<fq::VGPDCM_<T, Flag>>(kOffCentre);
        // A positive multiple of (cx, cy, 1) has r = 0 < 1e-7.
        const Eigen::Matrix<T, 3, 1> P = (2.5 * Eigen::Vector3d(c.x(), c.y(), 1)).cast<T>();
        T px[2];
        ASSERT_TRUE(m.project_(P.data(), px));
        EXPECT_NEAR(px[0], kOffCentre[6], 1e-3);
        EXPECT_NEAR(px[1], kOffCentre[7], 1e-3);
        // Pixels within ρ² < 1e-5 of (eu, ev): the unit vector along (cx, cy, 1).
        for (const Eigen::Vector2d& q : {Eigen::Vector2d(341, 222), Eigen::Vector2d(341.4, 221.7)}) {
            const T pq[2] = {T(q.x()), T(q.y())};
            T ray[3];
            ASSERT_TRUE(m.raytrace_(pq, ray));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(ray[k], axis(k), 1e-6);
        }
    };
    camtest::for_each_variant(run);
}

TEST(Vgpdcm, ProjectEdgeTable) {
    struct Case {
        const char* what;
        double x, y, z;
        bool flag1;
    };
    const Case cases[] = {
        {"z = 0", 0.3, 0.1, 0, false},
        {"z = 1e-7", 0.3, 0.1, 1e-7, true},
        {"z just below 1e-7", 0.3, 0.1, 9.9e-8, false},
        {"behind the camera", 0.3, 0.1, -1, false},
        {"x NaN", kNaN, 0.1, 1, true},
        {"z NaN", 0.3, 0.1, kNaN, true},
    };
    auto run = [&]<typename T, int Flag>() {
        const auto m = make<fq::VGPDCM_<T, Flag>>(kOffCentre);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " T=" << typeid(T).name() << " Flag=" << Flag);
            const T p[3] = {T(c.x), T(c.y), T(c.z)};
            T px[2];
            const bool ok = m.project_(p, px);
            EXPECT_EQ(ok, Flag == 0 || c.flag1);
            const bool nan_input = std::isnan(c.x) || std::isnan(c.z);
            // A NaN coordinate is not tested: it gives NaN pixels and true.
            EXPECT_EQ(std::isnan(px[0]), !ok || nan_input);
        }
    };
    camtest::for_each_variant(run);
}

TEST(Vgpdcm, RaytraceEdgeTable) {
    // fx = 256 = u0, fy = 128 = v0, centre on the principal point, no tilt: (512, 128) is the
    // normalised (1, 0) exactly.
    auto values = [](std::vector<double> backward) {
        std::vector<double> v = vgpdcm_values(256, 128, 0, 0, 0, std::move(backward), {1});
        v[2] = v[4] = 256;
        v[3] = v[5] = 128;
        return v;
    };
    struct Case {
        const char* what;
        std::vector<double> backward;
        double u, v;
        bool ok;
    };
    const Case cases[] = {
        {"C = 1 + q1 = 0.5", {-0.5}, 512, 128, true},
        {"C exactly 0", {-1}, 512, 128, false},
        {"C negative", {-0.5, -0.6}, 512, 128, false},
        {"u NaN", {}, kNaN, 128, false},
        {"v NaN", {}, 256, kNaN, false},
        {"negative coordinates", {0.1}, -200, -90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = make<fq::VGPDCM_<double, 1>>(values(c.backward));
        const double px[2] = {c.u, c.v};
        double ray[3];
        EXPECT_EQ(m.raytrace_(px, ray), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(std::isnan(ray[0]) && std::isnan(ray[1]) && std::isnan(ray[2]));
        }
    }
    // q = 0: C = 1, the ray is (d + c, 1) normalised, whatever the forward coefficients.
    const std::vector<double> v = vgpdcm_values(341, 222, 2e-4, -1.5e-4, 1.2, {}, kForward);
    const Eigen::Vector2d c = normalised_centre(v);
    const Eigen::Matrix3d K = camtest::ref_tilted_K(v[2], v[3], v[4], v[5], v[8], v[9], v[10]);
    const auto m = make<fq::VGPDCM_<double, 0>>(v);
    for (const Eigen::Vector2d& q : {Eigen::Vector2d(10, 20), Eigen::Vector2d(600, 400), Eigen::Vector2d(-100, 300)}) {
        const Eigen::Vector2d d = camtest::ref_apply_K_inverse(K, q) - c;
        const Eigen::Vector3d expected = Eigen::Vector3d(d.x() + c.x(), d.y() + c.y(), 1).normalized();
        double ray[3];
        ASSERT_TRUE(m.raytrace_(q.data(), ray));
        EXPECT_LE((Eigen::Vector3d(ray[0], ray[1], ray[2]) - expected).norm(), 1e-12);
    }
}

// Exact with every forward coefficient, the centre off the principal point, and points in front of
// and (in the variant without the test) behind the camera, away from the distortion axis.
TEST(Vgpdcm, JacobianIsExactOffCentreAndBehindTheCamera) {
    const auto model = make<fq::VGPDCM_<double, 0>>(kOffCentre);
    camtest::expect_projection_jacobians(model, &camtest::ref_vgpdcm<camtest::AD3>, 47, 0.05, 2.95);
    // On the distortion axis in front of the camera: the limit k1/z·[[1, 0, −cx], [0, 1, −cy]] through K.
    const Eigen::Vector2d c = normalised_centre(kOffCentre);
    camtest::expect_projection_jacobian(model, &camtest::ref_vgpdcm<camtest::AD3>, 1.3 * Eigen::Vector3d(c.x(), c.y(), 1));
}

}  // namespace
