// The extended unified model with polynomial distortion: OpenCV's distortion and its ten-iteration
// undistortion around the extended unified projection, the domain and radial-factor tests of the
// checking variant, the back-projection bound after undistortion, and the unguarded undistortion.
#include "reference_models.h"
#include "wide_angle_test_helpers.h"

#include "slam/cameras/eucm_pdm.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

namespace camtest {
namespace {

// A 640 × 400 fisheye: α = 0.6, β = 1.1 and a barrel distortion that stays invertible to the corners.
const std::vector<double> kLens = {640, 400, 250, 251, 318.5, 201.5, 0.6, 1.1, -0.05, 0.01, 3e-4, -2e-4, -0.001, 0, 0};
// A milder barrel distortion: ten steps invert it to rounding far beyond the image.
const std::vector<double> kMild = {640, 480, 250, 255, 322, 238, 0.6, 1.1, -0.02, 0.001, 5e-4, -3e-4, 0, 0, 0};

TEST(EUCM_PDM, ProjectionAndBackProjectionMatchOpenCvAroundTheExtendedUnifiedModel) {
    const auto model = make<fq::EUCM_PDCM_<double, 1>>(kLens);
    const auto model_f = make<fq::EUCM_PDCM_<float, 0>>(kLens);
    const cv::Matx33d K(kLens[2], 0, kLens[4], 0, kLens[3], kLens[5], 0, 0, 1);
    const std::vector<double> D(kLens.begin() + 8, kLens.begin() + 13);

    // Projection: OpenCV distorts the extended unified normalised point (a, b, 1).
    std::vector<Eigen::Vector3d> points;
    std::vector<cv::Point3d> normalised;
    for (int i = 0; i < 200; ++i) {
        const double theta = 1.5 * (i % 20) / 19.0, phi = 0.37 * i;
        const Eigen::Vector3d P = (1.0 + i % 3) * Eigen::Vector3d(std::sin(theta) * std::cos(phi),
                                                                  std::sin(theta) * std::sin(phi), std::cos(theta));
        points.push_back(P);
        const Eigen::Vector2d m = eucm_normalised(kLens[6], kLens[7], P);
        normalised.emplace_back(m.x(), m.y(), 1.0);
    }
    std::vector<cv::Point2d> expected;
    cv::projectPoints(normalised, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, expected);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Projection p = project(model, points[i]);
        ASSERT_TRUE(p.ok) << points[i].transpose();
        EXPECT_NEAR(p.px.x(), expected[i].x, 1e-9);
        EXPECT_NEAR(p.px.y(), expected[i].y, 1e-9);
        const Projection pf = project(model_f, points[i]);
        EXPECT_NEAR(pf.px.x(), expected[i].x, 2e-3);
        EXPECT_NEAR(pf.px.y(), expected[i].y, 2e-3);
    }

