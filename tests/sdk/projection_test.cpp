// Unified and polynomial projection and ray tracing against OpenCV (cv::projectPoints,
// cv::undistortPoints, cv::omnidir), world point to pixel against Eigen, and the pixel shift
// between two poses against the pinhole formula.
#include <wq/projection.h>

#include "tests/sdk/camera_records.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using wq::PolynomialDistortionCameraModel;
using wq::UnifiedCameraModel;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The coefficients are in OpenCV's order k1, k2, p1, p2, k3, so the tests can hand distor to
// OpenCV unchanged.
PolynomialDistortionCameraModel pdcm(const std::array<double, 5>& distor = {-0.28, 0.07, 0.0012, -0.0008, -0.009}) {
    return wq::test::polynomialRecord(distor);
}

// The order is width, height, fx, fy, u0, v0, xi. With xi = 0 the model is a plain pinhole.
UnifiedCameraModel ucm(double xi) { return {640, 400, 285.1, 284.7, 318.4, 201.2, xi}; }

cv::Matx33d cameraMatrix(double fx, double fy, double u0, double v0) { return {fx, 0, u0, 0, fy, v0, 0, 0, 1}; }

// Points in front of the camera (pz from 0.01 to 5) spread over ±60° or so.
std::vector<std::array<double, 3>> randomPoints(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> z(0.01, 5.0), lateral(-1.8, 1.8);
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < n; ++i) {
        const double pz = z(rng);
        // The lateral draws are scaled by the depth, so the spread of directions is the same near
        // and far. The braces fix the order of the two draws, which keeps the sequence repeatable
        // for a given seed.
        points.push_back({lateral(rng) * pz, lateral(rng) * pz, pz});
    }
    return points;
}

TEST(Projection, PolynomialProjectionMatchesOpenCV) {
    const auto m = pdcm();
    const auto points = randomPoints(2000, 1);
    std::vector<cv::Point3d> objects;
    for (const auto& p : points) objects.emplace_back(p[0], p[1], p[2]);
    std::vector<cv::Point2d> expected;
    // Zero rotation and translation make OpenCV's world frame the camera frame, so both sides
    // receive the same points.
    cv::projectPoints(objects, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix(m.fx, m.fy, m.u0, m.v0),
                      std::vector<double>(m.distor.begin(), m.distor.end()), expected);
    int inside = 0, outside = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& e = expected[i];
        const bool inImage = e.x >= 0 && e.x < m.w && e.y >= 0 && e.y < m.h;
        (inImage ? inside : outside)++;
        // Pixels right at the border could round either way; they are not the point of this test.
        const bool nearBorder = std::abs(e.x) < 1e-6 || std::abs(e.x - m.w) < 1e-6 || std::abs(e.y) < 1e-6 ||
                                std::abs(e.y - m.h) < 1e-6;

        // Starting from NaN makes the comparisons below fail if the pixel is not written. They run
        // for every point, because the polynomial form writes its pixel even when it lies outside
        // the image and the result is false.
        std::array<double, 2> px{kNaN, kNaN};
        const bool ok = wq::project(m, points[i], px);
        // The tolerance grows with the coordinate, since points far off the axis land well outside
        // the image, where rounding errors scale with the value.
        EXPECT_NEAR(px[0], e.x, 1e-9 * (1 + std::abs(e.x))) << i;
        EXPECT_NEAR(px[1], e.y, 1e-9 * (1 + std::abs(e.y))) << i;
        if (!nearBorder) {
            EXPECT_EQ(ok, inImage) << i;
        }

        double raw[2] = {kNaN, kNaN};
        // The pointer form must agree exactly, not just closely, with the array form, in both its
        // result and its pixel.
        EXPECT_EQ(wq::fromCameraToImageFrame_(m, points[i].data(), raw), ok);
        EXPECT_EQ(raw[0], px[0]);
        EXPECT_EQ(raw[1], px[1]);

        const std::array<float, 3> pf{float(points[i][0]), float(points[i][1]), float(points[i][2])};
        std::array<float, 2> pxf{};
        const bool okf = wq::project(m, pf, pxf);
        // Single precision: about 1e-6 relative on the pixel.
        EXPECT_NEAR(pxf[0], e.x, 2e-5 * (10 + std::abs(e.x))) << i;
        EXPECT_NEAR(pxf[1], e.y, 2e-5 * (10 + std::abs(e.y))) << i;
        // Single precision can move a pixel across the border, so the float result is only judged
        // when the reference is more than 0.01 pixel away from it. In between, either answer is
        // accepted.
        const bool clearlyInside = e.x > 0.01 && e.x < m.w - 0.01 && e.y > 0.01 && e.y < m.h - 0.01;
        const bool clearlyOutside = e.x < -0.01 || e.x > m.w + 0.01 || e.y < -0.01 || e.y > m.h + 0.01;
        if (clearlyInside) {
            EXPECT_TRUE(okf) << i;
        }
        if (clearlyOutside) {
            EXPECT_FALSE(okf) << i;
        }
    }
    // Both results occur, so the image test is exercised.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

