// The Kannala-Brandt model: its maximum angle against Eigen's polynomial solver, projection and
// back-projection against OpenCV's fisheye model and the published polynomial beyond 90°, the edge
// tables of both directions, and how thetaMax is built, kept and copied.
#include "model_test_support.h"

#include "slam/cameras/kbcm.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace {

using camtest::make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// w, h, fx, fy, u0, v0, k0..k3; a large image so that the pixel grid reaches beyond 90°.
const std::vector<double> kValues = {1280, 960, 300, 305, 638, 483, -0.02, 0.004, -0.0012, 0.0001};

std::vector<double> with_k(double k0, double k1, double k2, double k3) {
    std::vector<double> v = kValues;
    v[6] = k0;
    v[7] = k1;
    v[8] = k2;
    v[9] = k3;
    return v;
}

// Kannala and Brandt (2006): θ_d = θ·(1 + k0·θ² + k1·θ⁴ + k2·θ⁶ + k3·θ⁸).
double kb_theta_d(const std::vector<double>& v, double theta) {
    const double t2 = theta * theta;
    return theta * (1 + v[6] * t2 + v[7] * t2 * t2 + v[8] * t2 * t2 * t2 + v[9] * t2 * t2 * t2 * t2);
}

// √ of the smallest root in (0, π²] of 1 + 3k0·z + 5k1·z² + 7k2·z³ + 9k3·z⁴, by the eigenvalues of
// its companion matrix; π when there is none.
double reference_theta_max(double k0, double k1, double k2, double k3) {
    std::vector<double> c = {1.0, 3 * k0, 5 * k1, 7 * k2, 9 * k3};
    while (c.size() > 1 && c.back() == 0.0) c.pop_back();
    if (c.size() == 1) return kPi;
    Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(Eigen::Map<const Eigen::VectorXd>(c.data(), Eigen::Index(c.size())));
    std::vector<double> real;
    solver.realRoots(real, 1e-8);
    double smallest = kPi * kPi + 1;
    for (double r : real)
        if (r > 0 && r <= kPi * kPi) smallest = std::min(smallest, r);
    return smallest <= kPi * kPi ? std::sqrt(smallest) : kPi;
}

TEST(KBCMThetaMax, MatchesTheSmallestRootOfTheDerivative) {
    std::mt19937 rng(61);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int limited = 0;
    for (int trial = 0; trial < 400; ++trial) {
        double k0 = 0.15 * u(rng) - 0.1, k1 = 0.03 * u(rng), k2 = 0.006 * u(rng), k3 = 0.001 * u(rng);
        // Trailing zero coefficients, as calibrations with fewer terms give.
        if (trial % 5 == 1) k3 = 0;
        if (trial % 5 == 2) k2 = k3 = 0;
        if (trial % 5 == 3) k1 = k2 = k3 = 0;
        const double expected = reference_theta_max(k0, k1, k2, k3);
        limited += expected < kPi;
        SCOPED_TRACE(testing::Message() << "k = " << k0 << ", " << k1 << ", " << k2 << ", " << k3);
        EXPECT_NEAR(fq::kbcmThetaMax(k0, k1, k2, k3), expected, 1e-6);
        EXPECT_NEAR(fq::kbcmThetaMax(float(k0), float(k1), float(k2), float(k3)), expected, 2e-5);
    }
    EXPECT_GT(limited, 100);  // both outcomes are exercised
    EXPECT_LT(limited, 350);
}

TEST(KBCMThetaMax, ZeroCoefficientsGivePiAndAFixedCase) {
    EXPECT_EQ(fq::kbcmThetaMax(0.0, 0.0, 0.0, 0.0), 3.141592653589793);
    EXPECT_EQ(fq::kbcmThetaMax(0.f, 0.f, 0.f, 0.f), std::numbers::pi_v<float>);
    // d′ = 1 − 0.6·θ²: thetaMax = √(1/0.6), written with a zero k3 (its chain must not divide 0 by 0).
    EXPECT_NEAR(fq::kbcmThetaMax(-0.2, 0.0, 0.0, 0.0), std::sqrt(1 / 0.6), 1e-7);
    // d′ > 0 on the whole half-turn.
    EXPECT_EQ(fq::kbcmThetaMax(0.1, 0.01, 0.0, 0.0), 3.141592653589793);
}

