// The unified models UCMXI and UCMALPHA: domain edges, batch projection, printing, agreement of
// the two parameterisations, and cross-checks against OpenCV's omnidirectional model.
#include "slam/cameras/pinhole.h"
#include "slam/cameras/ucm.h"
#include "slam/cameras/ucma.h"

#include <gtest/gtest.h>
#include <opencv2/ccalib/omnidir.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values are listed once as doubles and narrowed to the model's own scalar here, so one list
// can build both the float and the double variants.
template <typename Model>
Model make(std::vector<double> values) {
    using T = typename Model::Scalar;
    const std::vector<T> v(values.begin(), values.end());
    return Model(std::span<const T>(v));
}

// The seventh value is xi for UCM_ and alpha for UCMA_, so both families share this helper. With a
// focal length of 300 and the centre at (320, 240), a pixel 300 to the right of the centre, u =
// 620, has the plain normalised x = 1.
std::vector<double> ucm_values(double xi) { return {640, 480, 300, 300, 320, 240, xi}; }

// A point on the unit sphere at the given cosine to the optical axis.
Eigen::Vector3d on_sphere(double cos_angle) { return {std::sqrt(1.0 - cos_angle * cos_angle), 0.0, cos_angle}; }

// The call goes through the base class and its project, while other tests call project_ on the
// concrete model. The point is narrowed to T first, so a float model sees rounded coordinates.
template <typename T>
bool project_point(const fq::CameraModel_<T>& m, const Eigen::Vector3d& p, T* px) {
    const T pt[3] = {T(p.x()), T(p.y()), T(p.z())};
    return m.project(pt, px);
}

TEST(UCMXI, DomainEdgesOfTheCheckingVariant) {
    struct Case {
        double xi, cos_angle;
        bool accepted;
    };
    // For positive xi the bound on z/rho is −xi up to xi = 1 and −1/xi above it, so 0.5 and 2.0
    // both give −0.5. A point on the bound itself is rejected. The last row has a negative xi and
    // accepts even the point straight behind the camera.
    const Case cases[] = {{0.5, -0.5, false}, {0.5, -0.49, true}, {2.0, -0.5, false}, {2.0, -0.49, true},
                          {0.9, -0.95, false}, {1.0, -0.99, true}, {-0.5, -1.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "xi=" << c.xi << " z/rho=" << c.cos_angle);
        const auto d1 = make<fq::UCM_<double, 1>>(ucm_values(c.xi));
        const auto f1 = make<fq::UCM_<float, 1>>(ucm_values(c.xi));
        const auto d0 = make<fq::UCM_<double, 0>>(ucm_values(c.xi));
        double px[2];
        float pxf[2];
        EXPECT_EQ(project_point(d1, on_sphere(c.cos_angle), px), c.accepted);
        // A rejected point must leave NaN in both coordinates. This has to be read before the d0
        // call below, which writes to the same px.
        EXPECT_EQ(std::isnan(px[0]) && std::isnan(px[1]), !c.accepted);
        EXPECT_EQ(project_point(f1, on_sphere(c.cos_angle), pxf), c.accepted);
        // The variant with flag 0 reports true for every row, including those that flag 1 rejects.
        EXPECT_TRUE(project_point(d0, on_sphere(c.cos_angle), px));
    }
}

TEST(UCMXI, OriginAndNaNInput) {
    const auto d1 = make<fq::UCM_<double, 1>>(ucm_values(0.9));
    const auto d0 = make<fq::UCM_<double, 0>>(ucm_values(0.9));
    // project_ does not normalise the origin: it lands on the principal point.
    double px[2];
    EXPECT_TRUE(project_point(d1, Eigen::Vector3d::Zero(), px));
    EXPECT_EQ(px[0], 320.0);
    EXPECT_EQ(px[1], 240.0);
    // The batch form divides by z + xi·ρ = 0.
    const double origin[3] = {0, 0, 0};
    double seq[2];
    // With x = y = 0 the numerators are zero too, so each quotient is 0/0 and both coordinates
    // become NaN rather than infinite.
    d1.projectSeq(std::span<const double>(origin, 3), std::span<double>(seq, 2));
    EXPECT_TRUE(std::isnan(seq[0]) && std::isnan(seq[1]));

    const double nan_px[2] = {kNaN, 240};
    double ray[3];
    // A NaN pixel is where the two variants part: flag 1 returns false and fills the whole ray
    // with NaN, flag 0 returns true and lets the NaN spread through the arithmetic.
    EXPECT_FALSE(d1.raytrace_(nan_px, ray));
    EXPECT_TRUE(std::isnan(ray[0]) && std::isnan(ray[1]) && std::isnan(ray[2]));
    EXPECT_TRUE(d0.raytrace_(nan_px, ray));
    EXPECT_TRUE(std::isnan(ray[0]));
}