TEST(Projection, PolynomialRaytraceMatchesOpenCVUndistortion) {
    for (const auto& distor : {std::array<double, 5>{-0.28, 0.07, 0.0012, -0.0008, -0.009},
                               std::array<double, 5>{0.05, -0.01, -0.002, 0.0015, 0.001}}) {
        const auto m = pdcm(distor);
        std::vector<cv::Point2d> pixels;
        // The starts and steps give a coarse grid of fractional pixels over the whole image,
        // corners included, where the distortion is strongest.
        for (double v = 3.5; v < m.h; v += 37.0)
            for (double u = 2.25; u < m.w; u += 41.0) pixels.emplace_back(u, v);
        std::vector<cv::Point2d> expected;
        // The criterion is a count of eight with no accuracy limit, so OpenCV performs exactly
        // eight steps. Matching it to 1e-12 ties raytrace to the same number of steps: where the
        // iteration has not fully converged, another count gives a different ray.
        cv::undistortPoints(pixels, expected, cameraMatrix(m.fx, m.fy, m.u0, m.v0),
                            std::vector<double>(distor.begin(), distor.end()), cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 8, 0));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            std::array<double, 3> ray{};
            ASSERT_TRUE(wq::raytrace(m, std::array<double, 2>{pixels[i].x, pixels[i].y}, ray));
            EXPECT_NEAR(ray[0], expected[i].x, 1e-12) << pixels[i];
            EXPECT_NEAR(ray[1], expected[i].y, 1e-12) << pixels[i];
            // The polynomial ray is scaled to depth 1, not to unit length, so its first two
            // components compare directly with OpenCV's normalised coordinates.
            EXPECT_EQ(ray[2], 1.0);

            std::array<float, 3> rayf{};
            ASSERT_TRUE(wq::raytrace(m, std::array<float, 2>{float(pixels[i].x), float(pixels[i].y)}, rayf));
            EXPECT_NEAR(rayf[0], expected[i].x, 1e-5) << pixels[i];
            EXPECT_NEAR(rayf[1], expected[i].y, 1e-5) << pixels[i];
        }
    }
}

// On the principal row with p1 = 0 the first row correction is exactly 0, which ends the
// iteration after one step.
TEST(Projection, PolynomialRaytraceOnThePrincipalRowTakesOneStep) {
    const auto m = pdcm({-0.28, 0.07, 0.0, -0.0008, -0.009});
    // Undistorts one pixel of the principal row with a chosen number of steps, so that a one-step
    // and an eight-step reference come from the same code.
    const auto undistort = [&](double u, int iterations) {
        std::vector<cv::Point2d> out;
        cv::undistortPoints(std::vector<cv::Point2d>{{u, m.v0}}, out, cameraMatrix(m.fx, m.fy, m.u0, m.v0),
                            std::vector<double>(m.distor.begin(), m.distor.end()), cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, iterations, 0));
        return out[0].x;
    };
    for (const double u : {10.0, 100.0, 500.0, 630.0}) {
        double ray[3];
        ASSERT_TRUE(wq::raytrace(m, std::array<double, 2>{u, m.v0}.data(), ray));
        EXPECT_NEAR(ray[0], undistort(u, 1), 1e-12) << u;
        // The starting y is (v0 − v0)/fy = 0. With p1 = 0 the only other tangential term,
        // 2·p2·x·y, vanishes too, so y stays exactly 0 and needs no tolerance.
        EXPECT_EQ(ray[1], 0.0);
    }
    // Far from the centre a full run ends elsewhere, so the comparison above tells the two apart.
    EXPECT_GT(std::abs(undistort(10.0, 8) - undistort(10.0, 1)), 1e-4);
}