    // Back-projection: OpenCV's ten fixed-point steps, then the extended unified lifting.
    std::vector<cv::Point2d> pixels, undistorted;
    for (double v = 0; v <= 400; v += 10)
        for (double u = 0; u <= 640; u += 10) pixels.emplace_back(u, v);
    cv::undistortPoints(pixels, undistorted, K, D, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Ray r = raytrace(model, {pixels[i].x, pixels[i].y});
        ASSERT_TRUE(r.ok) << pixels[i];
        const Eigen::Vector3d ray = eucm_unproject(kLens[6], kLens[7], undistorted[i].x, undistorted[i].y);
        EXPECT_LE((r.ray - ray).norm(), 1e-12) << pixels[i];
        const Ray rf = raytrace(model_f, {pixels[i].x, pixels[i].y});
        EXPECT_LE((rf.ray - ray).norm(), 1e-5) << pixels[i];
    }
}

TEST(EUCM_PDM, DomainOfTheCheckingVariant) {
    auto check = [&]<typename T>() {
        // The domain edge maps onto the back-projection bound, where the lifted ray turns infinitely
        // fast with r²: without distortion the undistortion is exact and the round trip holds there.
        const std::vector<double> v = {640, 480, 250, 255, 322, 238, 0.6, 1.1, 0, 0, 0, 0, 0, 0, 0};
        const auto checking = make<fq::EUCM_PDCM_<T, 1>>(v);
        const auto no_check = make<fq::EUCM_PDCM_<T, 0>>(v);
        expect_domain_edge<T>(checking, no_check, at_rho_cosine(2.0 / 3.0 * (1 - 1e-5), 1.1),
                              at_rho_cosine(2.0 / 3.0 * (1 + 1e-5), 1.1));
        EXPECT_FALSE(project(checking, Eigen::Vector3d::Zero()).ok);
        EXPECT_TRUE(all_nan(project(checking, Eigen::Vector3d::Zero()).px));
        EXPECT_TRUE(project(no_check, Eigen::Vector3d::Zero()).ok);
    };
    check.template operator()<double>();
    check.template operator()<float>();
}

// With k[0] = −1 the radial factor 1 − r² is negative beyond r = 1.
TEST(EUCM_PDM, NonPositiveRadialFactor) {
    const std::vector<double> v = {640, 480, 100, 100, 320, 240, 0.5, 1.0, -1, 0, 0, 0, 0, 0, 0};
    const Eigen::Vector3d P(1.5, 0, 1);
    const double a = 1.5 / (0.5 * std::sqrt(1.5 * 1.5 + 1) + 0.5), R = 1 - a * a;
    ASSERT_LT(R, 0);
    for (const Projection& p : {project(make<fq::EUCM_PDCM_<double, 1>>(v), P),
                                project(make<fq::EUCM_PDCM_<float, 1>>(v), P)}) {
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(all_nan(p.px));
    }
    for (const Projection& p : {project(make<fq::EUCM_PDCM_<double, 0>>(v), P),
                                project(make<fq::EUCM_PDCM_<float, 0>>(v), P)}) {
        EXPECT_TRUE(p.ok);
        EXPECT_NEAR(p.px.x(), 320 + 100 * R * a, 1e-3);
        EXPECT_NEAR(p.px.y(), 240, 1e-3);
    }
    // R = 0 at the first undistortion step (a_d = 1): a non-finite ray, still with true.
    const Ray r = raytrace(make<fq::EUCM_PDCM_<double, 1>>(v), {420, 240});
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.ray.allFinite());
}

// The radius bound r² = 1/(β·(2α − 1)) applies to the undistorted point.
TEST(EUCM_PDM, BackProjectionBoundAppliesAfterUndistortion) {
    const std::vector<double>& v = kMild;
    const auto model = make<fq::EUCM_PDCM_<double, 0>>(v);
    const double bound = 1 / (1.1 * 0.2);
    for (double margin : {1e-6, -1e-6}) {
        const double r = std::sqrt(bound * (1 + margin));
        const Eigen::Vector2d md = brown_conrady<double>(v.data() + 8, 0.6 * r, 0.8 * r);
        const Ray ray = raytrace(model, {v[4] + v[2] * md.x(), v[5] + v[3] * md.y()});
        EXPECT_EQ(ray.ok, margin < 0) << margin;
        EXPECT_EQ(all_nan(ray.ray), margin > 0);
    }
    // The rejected pixel's distorted radius lies inside the bound: only the undistorted one is beyond.
    const double r = std::sqrt(bound * (1 + 1e-6));
    EXPECT_LT(brown_conrady<double>(v.data() + 8, 0.6 * r, 0.8 * r).squaredNorm(), bound);
}

TEST(EUCM_PDM, PrincipalPointAndNaNPixel) {
    for (const Ray& r : {raytrace(make<fq::EUCM_PDCM_<double, 1>>(kLens), {kLens[4], kLens[5]}),
                         raytrace(make<fq::EUCM_PDCM_<float, 0>>(kLens), {kLens[4], kLens[5]})}) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.ray, Eigen::Vector3d(0, 0, 1));
    }
    const Ray nan_ray = raytrace(make<fq::EUCM_PDCM_<double, 0>>(kLens), {kNaN, 100});
    EXPECT_FALSE(nan_ray.ok);
    EXPECT_TRUE(all_nan(nan_ray.ray));
}

}  // namespace
}  // namespace camtest
