// The polynomial distortion model: printing, the image test of the checking variant, a non-positive
// radial factor, the unguarded undistortion, and cross-checks against OpenCV's projectPoints and
// undistortPoints (which runs the same fixed-point step from the same start).
#include "wide_angle_test_helpers.h"

#include "slam/cameras/pdm.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <iostream>
#include <random>
#include <sstream>

namespace camtest {
namespace {

// A 640 × 400 wide-angle lens with strong barrel distortion; k[5] = k[6] = 0 so that OpenCV's five
// coefficients describe it fully.
const std::vector<double> kLens = {640, 400, 400, 401, 318.5, 201.5, -0.28, 0.08, 2e-4, -3e-4, -0.01, 0, 0};

cv::Matx33d camera_matrix(const std::vector<double>& v) { return {v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1}; }
std::vector<double> opencv_coefficients(const std::vector<double>& v) { return {v.begin() + 6, v.begin() + 11}; }

template <typename Model>
Eigen::Vector2d apply(const Model& m, void (Model::*op)(typename Model::Scalar*) const, const Eigen::Vector2d& p) {
    using T = typename Model::Scalar;
    T q[2] = {T(p.x()), T(p.y())};
    (m.*op)(q);
    return {q[0], q[1]};
}

std::vector<cv::Point2d> image_grid(double w, double h, double step) {
    std::vector<cv::Point2d> pixels;
    for (double v = 0; v <= h; v += step)
        for (double u = 0; u <= w; u += step) pixels.emplace_back(u, v);
    return pixels;
}

TEST(PDM, DispPrintsValuesAndCoefficients) {
    const std::vector<double> v = {640, 480, 300, 300, 320, 240, 0, 0, 0, 0, 0, 0, 0};
    std::ostringstream d, f, through_interface;
    make<fq::PDCM_<double, 1>>(v).disp(d);
    make<fq::PDCM_<float, 0>>(v).disp(f);
    const auto model = fq::CameraModel_<double>::create(fq::CameraModel_<double>::PDM, v);
    model->disp(through_interface);
    for (const auto* s : {&d, &f, &through_interface}) EXPECT_EQ(s->str(), "PDM : 640 480 300 300 320 240, k=0 0 0 0 0 0 0 ");
    std::ostringstream coefficients;
    make<fq::PDCM_<double, 1>>(kLens).disp(coefficients);
    EXPECT_EQ(coefficients.str(), "PDM : 640 400 400 401 318.5 201.5, k=-0.28 0.08 0.0002 -0.0003 -0.01 0 0 ");
}

// project_ of the variant without the check is cv::projectPoints with distCoeffs (k1, k2, p1, p2, k3).
TEST(PDM, ProjectionMatchesOpenCv) {
    const auto model = make<fq::PDCM_<double, 0>>(kLens);
    const auto model_f = make<fq::PDCM_<float, 0>>(kLens);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cv::Point3d> points;
    for (int i = 0; i < 300; ++i) points.emplace_back(1.1 * u(rng), 0.7 * u(rng), 1.0 + 0.05 * u(rng));
    std::vector<cv::Point2d> expected;
    cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camera_matrix(kLens), opencv_coefficients(kLens),
                      expected);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d P(points[i].x, points[i].y, points[i].z);
        const Projection p = project(model, P);
        ASSERT_TRUE(p.ok);
        EXPECT_NEAR(p.px.x(), expected[i].x, 1e-9);
        EXPECT_NEAR(p.px.y(), expected[i].y, 1e-9);
        const Projection pf = project(model_f, P);
        ASSERT_TRUE(pf.ok);
        EXPECT_NEAR(pf.px.x(), expected[i].x, 1e-3);
        EXPECT_NEAR(pf.px.y(), expected[i].y, 1e-3);
    }
}