TEST(KBCM, ThetaMaxIsBuiltOnceAndCopied) {
    const std::vector<double> v = with_k(-0.2, 0.01, 0.0, 0.0);
    const double expected = fq::kbcmThetaMax(-0.2, 0.01, 0.0, 0.0);
    ASSERT_LT(expected, 2.0);
    const auto from_factory = std::dynamic_pointer_cast<fq::KBCM_<double, 1>>(fq::createCameraModel(6, v));
    ASSERT_TRUE(from_factory);
    EXPECT_EQ(from_factory->thetaMax(), expected);
    EXPECT_EQ((make<fq::KBCM_<double, 0>>(v).thetaMax()), expected);
    const std::vector<float> vf(v.begin(), v.end());
    const auto float_model = std::dynamic_pointer_cast<fq::KBCM_<float, 0>>(
        fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::KBCM, std::span<const float>(vf)));
    ASSERT_TRUE(float_model);
    EXPECT_EQ(float_model->thetaMax(), fq::kbcmThetaMax(-0.2f, 0.01f, 0.f, 0.f));

    // The (span, angle) constructor keeps an angle that disagrees with the coefficients.
    const fq::KBCM_<double, 1> given(std::span<const double>(v), 0.3);
    EXPECT_EQ(given.thetaMax(), 0.3);
    const auto clone = std::dynamic_pointer_cast<fq::KBCM_<double, 1>>(given.clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->thetaMax(), 0.3);
    EXPECT_EQ((fq::KBCM_<double, 1>(given).thetaMax()), 0.3);

    // A coefficient written through its accessor changes thetaMax only on request.
    fq::KBCM_<double, 1> m = make<fq::KBCM_<double, 1>>(v);
    m.k0() = 0.0;
    m.k1() = 0.0;
    EXPECT_EQ(m.thetaMax(), expected);
    m.updateInternalParameters_();
    EXPECT_EQ(m.thetaMax(), kPi);
    EXPECT_EQ(m.data()[6], 0.0);
}

// OpenCV's fisheye model is Kannala-Brandt through tan θ = ρ/z, so it covers z > 0; its
// undistortion clamps θ_d at π/2, so back-projection is compared below that.
TEST(KBCM, MatchesOpenCvFisheye) {
    const cv::Matx33d K(kValues[2], 0, kValues[4], 0, kValues[3], kValues[5], 0, 0, 1);
    const cv::Vec4d D(kValues[6], kValues[7], kValues[8], kValues[9]);
    const auto model = make<fq::KBCM_<double, 1>>(kValues);
    const auto model_f = make<fq::KBCM_<float, 1>>(kValues);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<cv::Vec3d> points;
    while (points.size() < 300) {
        const double theta = 1.45 * u(rng), phi = 2 * kPi * u(rng), depth = 0.3 + 5 * u(rng);
        if (kb_theta_d(kValues, theta) >= 1.5) continue;
        points.emplace_back(depth * std::sin(theta) * std::cos(phi), depth * std::sin(theta) * std::sin(phi),
                            depth * std::cos(theta));
    }
    std::vector<cv::Vec2d> pixels;
    cv::fisheye::projectPoints(points, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, 0.0);
    std::vector<cv::Vec2d> undistorted;
    cv::fisheye::undistortPoints(pixels, undistorted, K, D);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double p[3] = {points[i][0], points[i][1], points[i][2]};
        double px[2];
        ASSERT_TRUE(model.project_(p, px));
        EXPECT_NEAR(px[0], pixels[i][0], 1e-9 * (1 + std::abs(px[0])));
        EXPECT_NEAR(px[1], pixels[i][1], 1e-9 * (1 + std::abs(px[1])));
        const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
        float pxf[2];
        ASSERT_TRUE(model_f.project_(pf, pxf));
        EXPECT_NEAR(pxf[0], pixels[i][0], 2e-3);
        EXPECT_NEAR(pxf[1], pixels[i][1], 2e-3);

        double ray[3];
        ASSERT_TRUE(model.raytrace_(px, ray)) << px[0] << " " << px[1];
        const Eigen::Vector3d expected = Eigen::Vector3d(undistorted[i][0], undistorted[i][1], 1.0).normalized();
        const Eigen::Vector3d got(ray[0], ray[1], ray[2]);
        EXPECT_NEAR(got.norm(), 1.0, 1e-12);
        EXPECT_LE(std::acos(std::min(1.0, got.dot(expected))), 1e-6) << "point " << i;
    }
}

