#include "slam/cameras/camera_pose.h"

#include "localisation_fixtures.h"
#include "slam/cameras/multi_cameras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace loc_test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A pinhole camera at the world origin looking along +z: (x, y, z) projects to
// (320 + 400x/z, 240 + 400y/z). The model without its own validity test, so that the posed
// camera's depth and image tests are what is measured.
template <typename T>
struct OriginCamera {
    std::shared_ptr<fq::CameraModel_<T>> model;
    fq::CameraPose_<T> pose;
    OriginCamera() {
        const std::vector<T> v{640, 480, 400, 400, 320, 240};
        model = fq::createCameraModelNoCheck(Types::PINHOLE, std::span<const T>(v));
        pose = fq::CameraPose_<T>(fq::Transform_<T>(), model.get());
    }
};

TEST(CameraPose, DepthProjectionAndResidualTable) {
    const OriginCamera<float> cam;
    struct Case {
        const char* what;
        Eigen::Vector3f X;
        Eigen::Vector2f observation;
        bool seen;         // projects, no image check
        bool in_image;     // projects with the image check
        bool residual_ok;  // both residual forms valid
    };
    const Case cases[] = {
        {"depth 0.0101", {0, 0, 0.0101f}, {320, 240}, true, true, true},
        {"depth 0.0099", {0, 0, 0.0099f}, {320, 240}, false, false, false},
        // The float nearest 0.01 lies just below it: the test is made in double.
        {"depth 0.01f", {0, 0, 0.01f}, {320, 240}, false, false, false},
        {"behind", {0, 0, -1}, {320, 240}, false, false, false},
        {"NaN point", {kNaN, 0, 1}, {320, 240}, false, false, false},
        {"NaN depth", {0, 0, kNaN}, {320, 240}, false, false, false},
        {"NaN observation", {0, 0, 1}, {kNaN, 240}, true, true, false},
        {"outside the image", {1, 0, 1}, {720, 240}, true, false, true},  // u = 720
        {"last column", {0.7975f, 0, 1}, {639, 240}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eigen::Vector2f px;
        EXPECT_EQ(cam.pose.project(c.X, px, false), c.seen);
        EXPECT_EQ(cam.pose.project(c.X, px, true), c.in_image);
        Eigen::Vector2f r(7, 7);
        EXPECT_EQ(cam.pose.residual(c.X, c.observation, r), c.residual_ok);
        const auto sq = cam.pose.residual(c.X, c.observation);
        EXPECT_EQ(sq.valid, c.residual_ok);
        if (c.residual_ok) {
            EXPECT_TRUE(r.allFinite());
            EXPECT_FLOAT_EQ(sq.squared_error, r.squaredNorm());
        } else {
            EXPECT_EQ(r, Eigen::Vector2f(7, 7));  // left as it was
            EXPECT_EQ(sq.squared_error, std::numeric_limits<float>::infinity());
        }
    }
}

TEST(CameraPose, DoubleResidualAndSquaredForm) {
    const OriginCamera<double> cam;
    Eigen::Vector2d r;
    ASSERT_TRUE(cam.pose.residual(Eigen::Vector3d(0.5, -0.25, 2.0), Eigen::Vector2d(419, 191), r));
    EXPECT_DOUBLE_EQ(r.x(), 1.0);
    EXPECT_DOUBLE_EQ(r.y(), -1.0);
    const auto sq = cam.pose.residual(Eigen::Vector3d(0.5, -0.25, 2.0), Eigen::Vector2d(419, 191));
    EXPECT_TRUE(sq.valid);
    EXPECT_DOUBLE_EQ(sq.squared_error, 2.0);
    const auto bad = cam.pose.residual(Eigen::Vector3d(0, 0, 0.0099), Eigen::Vector2d(0, 0));
    EXPECT_FALSE(bad.valid);
    EXPECT_DOUBLE_EQ(bad.squared_error, 2e60);
}

// compose places the camera with from_coordinate_system_of(body, extrinsic) and measures the
// same residual the solvers' fixture forms by hand.
TEST(CameraPose, ComposeOfARigCameraAndTheBoundTest) {
    const Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 5, .noise_px = 0.0, .outlier_ratio = 0.0});
    const fq::Transform_<float> body = s.truth.transform<float>();
    for (const w::Range& r : s.base.ranges) {
        const fq::CameraPose_<float> a = s.base.cameras.compose(body, r.camera);
        const fq::CameraPose_<float> b = s.base.cameras.camera(r.camera).compose(body);
        const fq::Transform_<float> expected = fq::from_coordinate_system_of(body, s.base.cameras.cameras[r.camera]);
        EXPECT_EQ(a.R, expected.R);
        EXPECT_EQ(a.t, expected.t);
        EXPECT_EQ(b.t, expected.t);
        EXPECT_EQ(a.model, s.base.cameras.cameras[r.camera].model.get());
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const auto sq = a.residual(s.base.p3ds[i], s.base.p2ds[i]);
            EXPECT_TRUE(sq.valid);
            EXPECT_EQ(sq.squared_error, 0.0f);
        }
    }
    EXPECT_EQ(s.base.cameras.size(), 2u);
    EXPECT_THROW(s.base.cameras.camera(2), std::out_of_range);
    EXPECT_THROW(s.base.cameras.compose(body, 2), std::out_of_range);
}

}  // namespace