TEST(UCMXI, BatchProjectionMarksOnlyUOfARejectedPoint) {
    const auto d1 = make<fq::UCM_<double, 1>>(ucm_values(0.9));
    // The middle point has z/rho = −1/1.0025 ≈ −0.998, below the bound −0.9, so it alone is
    // outside the domain. Its results are pixels[2] and pixels[3].
    const std::vector<double> points = {0.1, 0.2, 1.0, 0.05, 0.05, -1.0, -0.3, 0.1, 2.0};
    std::vector<double> pixels(6);
    d1.projectSeq(points, pixels);
    EXPECT_TRUE(std::isnan(pixels[2]));
    EXPECT_TRUE(std::isfinite(pixels[3]));
    // v is still the projection: D = z + xi·ρ.
    const double rho = std::sqrt(0.05 * 0.05 * 2 + 1.0);
    // Here rho ≈ 1.0025 and D ≈ −0.0978, so v ≈ 240 − 153.4 = 86.6. A finite v therefore says
    // nothing about validity in the batch form; a reader of the output has to test u.
    EXPECT_NEAR(pixels[3], 300.0 * 0.05 / (-1.0 + 0.9 * rho) + 240.0, 1e-9);
    // The two accepted points must agree with the single-point form; point i starts at 3·i in the
    // input and at 2·i in the output.
    for (int i : {0, 2}) {
        double px[2];
        ASSERT_TRUE(d1.project_(points.data() + 3 * i, px));
        EXPECT_NEAR(pixels[2 * i], px[0], 1e-9);
        EXPECT_NEAR(pixels[2 * i + 1], px[1], 1e-9);
    }
}

TEST(UCMXI, RaytraceClampsBeyondTheImageOfTheDomain) {
    const auto d1 = make<fq::UCM_<double, 1>>(ucm_values(2.0));
    // r² = 1: (1 − xi²)·r² + 1 = −2 is clamped to 0, so s = xi/(r² + 1) = 1.
    const double px[2] = {620, 240};
    double ray[3];
    // For xi = 2 the root is real only up to r² = 1/3, about 173 pixels from the centre. This
    // pixel is 300 away, yet the call still returns true, even with flag 1.
    EXPECT_TRUE(d1.raytrace_(px, ray));
    EXPECT_DOUBLE_EQ(ray[0], 1.0);
    EXPECT_DOUBLE_EQ(ray[1], 0.0);
    // The ray is (s·x, s·y, s − xi) = (1, 0, 1 − 2). Its length is √2, so a clamped ray is not a
    // unit vector.
    EXPECT_DOUBLE_EQ(ray[2], -1.0);
}

TEST(UnifiedModels, PrincipalPointRaytracesToTheOpticalAxis) {
    auto check = [](const auto& model, double parameter) {
        const double px[2] = {320, 240};
        double ray[3];
        EXPECT_TRUE(model.raytrace_(px, ray));
        EXPECT_EQ(ray[0], 0.0);
        EXPECT_EQ(ray[1], 0.0);
        // With r² = 0 the scale is s = xi + 1 and z = s − xi, for example 3 − 2 = 1 for xi = 2.
        // Adding and subtracting xi can round, hence the tolerant comparison here and the exact
        // one for x and y.
        EXPECT_DOUBLE_EQ(ray[2], 1.0) << parameter;
    };
    for (double xi : {0.0, 0.5, 0.9, 2.0}) check(make<fq::UCM_<double, 1>>(ucm_values(xi)), xi);
    for (double alpha : {0.0, 0.3, 0.6}) check(make<fq::UCMA_<double, 1>>(ucm_values(alpha)), alpha);
}