TEST(Projection, PolynomialWithoutDistortionIsThePinhole) {
    const auto m = pdcm({0, 0, 0, 0, 0});
    std::array<double, 2> px{};
    EXPECT_TRUE(wq::project(m, std::array<double, 3>{0.3, -0.2, 1.5}, px));
    // Worked out, 0.3/1.5 = 0.2, so u is 0.2·fx to the right of u0; -0.2/1.5 puts v above v0 in
    // the same way.
    EXPECT_NEAR(px[0], m.fx * 0.3 / 1.5 + m.u0, 1e-9);
    EXPECT_NEAR(px[1], m.fy * -0.2 / 1.5 + m.v0, 1e-9);

    std::array<double, 3> ray{};
    EXPECT_TRUE(wq::raytrace(m, std::array<double, 2>{100.0, 400.0}, ray));
    EXPECT_DOUBLE_EQ(ray[0], (100.0 - m.u0) / m.fx);
    EXPECT_DOUBLE_EQ(ray[1], (400.0 - m.v0) / m.fy);
    EXPECT_EQ(ray[2], 1.0);

    // A point landing on u = w fails but its pixel is still written.
    const double x = (m.w - m.u0) / m.fx;
    px = {kNaN, kNaN};
    EXPECT_FALSE(wq::project(m, std::array<double, 3>{x, 0.0, 1.0}, px));
    EXPECT_NEAR(px[0], m.w, 1e-9);
    EXPECT_NEAR(px[1], m.v0, 1e-9);
}

TEST(Projection, UnifiedProjectionMatchesOpenCVOmnidir) {
    for (const double xi : {0.0, 0.5, 0.9, 1.5}) {
        const auto m = ucm(xi);
        std::vector<cv::Point3d> objects;
        for (const auto& p : randomPoints(500, 2)) objects.emplace_back(p[0], p[1], p[2]);
        std::vector<cv::Point2d> expected;
        // The four zero distortion coefficients reduce the omnidirectional model to its xi and
        // camera matrix, the only parameters the unified model has.
        cv::omnidir::projectPoints(objects, expected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                                   cv::Matx33d(cameraMatrix(m.fx, m.fy, m.u0, m.v0)), xi, cv::Vec4d(0, 0, 0, 0));
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::array<double, 3> p{objects[i].x, objects[i].y, objects[i].z};
            std::array<double, 2> px{};
            // Success is required for every point although some pixels lie outside the image: with
            // xi = 0 a point at x/z = 1.8 reaches u = 285.1·1.8 + 318.4, about 832, against a
            // width of 640. Unlike the polynomial form, the unified one has no image test, only
            // limits on the point.
            ASSERT_TRUE(wq::project(m, p, px)) << xi << " " << objects[i];
            EXPECT_NEAR(px[0], expected[i].x, 1e-9 * (1 + std::abs(px[0]))) << xi;
            EXPECT_NEAR(px[1], expected[i].y, 1e-9 * (1 + std::abs(px[1]))) << xi;
            double raw[2];
            ASSERT_TRUE(wq::project(m, p.data(), raw));
            EXPECT_EQ(raw[0], px[0]);
            std::array<float, 2> pxf{};
            ASSERT_TRUE(wq::project(m, std::array<float, 3>{float(p[0]), float(p[1]), float(p[2])}, pxf));
            EXPECT_NEAR(pxf[0], expected[i].x, 2e-5 * (10 + std::abs(px[0]))) << xi;
            EXPECT_NEAR(pxf[1], expected[i].y, 2e-5 * (10 + std::abs(px[1]))) << xi;
        }
    }
}