TEST(KBCM, BeyondNinetyDegreesFollowsThePublishedPolynomial) {
    const auto flag0 = make<fq::KBCM_<double, 0>>(kValues);
    ASSERT_EQ(flag0.thetaMax(), kPi);
    for (double theta : {1.6, 2.0, 2.3}) {
        for (double phi : {0.4, 2.5, 4.0}) {
            const Eigen::Vector3d dir(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            const Eigen::Vector3d P = 2.5 * dir;
            double px[2];
            ASSERT_TRUE(flag0.project_(P.data(), px));
            const double r = kb_theta_d(kValues, theta);
            EXPECT_NEAR(px[0], kValues[2] * r * std::cos(phi) + kValues[4], 1e-9);
            EXPECT_NEAR(px[1], kValues[3] * r * std::sin(phi) + kValues[5], 1e-9);
            double ray[3];
            ASSERT_TRUE(flag0.raytrace_(px, ray));
            EXPECT_LE((Eigen::Vector3d(ray[0], ray[1], ray[2]) - dir).norm(), 3e-7) << theta << " " << phi;
        }
    }
}

TEST(KBCM, ProjectEdgeTable) {
    const double d_half_pi = kb_theta_d(kValues, kPi / 2);
    const camtest::ProjectCase cases[] = {
        {"on the axis", 0, 0, 2, true, 638, 483},
        {"on the axis at z = 1e-7", 0, 0, 1e-7, true, 638, 483},
        {"ρ below 1e-7", 5e-8, -5e-8, 1, true, 638, 483},
        {"origin", 0, 0, 0, false, 638, 483},
        {"on the axis behind", 0, 0, -1, false, 638, 483},
        {"z = 0 off the axis: θ = π/2", 0.5, 0, 0, false, 638 + 300 * d_half_pi, 483},
        {"z just below 1e-7", 0.1, 0.2, 9.9e-8, false, kNaN, kNaN},
    };
    camtest::expect_project_cases<fq::KBCM_>(kValues, cases);
}

TEST(KBCM, RaytraceEdgeTable) {
    // k0 = −0.2: thetaMax = √(1/0.6) ≈ 1.291 and the largest radius d(thetaMax) ≈ 0.8607.
    const std::vector<double> v = with_k(-0.2, 0, 0, 0);
    const double r_max = kb_theta_d(v, std::sqrt(1 / 0.6));
    struct Case {
        const char* what;
        double u, v;
        bool ok;
    };
    const Case cases[] = {
        {"principal point", 638, 483, true},
        {"u = w", 1280, 483, false},
        {"v = h", 638, 960, false},
        {"just inside", 1279.9, 959.9, false},  // far beyond d(thetaMax), though inside the image
        {"u negative", -0.5, 483, false},
        {"v negative", 638, -1e-9, false},
        {"u NaN", kNaN, 483, false},
        {"v NaN", 638, kNaN, false},
        {"radius just below d(thetaMax)", 638 + 300 * (r_max - 1e-4), 483, true},
        {"radius just beyond d(thetaMax)", 638 + 300 * (r_max + 1e-4), 483, false},
        {"u = 0, v = 0", 0, 0, false},
    };
    auto run = [&]<typename T>() {
        const auto m = make<fq::KBCM_<T, 1>>(v);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " T=" << typeid(T).name());
            const T px[2] = {T(c.u), T(c.v)};
            T ray[3] = {T(5), T(5), T(5)};
            EXPECT_EQ(m.raytrace_(px, ray), c.ok);
            if (!c.ok) {
                for (T r : ray) EXPECT_TRUE(std::isnan(r));
                continue;
            }
            EXPECT_NEAR(double(ray[0]) * ray[0] + double(ray[1]) * ray[1] + double(ray[2]) * ray[2], 1.0, 1e-6);
            const double theta = std::acos(std::min(1.0, double(ray[2])));
            EXPECT_LE(theta, m.thetaMax() + 1e-6);
            T back[2];
            ASSERT_TRUE(m.project_(ray, back));
            const double tol = std::is_same_v<T, double> ? 1e-4 : 1e-2;
            EXPECT_NEAR(back[0], c.u, tol);
            EXPECT_NEAR(back[1], c.v, tol);
        }
        // Off the principal point by less than 1e-5 normalised: the optical axis.
        const T near_centre[2] = {T(638 + 300 * 5e-6), T(483)};
        T ray[3];
        ASSERT_TRUE(m.raytrace_(near_centre, ray));
        EXPECT_EQ(ray[0], T(0));
        EXPECT_EQ(ray[1], T(0));
        EXPECT_EQ(ray[2], T(1));
    };
    run.template operator()<double>();
    run.template operator()<float>();
}