// raytrace_ is cv::undistortPoints with ten iterations; a second OpenCV run with 100 iterations
// measures what the ten leave over the image.
TEST(PDM, BackProjectionMatchesOpenCvAndItsResidualGrowsTowardTheCorners) {
    const auto model = make<fq::PDCM_<double, 1>>(kLens);
    const std::vector<cv::Point2d> pixels = image_grid(640, 400, 8);
    std::vector<cv::Point2d> ten, hundred;
    const cv::Matx33d K = camera_matrix(kLens);
    const std::vector<double> D = opencv_coefficients(kLens);
    cv::undistortPoints(pixels, ten, K, D, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0));
    cv::undistortPoints(pixels, hundred, K, D, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
    double max_residual_px = 0, centre_residual_px = 0, corner_residual_px = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Ray r = raytrace(model, {pixels[i].x, pixels[i].y});
        ASSERT_TRUE(r.ok);
        EXPECT_NEAR(r.ray.norm(), 1.0, 1e-12);
        EXPECT_NEAR(r.ray.x() / r.ray.z(), ten[i].x, 1e-12) << pixels[i];
        EXPECT_NEAR(r.ray.y() / r.ray.z(), ten[i].y, 1e-12) << pixels[i];

        const double residual_px = std::hypot((ten[i].x - hundred[i].x) * kLens[2], (ten[i].y - hundred[i].y) * kLens[3]);
        max_residual_px = std::max(max_residual_px, residual_px);
        const double from_centre = std::hypot(pixels[i].x - 320, pixels[i].y - 200);
        if (from_centre < 100) centre_residual_px = std::max(centre_residual_px, residual_px);
        if (from_centre > 360) corner_residual_px = std::max(corner_residual_px, residual_px);
    }
    RecordProperty("max_ten_iteration_residual_px", std::to_string(max_residual_px));
    std::cout << "PDM: ten fixed-point iterations leave at most " << max_residual_px
              << " px over the 640x400 image (centre " << centre_residual_px << " px, corners "
              << corner_residual_px << " px)\n";
    EXPECT_GT(corner_residual_px, 100 * centre_residual_px);
    EXPECT_EQ(max_residual_px, corner_residual_px);
    EXPECT_LT(max_residual_px, 1.0);

    // undistor(distor(p)) returns p to within that residual, in both precisions.
    const auto f = make<fq::PDCM_<float, 1>>(kLens);
    for (const cv::Point2d& px : image_grid(640, 400, 40)) {
        const Eigen::Vector2d ideal(px.x, px.y);
        const Eigen::Vector2d back = apply(model, &fq::PDCM_<double, 1>::undistor,
                                           apply(model, &fq::PDCM_<double, 1>::distor, ideal));
        EXPECT_LE((back - ideal).norm(), max_residual_px + 1e-9) << ideal.transpose();
        const Eigen::Vector2d back_f =
            apply(f, &fq::PDCM_<float, 1>::undistor, apply(f, &fq::PDCM_<float, 1>::distor, ideal));
        EXPECT_LE((back_f - ideal).norm(), max_residual_px + 1e-3) << ideal.transpose();
    }
}