TEST(Projection, UnifiedRaytraceInvertsProjection) {
    for (const double xi : {0.0, 0.5, 0.9, 1.5}) {
        const auto m = ucm(xi);
        int checked = 0;
        for (double v = 0.5; v < m.h; v += 13.0) {
            for (double u = 0.25; u < m.w; u += 11.0) {
                std::array<double, 3> ray{};
                // The result is true for each pixel in the image, even where the ray has no real
                // solution. The inverse takes the root of 1 + (1 − xi²)·r², and for xi = 1.5 this
                // turns negative once r² exceeds 0.8, which the image corners do. A caller
                // therefore has to look at the values too.
                ASSERT_TRUE(wq::raytrace(m, std::array<double, 2>{u, v}, ray));
                double raw[3];
                ASSERT_TRUE(wq::raytrace_(m, std::array<double, 2>{u, v}.data(), raw));
                // NaN never equals itself, so two NaN results need their own clause to count as
                // agreement.
                EXPECT_TRUE(raw[2] == ray[2] || (std::isnan(raw[2]) && std::isnan(ray[2])));
                // Skips rays without finite values and those with a depth below 0.01, which
                // project would refuse, so they cannot make the trip back.
                if (!std::isfinite(ray[0]) || !std::isfinite(ray[2]) || ray[2] < 0.01) continue;
                // Unified rays have unit length, unlike polynomial ones, whose third component is
                // 1.
                EXPECT_NEAR(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2], 1.0, 1e-12);
                std::array<double, 2> px{};
                ASSERT_TRUE(wq::project(m, ray, px)) << xi << " " << u << "," << v;
                EXPECT_NEAR(px[0], u, 1e-8) << xi;
                EXPECT_NEAR(px[1], v, 1e-8) << xi;
                ++checked;
            }
        }
        // The grid has 31 rows of 59 pixels, 1829 in all. The lower bound makes sure the skipping
        // above has not emptied the test for some xi.
        EXPECT_GT(checked, 500) << xi;
    }
}

TEST(Projection, UnifiedEdgeCases) {
    for (const double xi : {-0.5, 0.0, 0.5, 1.0, 1.5}) {
        const auto m = ucm(xi);
        std::array<double, 2> px{};
        // A point on the axis has x = y = 0, so it lands on the principal point whatever xi is.
        EXPECT_TRUE(wq::project(m, std::array<double, 3>{0, 0, 1}, px)) << xi;
        EXPECT_DOUBLE_EQ(px[0], m.u0);
        EXPECT_DOUBLE_EQ(px[1], m.v0);
        px = {-1, -1};
        // A depth of 0.005 is under the near limit of 0.01, even though the point lies straight
        // ahead.
        EXPECT_FALSE(wq::project(m, std::array<double, 3>{0, 0, 0.005}, px)) << xi;
        // A domain rejection writes nothing.
        EXPECT_EQ(px[0], -1.0);
        EXPECT_FALSE(wq::project(m, std::array<double, 3>{0.001, 0, 0.0099}, px)) << xi;
        EXPECT_FALSE(wq::project(m, std::array<double, 3>{kNaN, 0, 1}, px)) << xi;
        // For xi = 1.5 the divisor z + xi·|p| would be −1 + 1.5 = 0.5, a usable positive number.
        // Points behind the camera are therefore rejected by their depth and not by the divisor.
        EXPECT_FALSE(wq::project(m, std::array<double, 3>{0, 0, -1}, px)) << xi;
        EXPECT_FALSE(wq::project(m, std::array<double, 3>{0, 0, 0}, px)) << xi;
        std::array<float, 2> pxf{};
        EXPECT_FALSE(wq::project(m, std::array<float, 3>{0, 0, 0.005f}, pxf)) << xi;
    }
    std::array<double, 2> px{};
    // About 89 degrees off the axis but deeper than the limit: only depth decides, not the angle.
    EXPECT_TRUE(wq::project(ucm(0.5), std::array<double, 3>{1, 0, 0.02}, px));
    // The float limit: pz = 0.01 (double) is above 0.01f and passes.
    EXPECT_TRUE(wq::project(ucm(0.0), std::array<double, 3>{0, 0, 0.01}, px));
}