TEST(UnifiedModels, ZeroParameterEqualsThePinholeInFront) {
    const auto pinhole = make<fq::PinHole_<double, 0>>({640, 480, 300, 300, 320, 240});
    const auto ucm = make<fq::UCM_<double, 1>>(ucm_values(0.0));
    const auto ucma = make<fq::UCMA_<double, 1>>(ucm_values(0.0));
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        // z runs from 0.2 to 2.2. It has to stay positive, because with a zero parameter the
        // domain of both unified models is z > 0.
        const Eigen::Vector3d p(u(rng), u(rng), 1.2 + u(rng));
        double a[2], b[2], c[2];
        project_point(pinhole, p, a);
        EXPECT_TRUE(project_point(ucm, p, b));
        EXPECT_TRUE(project_point(ucma, p, c));
        for (int k = 0; k < 2; ++k) {
            // The tolerance grows with the pixel, since a point at z = 0.2 can land as far as
            // 300/0.2 = 1500 pixels from the centre.
            EXPECT_NEAR(b[k], a[k], 1e-9 * (1 + std::abs(a[k])));
            EXPECT_NEAR(c[k], a[k], 1e-9 * (1 + std::abs(a[k])));
        }
    }
}

TEST(UCMALPHA, DomainEdges) {
    // Projection: alpha = 0.6 rejects z ≤ −(0.4/0.6)·‖P‖; alpha = 0.3 rejects z ≤ −(0.3/0.7)·‖P‖.
    struct ProjectCase {
        double alpha, cos_angle;
        bool accepted;
    };
    // The bounds are −0.667 and −0.429, and each is bracketed by one cosine just outside and one
    // just inside. The two alphas lie on either side of one half, where the formula for the bound
    // changes.
    for (const ProjectCase& c : {ProjectCase{0.6, -0.67, false}, ProjectCase{0.6, -0.66, true},
                                 ProjectCase{0.3, -0.43, false}, ProjectCase{0.3, -0.42, true}}) {
        const auto m1 = make<fq::UCMA_<double, 1>>(ucm_values(c.alpha));
        const auto m0 = make<fq::UCMA_<double, 0>>(ucm_values(c.alpha));
        double px[2];
        EXPECT_EQ(project_point(m1, on_sphere(c.cos_angle), px), c.accepted) << c.alpha << " " << c.cos_angle;
        EXPECT_EQ(std::isnan(px[0]), !c.accepted);
        EXPECT_TRUE(project_point(m0, on_sphere(c.cos_angle), px));
    }
    // Back-projection, alpha = 0.6: the bound on r² is 0.16/0.2 = 0.8; in double the bound rounds
    // to 0.8000000000000003, so the rejected pixel sits just above 0.8.
    const auto m = make<fq::UCMA_<double, 1>>(ucm_values(0.6));
    // Inverts x = (u − 320)·(1 − alpha)/300 for alpha = 0.6 on the row v = 240, where y = 0 and so
    // r² = x². For r² = 0.79 this gives u ≈ 986.6.
    auto pixel_at_r2 = [](double r2) { return 320.0 + std::sqrt(r2) * 300.0 / 0.4; };
    double ray[3];
    const double rejected[2] = {pixel_at_r2(0.8 * (1 + 1e-9)), 240};
    EXPECT_FALSE(m.raytrace_(rejected, ray));
    EXPECT_TRUE(std::isnan(ray[0]) && std::isnan(ray[1]) && std::isnan(ray[2]));
    const double accepted[2] = {pixel_at_r2(0.79), 240};
    EXPECT_TRUE(m.raytrace_(accepted, ray));
    // alpha = 0.75: the bound 0.0625/0.5 = 0.125 and r² = 0.25² + 0.25² are exact: on the bound.
    const auto m75 = make<fq::UCMA_<double, 0>>(ucm_values(0.75));
    const double on_bound[2] = {620, 540};
    // Both offsets are 300 pixels, so x = y = 300·0.25/300 = 0.25 and r² equals the bound, which
    // counts as outside. This model has flag 0: unlike projection, back-projection tests its
    // domain in that variant too.
    EXPECT_FALSE(m75.raytrace_(on_bound, ray));
    // One pixel closer on each axis gives r² ≈ 0.1242, just under 0.125.
    const double inside[2] = {619, 539};
    EXPECT_TRUE(m75.raytrace_(inside, ray));
    // Below one half nothing is rejected.
    const auto m3 = make<fq::UCMA_<float, 1>>(ucm_values(0.3));
    // Here r² is about 217. With alpha = 0.3 the term 1 − (2·alpha − 1)·r² only grows with r², so
    // its root stays real.
    const float far[2] = {5000.f, -4000.f};
    float rayf[3];
    EXPECT_TRUE(m3.raytrace_(far, rayf));
}