// Flag 1 judges the distorted pixel: under this barrel lens the ideal pixels of the image's border
// lie outside it, yet their points are in the image. A refused point keeps its distorted pixel (NaN
// for z = 0).
TEST(PDM, ImageTestOfTheCheckingVariantOnTheDistortedPixel) {
    const std::vector<double> v = {640, 480, 256, 256, 320, 240, -0.1, 0.01, 0, 0, 0, 0, 0};
    struct Case {
        Eigen::Vector3d P;
        bool accepted;
        Eigen::Vector2d ideal;
    };
    const Case cases[] = {{{1.25, 0, 1}, true, {640, 240}},        {{0, 0.9375, 1}, true, {320, 480}},
                          {{-1.25, 0, 1}, true, {0, 240}},         {{0, -0.9375, 1}, true, {320, 0}},
                          {{1.6, 0, 1}, false, {729.6, 240}},      {{0, -1.2, 1}, false, {320, -67.2}},
                          {{-0.1, -0.1, -1}, true, {345.6, 265.6}}, {{1, 0, 0}, false, {kNaN, kNaN}}};
    auto check = [&]<typename T>() {
        const auto checking = make<fq::PDCM_<T, 1>>(v);
        const auto no_check = make<fq::PDCM_<T, 0>>(v);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.P.transpose() << " T=" << typeid(T).name());
            const Projection p = project(checking, c.P);
            EXPECT_EQ(p.ok, c.accepted);
            const Eigen::Vector2d distorted = apply(no_check, &fq::PDCM_<T, 0>::distor, c.ideal);
            const Eigen::Vector2d expected = std::isfinite(c.ideal.x()) ? distorted : c.ideal;
            for (int k = 0; k < 2; ++k) {
                if (std::isnan(expected(k)) || std::isinf(expected(k)))
                    EXPECT_EQ(std::isnan(p.px(k)), std::isnan(expected(k)));
                else
                    EXPECT_NEAR(p.px(k), expected(k), 1e-4);
            }
            if (c.P.z() != 0) {
                const Projection p0 = project(no_check, c.P);
                EXPECT_TRUE(p0.ok);
                EXPECT_LE((p0.px - distorted).norm(), 1e-4);
            }
        }
    };
    check.template operator()<double>();
    check.template operator()<float>();
}

// The distorted pixels of the checking variant are OpenCV's (cv::projectPoints with the same
// k1, k2, p1, p2, k3), and over the whole image of a wide lens every pixel's ray comes back into
// the image at that pixel, the outer band included, where the point Jacobian still matches central
// differences (the generic model tests keep to a mild lens within 0.5 rad of the axis).
TEST(PDM, EveryPixelOfAWideLensIsInTheImage) {
    // A 752x480 lens with the barrel distortion of a wide-angle stereo module: the ideal pixels of
    // about a quarter of its image lie outside it.
    const std::vector<double> v = {752, 480, 458.654, 457.296, 367.215, 248.375, -0.28340811, 0.07395907,
                                   0.00019359, 1.76187114e-05, 0, 0, 0};
    const auto checking = make<fq::PDCM_<double, 1>>(v);
    const auto no_check = make<fq::PDCM_<double, 0>>(v);
    const cv::Matx33d K(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
    const std::vector<double> distortion = {v[6], v[7], v[8], v[9], v[10]};
    int ideal_outside = 0, total = 0;
    for (const cv::Point2d& px : image_grid(751.5, 479.5, 7.5)) {
        SCOPED_TRACE(testing::Message() << px);
        const Ray r = raytrace(checking, {px.x, px.y});
        ASSERT_TRUE(r.ok);
        const Eigen::Vector3d P = r.ray / r.ray.z();
        const Projection p = project(checking, P);
        EXPECT_TRUE(p.ok);
        EXPECT_LT((p.px - Eigen::Vector2d(px.x, px.y)).norm(), 0.01);
        std::vector<cv::Point2d> cv_px;
        cv::projectPoints(std::vector<cv::Point3d>{{P.x(), P.y(), 1.0}}, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K,
                          distortion, cv_px);
        EXPECT_LT(std::hypot(cv_px[0].x - p.px.x(), cv_px[0].y - p.px.y()), 1e-6);
        Eigen::Matrix<double, 2, 3> J, fd;
        checking.derivate_p3d(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 2.0 * P, J);
        const double h = 1e-6;
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3d e = h * Eigen::Vector3d::Unit(k);
            fd.col(k) = (project(no_check, 2.0 * P + e).px - project(no_check, 2.0 * P - e).px) / (2 * h);
        }
        EXPECT_LT((J - fd).cwiseAbs().maxCoeff(), 1e-6 * fd.cwiseAbs().maxCoeff());
        const double u = P.x() * v[2] + v[4], w = P.y() * v[3] + v[5];
        if (u < 0 || u >= v[0] || w < 0 || w >= v[1]) ++ideal_outside;
        ++total;
    }
    EXPECT_GT(ideal_outside, total / 5) << "the band this lens's image has";
}