TEST(Projection, RaytraceValidity) {
    struct Case {
        double u, v, u0, v0;
        bool valid;
    };
    // The pixel must lie in [0, w) by [0, h), so 0 is valid and 640 or 400 is not. The principal
    // point must lie strictly inside, so there 0 fails as well.
    const Case cases[] = {
        {320, 200, 318.4, 201.2, true},  {0, 0, 318.4, 201.2, true},     {639.9, 399.9, 318.4, 201.2, true},
        {640, 200, 318.4, 201.2, false}, {320, 400, 318.4, 201.2, false}, {-0.1, 200, 318.4, 201.2, false},
        {320, -0.1, 318.4, 201.2, false}, {320, 200, 0, 201.2, false},    {320, 200, 640, 201.2, false},
        {320, 200, 318.4, 0, false},     {320, 200, 318.4, 400, false},  {320, 200, -5, 201.2, false},
    };
    for (const auto& c : cases) {
        // Both models share the size and principal point of the row, since the rule under test is
        // the same for the two and does not depend on xi or distortion.
        auto u = ucm(0.7);
        u.u0 = c.u0;
        u.v0 = c.v0;
        auto p = pdcm();
        p.w = 640;
        p.h = 400;
        p.u0 = c.u0;
        p.v0 = c.v0;
        std::array<double, 3> ray{};
        EXPECT_EQ(wq::raytrace(u, std::array<double, 2>{c.u, c.v}, ray), c.valid) << c.u << "," << c.v;
        EXPECT_EQ(wq::raytrace(p, std::array<double, 2>{c.u, c.v}, ray), c.valid) << c.u << "," << c.v;
        std::array<float, 3> rayf{};
        EXPECT_EQ(wq::raytrace(p, std::array<float, 2>{float(c.u), float(c.v)}, rayf, 1e-3f), c.valid);
    }
    std::array<double, 3> ray{};
    // The principal point looks straight along the axis, which gives the unit ray (0, 0, 1).
    ASSERT_TRUE(wq::raytrace(ucm(0.7), std::array<double, 2>{318.4, 201.2}, ray));
    EXPECT_NEAR(ray[0], 0.0, 1e-15);
    EXPECT_NEAR(ray[1], 0.0, 1e-15);
    EXPECT_NEAR(ray[2], 1.0, 1e-15);
}

// Normalising the quaternion is what makes the matrix a true rotation. Inverting by transposition,
// as an isometry does, would be wrong without it.
wq::Transform randomTransform(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const Eigen::Quaterniond q = Eigen::Quaterniond(unit(rng), unit(rng), unit(rng), unit(rng)).normalized();
    const Eigen::Matrix3d R = q.toRotationMatrix();
    wq::Transform t;
    for (int r = 0; r < 3; ++r) {
        t.translation[r] = unit(rng);
        // wq::Transform stores its rotation row by row, while Eigen's matrices are column by
        // column by default, so the elements are copied one at a time.
        for (int c = 0; c < 3; ++c) t.rotation[3 * r + c] = R(r, c);
    }
    return t;
}

// The counterpart of the copy in randomTransform, with the same row-by-row indexing. The rotation
// must be orthonormal, because Eigen inverts an Isometry3d with the transpose.
Eigen::Isometry3d toEigen(const wq::Transform& t) {
    Eigen::Isometry3d e = Eigen::Isometry3d::Identity();
    for (int r = 0; r < 3; ++r) {
        e.translation()[r] = t.translation[r];
        for (int c = 0; c < 3; ++c) e.linear()(r, c) = t.rotation[3 * r + c];
    }
    return e;
}

