// The pinhole model: its edge table, its flat pose kernel, and a cross-check against OpenCV's
// projectPoints and undistortPoints.
#include "slam/cameras/pinhole.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Order: width, height, fx, fy, cx, cy.
const std::vector<double> kValues = {640, 480, 400, 400, 320, 240};

template <typename T>
std::vector<T> values_as(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// u and v are compared for both variants, so a row with flag1 false also states the pixel that
// project_ still writes when it returns false.
struct ProjectCase {
    const char* what;
    double f;  // fx = fy; 256 makes the boundary quotients exact in both precisions
    double x, y, z;
    bool flag1;  // result of the checking variant; the other variant always returns true
    double u, v;  // NaN: the coordinate must be NaN; ±inf: that infinity
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The image is half-open: −1.25 · 256 + 320 = 0 is inside, while 1.25 · 256 + 320 = 640 equals the
// width and is outside. The sign of z is not tested: (−0.1, −0.1, −1) has quotients 0.1 and lands
// on (360, 280). With z = 0, a coordinate of 1 gives 1/0 = inf and a coordinate of 0 gives 0/0 =
// NaN.
const ProjectCase kProjectCases[] = {
    {"principal axis", 400, 0, 0, 1, true, 320, 240},
    {"right of the image, pixel kept", 400, 1, 0, 1, false, 720, 240},
    {"u exactly 0", 256, -1.25, 0, 1, true, 0, 240},
    {"v exactly 0", 256, 0, -0.9375, 1, true, 320, 0},
    {"u exactly w", 256, 1.25, 0, 1, false, 640, 240},
    {"v exactly h", 256, 0, 0.9375, 1, false, 320, 480},
    {"behind the camera, mirrored into the image", 400, -0.1, -0.1, -1, true, 360, 280},
    {"origin", 400, 0, 0, 0, false, kNaN, kNaN},
    {"z = 0", 400, 1, 0, 0, false, kInf, kNaN},
};

template <typename T, int Flag>
void check_project_cases() {
    for (const ProjectCase& c : kProjectCases) {
        // The focal length changes per row, so the model is built inside the loop.
        const std::vector<T> v = values_as<T>({640, 480, c.f, c.f, 320, 240});
        const fq::PinHole_<T, Flag> model{std::span<const T>(v)};
        SCOPED_TRACE(testing::Message() << c.what << " T=" << typeid(T).name() << " Flag=" << Flag);
        const T p[3] = {T(c.x), T(c.y), T(c.z)};
        T px[2];
        EXPECT_EQ(model.project_(p, px), Flag == 0 || c.flag1);
        const double expected[2] = {c.u, c.v};
        for (int k = 0; k < 2; ++k) {
            // NaN compares unequal to everything and the difference of two equal infinities is
            // NaN, so neither suits a plain tolerance check. Equality on infinity also checks its
            // sign.
            if (std::isnan(expected[k]))
                EXPECT_TRUE(std::isnan(px[k])) << px[k];
            else if (std::isinf(expected[k]))
                EXPECT_EQ(double(px[k]), expected[k]);
            else
                EXPECT_NEAR(px[k], expected[k], 1e-4);
        }
        // The sequence form marks a rejected point with NaN, keeps an accepted one.
        T seq[2];
        model.projectSeq(std::span<const T>(p, 3), std::span<T>(seq, 2));
        if (Flag == 1 && !c.flag1) {
            EXPECT_TRUE(std::isnan(seq[0]) && std::isnan(seq[1]));
        } else {
            // Accepted pixels must match project_ exactly. The isnan alternative is needed for
            // rows like the origin under Flag 0, where px is NaN and px == px would already fail.
            EXPECT_TRUE((seq[0] == px[0] || std::isnan(px[0])) && (seq[1] == px[1] || std::isnan(px[1])));
        }
    }
}

TEST(PinHole, ProjectionEdgeTable) {
    check_project_cases<double, 0>();
    check_project_cases<double, 1>();
    check_project_cases<float, 0>();
    check_project_cases<float, 1>();
}

// Pixel 720 gives (720 − 320) / 400 = 1, hence the direction (1, 0, 1) scaled by 1/√2. The last
// three pixels lie outside the 640 × 480 image, yet the checking variant returns true: raytrace_
// applies no image test.
TEST(PinHole, RaytraceGivesAUnitRayForAnyPixel) {
    const fq::PinHole_<double, 1> model{std::span<const double>(kValues)};
    struct Case {
        double u, v, x, y, z;
    };
    const double s = 1.0 / std::sqrt(2.0);
    for (const Case& c : {Case{320, 240, 0, 0, 1}, Case{720, 240, s, 0, s}, Case{320, 640, 0, s, s},
                          Case{-80, 240, -s, 0, s}}) {
        const double px[2] = {c.u, c.v};
        double ray[3];
        EXPECT_TRUE(model.raytrace_(px, ray));
        EXPECT_NEAR(ray[0], c.x, 1e-15);
        EXPECT_NEAR(ray[1], c.y, 1e-15);
        EXPECT_NEAR(ray[2], c.z, 1e-15);
    }
}

TEST(PinHole, DegenerateValuesGiveNonFiniteResultsWithoutFailing) {
    const std::vector<double> zero_focal = {640, 480, 0, 0, 320, 240};
    const fq::PinHole_<double, 0> model{std::span<const double>(zero_focal)};
    const double px[2] = {400, 300};
    double ray[3];
    EXPECT_TRUE(model.raytrace_(px, ray));
    // Holds when at least one of the first two components is infinite or NaN; ray[2] is not
    // examined.
    EXPECT_FALSE(std::isfinite(ray[0]) && std::isfinite(ray[1]));
    const double nan_px[2] = {kNaN, 240};
    const fq::PinHole_<double, 1> checking{std::span<const double>(kValues)};
    EXPECT_TRUE(checking.raytrace_(nan_px, ray));
    EXPECT_TRUE(std::isnan(ray[0]));
}

// Kernel at the identity: columns 0..2 are −Jπ, columns 3..5 Jπ·[p]×; weight 0 zeroes its row.
TEST(PinHole, FlatPoseKernelAtTheIdentity) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double zero[3] = {0, 0, 0};
    const double p[3] = {0, 0, 2};
    // 2 × 6 matrix stored column by column: row r of column c is J[2 * c + r].
    double J[12];
    const double w11[2] = {1, 1};
    // Identity rotations and zero translations leave p unchanged in the camera frame. The
    // differing focal lengths, 400 / 2 = 200 and 300 / 2 = 150, would expose swapped rows.
    fq::_precomputed_derive_vehicule_no_eigen_pinhole_c(I, zero, 400.0, 300.0, I, zero, I, zero, p, J, w11);
    // Jπ(0, 0, 2) = [[200, 0, 0], [0, 150, 0]]; Jπ·[p]× = [[0, −400, 0], [300, 0, 0]].
    const double expected[12] = {-200, 0, 0, -150, 0, 0, 0, 300, -400, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(J[i], expected[i]) << i;
    const double w01[2] = {0, 1};
    // J still holds the first result, so the zeros expected in row 0 must be written by this call:
    // J[0] was −200 and J[8] was −400.
    fq::_precomputed_derive_vehicule_no_eigen_pinhole_c(I, zero, 400.0, 300.0, I, zero, I, zero, p, J, w01);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(J[2 * c], 0.0);
        EXPECT_DOUBLE_EQ(J[2 * c + 1], expected[2 * c + 1]);
    }
}

TEST(PinHole, MatchesOpenCv) {
    const std::vector<double> values = {752, 480, 458.6, 457.3, 367.2, 248.4};
    const fq::PinHole_<double, 1> model{std::span<const double>(values)};
    const fq::PinHole_<float, 0> model_f{std::span<const float>(values_as<float>(values))};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cv::Point3d> points;
    // Depth stays between 0.5 and 2.5, clear of the division by zero, while x/z can approach ±2,
    // wide enough for points to fall outside the image.
    for (int i = 0; i < 200; ++i) points.emplace_back(u(rng), 0.8 * u(rng), 1.5 + u(rng));
    const cv::Matx33d K(values[2], 0, values[4], 0, values[3], values[5], 0, 0, 1);
    std::vector<cv::Point2d> cv_pixels;
    cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, cv::noArray(), cv_pixels);
    std::vector<cv::Point2d> cv_normalised;
    // Without distortion or a new camera matrix this returns ((u − cx) / fx, (v − cy) / fy), the
    // ray's x/z and y/z.
    cv::undistortPoints(cv_pixels, cv_normalised, K, cv::noArray());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double p[3] = {points[i].x, points[i].y, points[i].z};
        double px[2];
        // The expected verdict comes from OpenCV's pixel under the same half-open bounds as the
        // edge table.
        const bool inside = cv_pixels[i].x >= 0 && cv_pixels[i].x < values[0] && cv_pixels[i].y >= 0 &&
                            cv_pixels[i].y < values[1];
        EXPECT_EQ(model.project_(p, px), inside);
        // Checked for rejected points too, since the pixel is written either way.
        EXPECT_NEAR(px[0], cv_pixels[i].x, 1e-9);
        EXPECT_NEAR(px[1], cv_pixels[i].y, 1e-9);
        const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
        float pxf[2];
        EXPECT_TRUE(model_f.project_(pf, pxf));
        // The tolerance is looser because neighbouring floats between 512 and 1024 are already
        // about 6e-5 apart.
        EXPECT_NEAR(pxf[0], cv_pixels[i].x, 1e-3);
        EXPECT_NEAR(pxf[1], cv_pixels[i].y, 1e-3);

        double ray[3];
        const double cvpx[2] = {cv_pixels[i].x, cv_pixels[i].y};
        ASSERT_TRUE(model.raytrace_(cvpx, ray));
        // Appending z = 1 and normalising turns OpenCV's plane coordinates into the unit ray that
        // raytrace_ returns.
        const cv::Vec3d expected = cv::normalize(cv::Vec3d(cv_normalised[i].x, cv_normalised[i].y, 1.0));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ray[k], expected[k], 1e-9);
    }
}

}  // namespace