// In float, bisection brackets near π cannot shrink below an ulp (2.4e-7), and with d′ ≈ 4 adjacent
// angles change the radius by 1e-6: neither stopping test of the bisection is met, the midpoint
// guard ends it.
TEST(KBCM, FloatBisectionNearPiEnds) {
    const std::vector<double> v = {8000, 8000, 300, 300, 4000, 4000, 0.1, 0, 0, 0};
    const auto m = make<fq::KBCM_<float, 0>>(v);
    ASSERT_EQ(m.thetaMax(), std::numbers::pi_v<float>);
    for (double theta : {3.0, 3.05, 3.1, 3.12, 3.14}) {
        const float px[2] = {float(4000 + 300 * kb_theta_d(v, theta)), 4000.f};
        float ray[3];
        ASSERT_TRUE(m.raytrace_(px, ray));
        EXPECT_NEAR(std::atan2(std::hypot(double(ray[0]), double(ray[1])), double(ray[2])), theta, 1e-5);
    }
}

// The back-projection by plain bisection: every midpoint evaluated, the step's direction from the
// sign of d(θ) − r, stopping at |d − r| ≤ 1e-7 or at a bracket that cannot shrink.
template <typename T>
bool bisection_raytrace(const fq::KBCM_<T, 1>& m, const T* p2d, T* ray) {
    const T k[4] = {m.k0(), m.k1(), m.k2(), m.k3()};
    const auto d = [&](T theta) {
        const T t2 = theta * theta;
        return ((((k[3] * t2 + k[2]) * t2 + k[1]) * t2 + k[0]) * t2 + T(1)) * theta;
    };
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T u = p2d[0], w = p2d[1];
    if (std::isnan(u) || std::isnan(w) || u >= m.width() || w >= m.height() || u < T(0) || w < T(0)) {
        ray[0] = ray[1] = ray[2] = nan;
        return false;
    }
    const T mx = (u - m.u0()) / m.fx(), my = (w - m.v0()) / m.fy();
    const T r = std::sqrt(mx * mx + my * my);
    if (r < T(1e-5)) {
        ray[0] = ray[1] = T(0);
        ray[2] = T(1);
        return true;
    }
    if (!(d(m.thetaMax()) - r >= T(0))) {
        ray[0] = ray[1] = ray[2] = nan;
        return false;
    }
    T lo = T(0), hi = m.thetaMax();
    T theta = (lo + hi) / T(2);
    for (;;) {
        const T f = d(theta) - r;
        if (std::abs(f) <= T(1e-7)) break;
        if (f > T(0))
            hi = theta;
        else
            lo = theta;
        theta = (lo + hi) / T(2);
        if (!(hi - lo > T(1e-7)) || theta == lo || theta == hi) break;
    }
    const T sn = std::sin(theta);
    ray[0] = sn * mx / r;
    ray[1] = sn * my / r;
    ray[2] = std::cos(theta);
    return true;
}