// UCMALPHA(fx, fy, alpha) is UCMXI(fx/(1 − alpha), fy/(1 − alpha), xi = alpha/(1 − alpha)).
TEST(UnifiedModels, AlphaFormEqualsXiForm) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // These alphas correspond to xi = 0.25, 0.82, 1.5 and 4, so both forms of the domain bound are
    // exercised.
    for (double alpha : {0.2, 0.45, 0.6, 0.8}) {
        SCOPED_TRACE(alpha);
        const double g = 1.0 - alpha;
        const auto ucma = make<fq::UCMA_<double, 1>>({640, 480, 250, 260, 330, 235, alpha});
        const auto ucm = make<fq::UCM_<double, 1>>({640, 480, 250 / g, 260 / g, 330, 235, alpha / g});
        // The domain is z/rho > −w in both models, as g/alpha = 1/xi and alpha/g = xi. For alpha =
        // 0.8, w = 0.25.
        const double w = alpha > 0.5 ? g / alpha : alpha / g;
        for (int i = 0; i < 300; ++i) {
            const Eigen::Vector3d p = Eigen::Vector3d(u(rng), u(rng), u(rng)) * (0.5 + std::abs(u(rng)) * 4);
            // This close to the edge, rounding alone could make one model accept a point that the
            // other rejects.
            if (std::abs(p.z() / p.norm() + w) < 1e-6) continue;  // too close to the domain edge
            double a[2], b[2];
            const bool ok_a = project_point(ucma, p, a);
            // The verdicts are compared before the skip below, so a point that only one model
            // rejects still fails the test.
            EXPECT_EQ(ok_a, project_point(ucm, p, b)) << p.transpose();
            if (!ok_a) continue;
            EXPECT_NEAR(a[0], b[0], 1e-9 * (1 + std::abs(b[0])));
            EXPECT_NEAR(a[1], b[1], 1e-9 * (1 + std::abs(b[1])));
        }
        // Pixels strictly inside the image of the domain.
        const double r2_max = alpha > 0.5 ? g * g / (2 * alpha - 1) : 1e9;
        for (int i = 0; i < 300; ++i) {
            const double px[2] = {330 + 600 * u(rng), 235 + 600 * u(rng)};
            const double mx = (px[0] - 330) * g / 250, my = (px[1] - 235) * g / 260;
            // Past the bound the models differ by design: UCMA_ returns false, while UCM_ clamps
            // and returns true. The factor 0.999 keeps rounding at the bound out of the
            // comparison.
            if (mx * mx + my * my > 0.999 * r2_max) continue;
            double ra[3], rb[3];
            ASSERT_TRUE(ucma.raytrace_(px, ra));
            ASSERT_TRUE(ucm.raytrace_(px, rb));
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(ra[k], rb[k], 1e-12);
        }
    }
}

TEST(UCMXI, DispPrintsItsSevenValues) {
    std::ostringstream d, f;
    make<fq::UCM_<double, 1>>({640, 480, 300, 300, 320, 240, 0.9}).disp(d);
    EXPECT_EQ(d.str(), "w,h,fx,fy,u0,v0,xi= 640 480 300 300 320 240 0.9");
    const std::shared_ptr<fq::CameraModel_<float>> model =
        std::make_shared<fq::UCM_<float, 0>>(make<fq::UCM_<float, 0>>({640, 480, 300, 300, 320, 240, 0.9}));
    // The call is made through a base pointer, so the text appears only if disp dispatches to the
    // UCM_ version.
    model->disp(f);
    // The float 0.9 is not exactly 0.9, but the stream's default of six significant digits prints
    // it the same as the double.
    EXPECT_EQ(f.str(), "w,h,fx,fy,u0,v0,xi= 640 480 300 300 320 240 0.9");
    // The other models print nothing.
    std::ostringstream none;
    make<fq::UCMA_<double, 1>>(ucm_values(0.5)).disp(none);
    make<fq::PinHole_<double, 1>>({640, 480, 300, 300, 320, 240}).disp(none);
    EXPECT_EQ(none.str(), "");
}