TEST(Projection, WorldPointToPixelMatchesEigen) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto model = pdcm();
    const auto unified = ucm(0.8);
    auto shared = std::make_shared<wq::Pdcm>(model);
    wq::Calibration calibration;
    int projected = 0;
    for (int i = 0; i < 300; ++i) {
        const auto pose = randomTransform(rng), extrinsic = randomTransform(rng);
        // A point 0.5 to 3 in front of the camera, mapped to the world with Eigen.
        const Eigen::Isometry3d camera = toEigen(pose) * toEigen(extrinsic);
        const Eigen::Vector3d inCamera(unit(rng), unit(rng), 1.75 + 1.25 * unit(rng));
        const Eigen::Vector3d world = camera * inCamera;
        // The point is brought back through the inverse instead of reusing inCamera, so the
        // reference carries the rounding of the trip through the world frame as well.
        const Eigen::Vector3d q = camera.inverse() * world;
        const std::array<double, 3> p{world.x(), world.y(), world.z()}, qa{q.x(), q.y(), q.z()};

        std::array<double, 2> expected{}, px{};
        const bool ok = wq::project(model, qa, expected);
        EXPECT_EQ(wq::project(pose, extrinsic, model, p, px), ok);
        // Compared even when ok is false, because the polynomial form writes pixels outside the
        // image too.
        EXPECT_NEAR(px[0], expected[0], 1e-9);
        EXPECT_NEAR(px[1], expected[1], 1e-9);
        projected += ok;

        const bool okU = wq::project(unified, qa, expected);
        EXPECT_EQ(wq::project_(pose, extrinsic, unified, p, px), okU);
        // The unified form leaves its output alone when it rejects a point, so the pixel is only
        // meaningful after success.
        if (okU) {
            EXPECT_NEAR(px[0], expected[0], 1e-9);
        }

        const bool okS = shared->project(qa.data(), expected.data());
        EXPECT_EQ(wq::project(pose, extrinsic, std::shared_ptr<wq::CameraModel>(shared), p, px), okS);
        if (okS) {
            EXPECT_NEAR(px[0], expected[0], 1e-9);
        }

        // The calibration form takes the extrinsic from calibration.pose. Index 1 selects the
        // polynomial model behind a unified one, so a form that ignored the index would give a
        // different pixel.
        calibration.pose = extrinsic;
        calibration.camerasModel = {std::make_shared<wq::Ucm>(unified), shared};
        EXPECT_EQ(wq::project(pose, calibration, 1, p, px), okS);
        if (okS) {
            EXPECT_NEAR(px[1], expected[1], 1e-9);
        }

        std::array<float, 2> pxf{}, expectedf{};
        const std::array<float, 3> pf{float(p[0]), float(p[1]), float(p[2])};
        // The float form widens the point, moves it in double and narrows the result.
        const Eigen::Vector3d qw = camera.inverse() * Eigen::Vector3d(pf[0], pf[1], pf[2]);
        const std::array<float, 3> qfw{float(qw.x()), float(qw.y()), float(qw.z())};
        const bool okF = wq::project(model, qfw, expectedf);
        EXPECT_EQ(wq::project(pose, extrinsic, model, pf, pxf), okF);
        EXPECT_NEAR(pxf[0], expectedf[0], 1e-3);
        EXPECT_NEAR(pxf[1], expectedf[1], 1e-3);
    }
    // Guards against a run in which nearly every point misses the image and the success paths go
    // untested.
    EXPECT_GT(projected, 50);
}