// (columns + 1) × (rows + 1) pixels spread over the image, the last ones just inside its edges.
template <typename T>
std::vector<std::array<T, 2>> image_grid(const fq::KBCM_<T, 1>& m, int columns, int rows) {
    std::vector<std::array<T, 2>> pixels;
    for (int i = 0; i <= columns; ++i)
        for (int j = 0; j <= rows; ++j)
            pixels.push_back({T(m.width() * i / double(columns) - (i == columns ? 1e-3 : 0.0)),
                              T(m.height() * j / double(rows) - (j == rows ? 1e-3 : 0.0))});
    return pixels;
}

// The back-projection skips the polynomial far from the root; the rays stay those of the plain
// bisection to the bit, over a pixel grid covering each image, radii straddling d(thetaMax), NaN
// pixels, in double and float, for coefficients whose thetaMax is a root of d′, π, a thetaMax
// given beyond the top of d, and a coefficient written through its accessor afterwards.
TEST(KBCM, RaytraceEqualsThePlainBisection) {
    const auto same_bits = [](auto a, auto b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    auto run = [&]<typename T>(const fq::KBCM_<T, 1>& m, const char* what) {
        SCOPED_TRACE(testing::Message() << what << " T=" << typeid(T).name());
        std::vector<std::array<T, 2>> pixels = image_grid(m, 64, 48);
        // Along a ray from the principal point, at and around the largest radius.
        const T t2 = m.thetaMax() * m.thetaMax();
        const double r_max =
            double(m.thetaMax()) *
            (1 + double(m.k0()) * t2 + double(m.k1()) * t2 * t2 + double(m.k2()) * t2 * t2 * t2 + double(m.k3()) * t2 * t2 * t2 * t2);
        for (double dr : {-1e-3, -1e-6, -1e-9, 0.0, 1e-9, 1e-6}) pixels.push_back({T(m.u0() + m.fx() * (r_max + dr)), m.v0()});
        pixels.push_back({T(kNaN), m.v0()});
        pixels.push_back({m.u0(), T(kNaN)});
        int compared = 0;
        for (const auto& px : pixels) {
            T got[3], want[3];
            const bool ok = m.raytrace_(px.data(), got);
            ASSERT_EQ(ok, bisection_raytrace(m, px.data(), want)) << px[0] << " " << px[1];
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(got[c], want[c])) << px[0] << " " << px[1] << " c" << c;
            compared += ok;
        }
        EXPECT_GT(compared, 100);
    };
    const auto both = [&](const std::vector<double>& v, const char* what) {
        run(make<fq::KBCM_<double, 1>>(v), what);
        run(make<fq::KBCM_<float, 1>>(v), what);
    };
    both(kValues, "mild, thetaMax pi");
    both(with_k(-0.2, 0, 0, 0), "thetaMax a root of d'");
    both(with_k(-0.05, 0.01, -0.002, 0.0003), "four coefficients");
    both({640, 480, 200, 200, 320, 240, 0.2, 0.1, 0.05, 0.02}, "steep");

    // thetaMax kept beyond the top of d (d falls after √(1/0.6)), then a coefficient rewritten.
    const std::vector<double> v = with_k(-0.2, 0, 0, 0);
    fq::KBCM_<double, 1> beyond(std::span<const double>(v), 1.6);
    run(beyond, "thetaMax past the top of d");
    fq::KBCM_<double, 1> edited = make<fq::KBCM_<double, 1>>(v);
    edited.k0() = -0.3;
    run(edited, "coefficient written after thetaMax");
}