TEST(UCMXI, DefaultConstructedValuesAreZeroAndSettable) {
    fq::UCM_<double, 1> m;
    EXPECT_EQ(m.type(), fq::CameraModel_<double>::UCMXI);
    for (double v : m.data()) EXPECT_EQ(v, 0.0);
    // The named accessors return references into the value array: fx is slot 2, and slot 6 holds
    // xi or alpha.
    m.xi() = 0.7;
    m.fx() = 200;
    EXPECT_EQ(m.data()[6], 0.7);
    EXPECT_EQ(m.data()[2], 200.0);
    fq::UCMA_<float, 0> a = make<fq::UCMA_<float, 0>>(ucm_values(0.3));
    a.alpha() = 0.4f;
    EXPECT_EQ(a.data()[6], 0.4f);
}

// OpenCV's omnidirectional model is the unified model with xi; with zero distortion and skew its
// projection must equal UCMXI's for points inside the domain (OpenCV has no domain test).
TEST(UCMXI, MatchesOpenCvOmnidir) {
    for (double xi : {0.6, 1.0, 1.7}) {
        SCOPED_TRACE(xi);
        const std::vector<double> values = {752, 480, 285.3, 286.1, 370.4, 242.7, xi};
        const auto model = make<fq::UCM_<double, 1>>(values);
        const auto model_f = make<fq::UCM_<float, 1>>(values);
        const cv::Matx33d K(values[2], 0, values[4], 0, values[3], values[5], 0, 0, 1);
        const cv::Vec4d D(0, 0, 0, 0);
        // This is the domain bound plus a margin of 0.05: −0.55, −0.95 and about −0.538 for the
        // three xi. Every sampled point must be accepted, because the loop below asserts it.
        const double min_cos = (xi > 1 ? -1.0 / xi : -xi) + 0.05;
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<cv::Vec3d> pts;
        while (pts.size() < 200) {
            const cv::Vec3d p(u(rng), u(rng), u(rng));
            // The length test comes first, so the division never sees a zero norm.
            if (cv::norm(p) < 0.1 || p[2] / cv::norm(p) < min_cos) continue;
            // Scaling by a positive factor varies the distance but keeps the cosine, so the point
            // stays inside the domain.
            pts.push_back(p * (1 + 5 * std::abs(u(rng))));
        }
        // The matrix is only a header over the memory of pts, so pts must not grow or go away
        // while object is in use.
        cv::Mat object(1, int(pts.size()), CV_64FC3, pts.data());
        cv::Mat image;
        cv::omnidir::projectPoints(object, image, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, xi, D);
        for (int i = 0; i < int(pts.size()); ++i) {
            const cv::Vec2d expected = image.at<cv::Vec2d>(0, i);
            const double p[3] = {pts[i][0], pts[i][1], pts[i][2]};
            double px[2];
            ASSERT_TRUE(model.project_(p, px));
            EXPECT_NEAR(px[0], expected[0], 1e-9 * (1 + std::abs(expected[0])));
            EXPECT_NEAR(px[1], expected[1], 1e-9 * (1 + std::abs(expected[1])));
            const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
            float pxf[2];
            ASSERT_TRUE(model_f.project_(pf, pxf));
            // The float model gets a fixed tolerance of a hundredth of a pixel, against the
            // relative 1e-9 for double.
            EXPECT_NEAR(pxf[0], expected[0], 1e-2);
            EXPECT_NEAR(pxf[1], expected[1], 1e-2);

            // raytrace_: OpenCV's undistortPoints gives ξ-plane coordinates, not rays, so the ray is
            // checked by projecting it back with OpenCV.
            double ray[3];
            ASSERT_TRUE(model.raytrace_(px, ray));
            cv::Mat ray_mat(1, 1, CV_64FC3, ray);
            cv::Mat back;
            cv::omnidir::projectPoints(ray_mat, back, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, xi, D);
            EXPECT_NEAR(back.at<cv::Vec2d>(0, 0)[0], px[0], 1e-7);
            EXPECT_NEAR(back.at<cv::Vec2d>(0, 0)[1], px[1], 1e-7);
            // Projection does not depend on the length of the ray, so the round trip above cannot
            // show a wrong scale; the unit length needs its own check.
            EXPECT_NEAR(std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]), 1.0, 1e-12);
        }
    }
}

}  // namespace