TEST(Projection, CalibrationFormChecksIndexAndModel) {
    wq::Calibration calibration;
    calibration.camerasModel = {std::make_shared<wq::Ucm>(ucm(0.5))};
    const std::array<double, 3> p{0.1, 0.1, 2.0};
    std::array<double, 2> px{};
    std::array<float, 2> pxf{};
    EXPECT_TRUE(wq::project(wq::Transform(), calibration, 0, p, px));
    EXPECT_TRUE(wq::project(wq::Transform(), calibration, 0, std::array<float, 3>{0.1f, 0.1f, 2.f}, pxf));
    EXPECT_NEAR(pxf[0], px[0], 1e-3);
    // There is one model, so index 1 is just past the end. This and the negative index have to be
    // refused before the list is accessed.
    EXPECT_FALSE(wq::project(wq::Transform(), calibration, 1, p, px));
    EXPECT_FALSE(wq::project(wq::Transform(), calibration, -1, p, px));
    // An empty model pointer fails instead of crashing.
    calibration.camerasModel.push_back(nullptr);
    px = {-1, -1};
    // Index 1 is now within the list but holds a null pointer, so the range check alone no longer
    // catches it. The output stays as it was.
    EXPECT_FALSE(wq::project(wq::Transform(), calibration, 1, p, px));
    EXPECT_EQ(px[0], -1.0);
    const std::shared_ptr<wq::CameraModel> empty;
    std::array<double, 3> ray{};
    // The forms that take a model pointer directly make the same null check, in double and in
    // float, for projection and for ray tracing.
    EXPECT_FALSE(wq::project(empty, p, px));
    EXPECT_FALSE(wq::project(empty, std::array<float, 3>{0.1f, 0.1f, 2.f}, pxf));
    EXPECT_FALSE(wq::raytrace(empty, std::array<double, 2>{1, 1}, ray));
    EXPECT_FALSE(wq::project(wq::Transform(), wq::Transform(), empty, p, px));
}

// Sets only the position, so poses built here differ by a pure translation.
wq::Pose poseAt(double x, double y, double z) {
    wq::Pose p;
    p.translation = {x, y, z};
    return p;
}

TEST(Projection, PixelShiftBetweenPoses) {
    std::mt19937 rng(3);
    const auto p0 = poseAt(0.1, -0.2, 0.3);
    for (const auto& model : {std::shared_ptr<wq::CameraModel>(std::make_shared<wq::Ucm>(ucm(0.6))),
                              std::shared_ptr<wq::CameraModel>(std::make_shared<wq::Pdcm>(pdcm()))}) {
        // Without motion each point returns to the pixel it came from, whatever the extrinsic, so
        // the shift is zero for both models.
        const auto same = wq::getPixelShift(p0, p0, randomTransform(rng), *model, 2.0);
        EXPECT_NEAR(same[0], 0.0, 1e-6);
        EXPECT_NEAR(same[1], 0.0, 1e-6);
    }

    // Pinhole: moving the camera by t along x moves every point at depth d by −fx·t/d.
    const auto pinhole = std::make_shared<wq::Pdcm>(pdcm({0, 0, 0, 0, 0}));
    for (const double t : {0.05, -0.1}) {
        for (const double depth : {1.0, 4.0}) {
            // The poses differ by t along x only. For t = 0.05 the shift is −0.05·fx at depth 1
            // and a quarter of that at depth 4; v does not change.
            const auto shift = wq::getPixelShift(p0, poseAt(0.1 + t, -0.2, 0.3), wq::Transform(), *pinhole, depth);
            EXPECT_NEAR(shift[0], -pinhole->fx * t / depth, 1e-9) << t << " " << depth;
            EXPECT_NEAR(shift[1], 0.0, 1e-9);
        }
    }

    // Nothing survives: a plain model traces no ray, and a move behind the points loses them all.
    const auto none = wq::getPixelShift(p0, p0, wq::Transform(), wq::CameraModel(), 1.0);
    EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1]));
    const wq::Ucm unifiedPinhole(ucm(0.0));
    // The camera moves from z = 0.3 to 5.3, five units forward, so points that were at depth 1 end
    // up at −4 and each is rejected.
    const auto behind = wq::getPixelShift(p0, poseAt(0.1, -0.2, 5.3), wq::Transform(), unifiedPinhole, 1.0);
    EXPECT_TRUE(std::isnan(behind[0]) && std::isnan(behind[1]));

    // Some samples leave the image: the mean is over the survivors, never NaN.
    const auto partial = wq::getPixelShift(p0, poseAt(0.4, -0.2, 0.3), wq::Transform(), *pinhole, 1.0);
    EXPECT_FALSE(std::isnan(partial[0]) || std::isnan(partial[1]));
    EXPECT_NEAR(partial[0], -pinhole->fx * 0.3, 1e-9);
}

}  // namespace