// The sequence form takes several pixels per instruction (AVX2 or SSE2 lanes, the one-pixel form for
// the tail); its rays are the plain bisection's to the bit. The pixels: the image grid, angles
// sweeping [0, thetaMax] in an image large enough to hold d(thetaMax), radii at and around
// d(thetaMax), angles on the bisection's midpoints, the principal point's neighbourhood, pixels
// outside the image and NaN, shuffled so
// that every group of lanes mixes them, and each sequence run from several start offsets so that
// each pixel takes every lane position and the tail; one sequence long enough for the deepest
// bisection levels that the lanes share between pixels.
TEST(KBCM, RaytraceSeqEqualsThePlainBisection) {
    const auto same_bits = [](auto a, auto b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    auto run = [&]<typename T>(const fq::KBCM_<T, 1>& m, const char* what, int angles = 2000) {
        SCOPED_TRACE(testing::Message() << what << " T=" << typeid(T).name());
        std::vector<std::array<T, 2>> pixels = image_grid(m, 40, 30);
        const std::vector<double> v(m.data().begin(), m.data().end());
        const double tm = m.thetaMax(), r_max = kb_theta_d(v, tm);
        for (int i = 0; i <= angles; ++i) {
            const double r = kb_theta_d(v, tm * i / angles), phi = 0.37 * i;
            pixels.push_back({T(m.u0() + m.fx() * r * std::cos(phi)), T(m.v0() + m.fy() * r * std::sin(phi))});
        }
        for (double dr : {-1e-3, -1e-6, -1e-9, 0.0, 1e-9, 1e-6, 1e-3})
            for (double phi : {0.0, 2.0})
                pixels.push_back({T(m.u0() + m.fx() * (r_max + dr) * std::cos(phi)),
                                  T(m.v0() + m.fy() * (r_max + dr) * std::sin(phi))});
        for (double e : {0.0, 1e-6, 9e-6, 2e-5})
            pixels.push_back({T(m.u0() + m.fx() * e), m.v0()});
        // Radii whose angle is a midpoint of the bisection at depths 1..16 on random paths: the
        // bisection stops on it, so its bits show the bracket each lane starts from.
        std::mt19937 paths(11);
        for (int depth = 1; depth <= 16; ++depth)
            for (int k = 0; k < 6; ++k) {
                T lo = T(0), hi = m.thetaMax(), mid = (lo + hi) / T(2);
                for (int s = 0; s < depth; ++s) {
                    (paths() & 1 ? lo : hi) = mid;
                    mid = (lo + hi) / T(2);
                }
                pixels.push_back({T(m.u0() + m.fx() * kb_theta_d(v, double(mid))), m.v0()});
            }
        for (const std::array<T, 2>& p : std::vector<std::array<T, 2>>{{T(kNaN), m.v0()}, {m.u0(), T(kNaN)},
                                                                       {T(-1), m.v0()}, {m.u0(), m.height()}})
            for (int copies = 0; copies < 3; ++copies) pixels.push_back(p);
        std::mt19937 rng(7);
        std::shuffle(pixels.begin(), pixels.end(), rng);

        std::vector<T> flat, want(3 * pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            flat.insert(flat.end(), pixels[i].begin(), pixels[i].end());
            bisection_raytrace(m, pixels[i].data(), &want[3 * i]);
        }
        const auto check = [&](const std::vector<T>& got, std::size_t offset, const char* form) {
            for (std::size_t i = offset; i < pixels.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(same_bits(got[3 * (i - offset) + c], want[3 * i + c]))
                        << form << " offset " << offset << " pixel " << pixels[i][0] << " " << pixels[i][1] << " c" << c;
        };
        for (std::size_t offset = 0; offset < (angles > 2000 ? 2u : 9u); ++offset) {
            const std::span<const T> in(flat.data() + 2 * offset, flat.size() - 2 * offset);
            std::vector<T> got(3 * (pixels.size() - offset), T(5));
            m.raytraceSeq(in, got);
            check(got, offset, "widest lanes");
            std::fill(got.begin(), got.end(), T(5));
            const std::size_t done =
                fq::details::kbcmRaytraceLanesSse2(m.raytraceConstants_(), in.data(), pixels.size() - offset, got.data());
            ASSERT_LE(done, pixels.size() - offset);
            EXPECT_GT(done, pixels.size() / 2);
            for (std::size_t i = done; i < pixels.size() - offset; ++i) m.raytrace_(in.data() + 2 * i, &got[3 * i]);
            check(got, offset, "SSE2 lanes");
        }
    };
    // Images large enough to hold d(thetaMax) around the principal point, and the small image.
    const auto widened = [](std::vector<double> v) {
        const double tm = fq::kbcmThetaMax(v[6], v[7], v[8], v[9]);
        v[4] = v[2] * 1.1 * kb_theta_d(v, tm) + 10;
        v[5] = v[3] * 1.1 * kb_theta_d(v, tm) + 10;
        v[0] = 2 * v[4];
        v[1] = 2 * v[5];
        return v;
    };
    const std::vector<std::pair<std::vector<double>, const char*>> models = {
        {kValues, "mild, small image"},
        {widened(kValues), "mild, thetaMax pi"},
        {widened(with_k(-0.2, 0, 0, 0)), "thetaMax a root of d'"},
        {widened(with_k(-0.05, 0.01, -0.002, 0.0003)), "four coefficients"},
        {widened({640, 480, 200, 200, 320, 240, 0.2, 0.1, 0.05, 0.02}), "steep"},
        {widened(with_k(0, 0, 0, 0)), "equidistant"},
        {{8000, 8000, 300, 300, 4000, 4000, 0.1, 0, 0, 0}, "float brackets near pi stop at an ulp"},
    };
    for (const auto& [v, what] : models) {
        run(make<fq::KBCM_<double, 1>>(v), what);
        run(make<fq::KBCM_<float, 1>>(v), what);
    }
    // Long enough a sequence for the deepest levels shared by all pixels.
    run(make<fq::KBCM_<double, 1>>(widened(kValues)), "mild, long sequence", 70000);
    run(make<fq::KBCM_<float, 1>>(widened(kValues)), "mild, long sequence", 70000);
    const std::vector<double> v = widened(with_k(-0.2, 0, 0, 0));
    run(fq::KBCM_<double, 1>(std::span<const double>(v), 1.6), "thetaMax past the top of d");
    run(fq::KBCM_<float, 1>(std::span<const float>(std::vector<float>(v.begin(), v.end())), 1.6f),
        "thetaMax past the top of d");
    fq::KBCM_<double, 1> edited = make<fq::KBCM_<double, 1>>(v);
    edited.k0() = -0.3;
    run(edited, "coefficient written after thetaMax");
}

TEST(KBCM, DefaultModelHasZeroThetaMax) {
    fq::KBCM_<double, 1> m;
    EXPECT_EQ(m.type(), fq::CameraModelTypeCodes::KBCM);
    EXPECT_EQ(m.thetaMax(), 0.0);
    for (double x : m.data()) EXPECT_EQ(x, 0.0);
    m.width() = 640;
    m.height() = 480;
    m.fx() = m.fy() = 300;
    m.u0() = 320;
    m.v0() = 240;
    double ray[3];
    const double near_centre[2] = {320.001, 240};
    EXPECT_TRUE(m.raytrace_(near_centre, ray));
    EXPECT_EQ(ray[2], 1.0);
    const double off_centre[2] = {320.01, 240};  // 3.3e-5 normalised
    EXPECT_FALSE(m.raytrace_(off_centre, ray));
    EXPECT_TRUE(std::isnan(ray[0]));
    m.updateInternalParameters_();
    EXPECT_EQ(m.thetaMax(), kPi);
    EXPECT_TRUE(m.raytrace_(off_centre, ray));
}

}  // namespace