// Beyond the radius where r·R(r²) stops growing, a point folds back into the image: with k[0] = −1
// the distorted radius r(1 − r²) peaks at r² = 1/3, so a point at r = 0.7 (distorted 0.357, inside
// the image) is refused while one at r = 0.5 is not.
TEST(PDM, PointBeyondTheFoldIsRefused) {
    const std::vector<double> v = {640, 480, 100, 100, 320, 240, -1, 0, 0, 0, 0, 0, 0};
    for (const auto& [a, accepted] : {std::pair{0.5, true}, std::pair{0.7, false}}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(project(make<fq::PDCM_<double, 1>>(v), {a, 0, 1}).ok, accepted);
        EXPECT_EQ(project(make<fq::PDCM_<float, 1>>(v), {a, 0, 1}).ok, accepted);
        const Projection p0 = project(make<fq::PDCM_<double, 0>>(v), {a, 0, 1});
        EXPECT_TRUE(p0.ok);
        EXPECT_NEAR(p0.px.x(), 320 + 100 * a * (1 - a * a), 1e-9);
    }
}

// With k[0] = −1 the radial factor 1 − r² is negative beyond r = 1.
TEST(PDM, NonPositiveRadialFactor) {
    const std::vector<double> v = {640, 480, 100, 100, 320, 240, -1, 0, 0, 0, 0, 0, 0};
    const Eigen::Vector3d P(1.2, 0.3, 1);  // ideal pixel (440, 270) inside the image, r² = 1.53
    const double R = 1 - 1.53;
    for (const Projection& p : {project(make<fq::PDCM_<double, 1>>(v), P), project(make<fq::PDCM_<float, 1>>(v), P)}) {
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(all_nan(p.px));
    }
    for (const Projection& p : {project(make<fq::PDCM_<double, 0>>(v), P), project(make<fq::PDCM_<float, 0>>(v), P)}) {
        EXPECT_TRUE(p.ok);
        EXPECT_NEAR(p.px.x(), 320 + 100 * R * 1.2, 1e-3);
        EXPECT_NEAR(p.px.y(), 240 + 100 * R * 0.3, 1e-3);
    }
    const auto checking = make<fq::PDCM_<double, 1>>(v);
    EXPECT_TRUE(all_nan(apply(checking, &fq::PDCM_<double, 1>::distor, {440, 270})));
    EXPECT_TRUE(all_nan(apply(checking, &fq::PDCM_<double, 1>::distor, {kNaN, 270})));
    // R = 0 on the way: the undistortion is unguarded and the ray is not finite, still with true.
    const Ray r = raytrace(checking, {420, 240});  // a_d = 1: R = 1 − 1 = 0 at the first step
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.ray.allFinite());
}

TEST(PDM, NaNInputAndThePrincipalPoint) {
    for (const std::vector<double>& v : {kLens, std::vector<double>{640, 480, 300, 310, 330, 235, -1.5, 0.9, 0.3, -0.2,
                                                                     0.5, -0.1, 0.02}}) {
        const auto checking = make<fq::PDCM_<double, 1>>(v);
        const auto no_check = make<fq::PDCM_<float, 0>>(v);
        for (const Eigen::Vector3d& P : {Eigen::Vector3d(kNaN, 0, 1), Eigen::Vector3d(0, 0, kNaN)}) {
            EXPECT_FALSE(project(checking, P).ok);
            EXPECT_FALSE(project(no_check, P).ok);
            EXPECT_TRUE(std::isnan(project(no_check, P).px.x()));
        }
        const Ray nan_ray = raytrace(checking, {kNaN, 200});
        EXPECT_TRUE(nan_ray.ok);
        EXPECT_TRUE(std::isnan(nan_ray.ray.x()));
        for (const Ray& r : {raytrace(checking, {v[4], v[5]}), raytrace(no_check, {v[4], v[5]})}) {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.ray, Eigen::Vector3d(0, 0, 1));
        }
    }
}

}  // namespace
}  // namespace camtest
