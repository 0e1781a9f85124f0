/*
 * Checks the camera wrappers against the pinhole formulas and plain pose algebra. The tests share
 * one pinhole model and a pose builder, and cover projection with its depth limit and border, the
 * composition of body and extrinsic poses, and the round trip from pixel to world ray and back.
 */
#include "slam/surface/camera.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <memory>

namespace {

std::shared_ptr<fq::CameraModel_<float>> pinhole() {
    // The projection test uses the last four values as focal lengths 420 and 410 and centre (321,
    // 239). They differ per axis, so a swap of x and y shows.
    const float values[] = {640, 480, 420, 410, 321, 239};
    return fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, values);
}

// The rotation is Rx * Ry * Rz, so a point is turned about z first and x last.
fq::Transform_<float> pose(float ax, float ay, float az, const Eigen::Vector3f& t) {
    const Eigen::Matrix3f R = (Eigen::AngleAxisf(ax, Eigen::Vector3f::UnitX()) *
                               Eigen::AngleAxisf(ay, Eigen::Vector3f::UnitY()) *
                               Eigen::AngleAxisf(az, Eigen::Vector3f::UnitZ()))
                                  .toRotationMatrix();
    return fq::Transform_<float>(R, t);
}

TEST(SrCamera, ProjectsOnlyBeyondFiveCentimetres) {
    const sr::CameraInWorld cam{{}, pinhole()};
    struct Case {
        float z;
        bool projected;
    };
    // Exactly 0.05 is refused, so the limit is strict. NaN compares false with everything and
    // needs its own case, since a check written only as "reject if z is at most the limit" would
    // let it through.
    for (const Case c : {Case{0.05f, false}, Case{0.0501f, true}, Case{0.0f, false}, Case{-1.0f, false},
                         Case{std::nanf(""), false}, Case{2.0f, true}}) {
        const Eigen::Vector3f p(0.01f, -0.02f, c.z);
        // A start value no expected projection gives, so that a write on refusal is noticed.
        Eigen::Vector2f px(-7.0f, -7.0f);
        EXPECT_EQ(cam.project(p, px), c.projected) << c.z;
        if (c.projected) {
            EXPECT_NEAR(px.x(), 420.0f * p.x() / p.z() + 321.0f, 1e-3f);
            EXPECT_NEAR(px.y(), 410.0f * p.y() / p.z() + 239.0f, 1e-3f);
        } else {
            EXPECT_EQ(px, Eigen::Vector2f(-7.0f, -7.0f)) << "nothing written";
        }
    }
    Eigen::Vector2f px;
    EXPECT_TRUE(cam.projectCheck<6>(Eigen::Vector3f(0, 0, 1), px));
    // (5.5, 239): projected, but inside the 6-pixel border.
    EXPECT_FALSE(cam.projectCheck<6>(Eigen::Vector3f((5.5f - 321.0f) / 420.0f, 0, 1), px));
    // Unlike a refusal by depth, a refusal by the border leaves the projected pixel in the output.
    EXPECT_NEAR(px.x(), 5.5f, 1e-3f);
}

TEST(SrCamera, ComposeIsTheProductOfBodyAndExtrinsic) {
    const sr::CameraInImu inImu{pose(0.1f, -0.3f, 0.7f, {0.05f, -0.01f, 0.02f}), pinhole()};
    const fq::Transform_<float> body = pose(-0.4f, 0.2f, 1.3f, {1.0f, 2.0f, -0.5f});
    const sr::CameraInWorld world = inImu.compose(body);
    // Both rotations turn about several axes, so the factors do not commute and a product in the
    // wrong order fails.
    EXPECT_TRUE(world.pose.R.isApprox(body.R * inImu.pose.R, 1e-6f));
    EXPECT_TRUE(world.pose.t.isApprox(body.R * inImu.pose.t + body.t, 1e-6f));
    // Pointer equality: the composed camera shares the model instead of cloning it.
    EXPECT_EQ(world.model.get(), inImu.model.get());
    // A camera-frame point reaches the same world point both ways.
    const Eigen::Vector3f pc(0.3f, -0.2f, 2.0f);
    EXPECT_TRUE((world.pose * pc).isApprox(body * (inImu.pose * pc), 1e-5f));
}

// The world ray of a pixel, followed to any depth and taken back into the camera frame, projects
// onto the pixel again; its direction is the pose's rotation of the model's ray.
TEST(SrCamera, RayFollowsTheModelsRaytrace) {
    const sr::CameraInWorld cam{pose(0.2f, 0.5f, -0.1f, {0.4f, -1.0f, 2.0f}), pinhole()};
    for (const Eigen::Vector2f& px : {Eigen::Vector2f(321, 239), Eigen::Vector2f(10.5f, 400.25f),
                                     Eigen::Vector2f(630, 5)}) {
        Eigen::Vector3f r;
        ASSERT_TRUE(cam.model->raytrace(px.data(), r.data()));
        EXPECT_TRUE(cam.raytrace(px).isApprox(r));
        const w::Ray ray = cam.ray(px);
        EXPECT_TRUE(ray.origin.isApprox(cam.pose.t.cast<double>()));
        EXPECT_TRUE(ray.direction.isApprox((cam.pose.R * r).cast<double>(), 1e-6));
        // The depth factor is arbitrary, because projection divides it out again.
        const Eigen::Vector3d world = ray.origin + 3.7 * ray.direction;
        // The inverse of the camera pose, as project takes points in the camera frame.
        const Eigen::Vector3f local = cam.pose.R.transpose() * (world.cast<float>() - cam.pose.t);
        Eigen::Vector2f back;
        ASSERT_TRUE(cam.project(local, back));
        EXPECT_NEAR((back - px).norm(), 0.0f, 2e-3f);
        // The overload taking a camera-frame ray must agree exactly with the pixel overload, hence
        // no tolerance.
        const w::Ray same = cam.ray(r);
        EXPECT_EQ(same.direction, ray.direction);
    }
}

}  // namespace
