// Frame changes, distances, the rig-camera overload of camera_to_world, the text forms of posed
// and rig cameras, and the process-wide flag.
#include "slam/geometry/frames.h"
#include "slam/geometry/projection.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace geotest;

// The overload for rig cameras, the one for plain transforms and Camera::compose must agree bit
// for bit, hence the exact comparisons.
TEST(Frames, CameraToWorldOfARigCamera) {
    std::mt19937 rng(51);
    const Camera camera(fq::Transform_<double>(random_axis_rotation(rng, 1.0), Eigen::Vector3d(0.1, -0.2, 0.05)), pinhole());
    const fq::Transform_<double> body(random_axis_rotation(rng, 3.0), Eigen::Vector3d(1, 2, 3));
    const CameraPose pose = camera_to_world(body, camera);
    // The pose points at the model inside the rig camera, so that camera must outlive the pose.
    EXPECT_EQ(pose.ucm, &camera.ucm);
    const fq::Transform_<double> expected = camera_to_world(body, camera.extrinsic());
    EXPECT_EQ(pose.R, expected.R);
    EXPECT_EQ(pose.t, expected.t);
    const CameraPose composed = camera.compose(body);
    EXPECT_EQ(composed.R, pose.R);
    EXPECT_EQ(composed.t, pose.t);
    EXPECT_EQ(composed.ucm, pose.ucm);

    // Undoing the body pose must give back the extrinsic. This adds an inverse and a second
    // product, so the check allows for rounding.
    const fq::Transform_<double> relative = world_to_camera(body, expected);
    EXPECT_LT((relative.R - camera.R).norm(), 1e-12);
    EXPECT_LT((relative.t - camera.t).norm(), 1e-12);
}

TEST(Frames, DistancesAndLines) {
    const Eigen::Vector3d a(1, 2, 3), b(4, 6, 3);
    // B has a zero matrix in place of a rotation, which shows that the distance depends on the
    // translations alone: (3, 4, 0) has length 5.
    const fq::Transform_<double> A(Eigen::Matrix3d::Identity(), a), B(Eigen::Matrix3d::Zero(), b);
    EXPECT_DOUBLE_EQ(distance3D(a, b), 5.0);
    EXPECT_DOUBLE_EQ(distance3D(A, b), 5.0);
    EXPECT_DOUBLE_EQ(distance3D(A, B), 5.0);
    EXPECT_DOUBLE_EQ(distance3D(CameraPose(A, nullptr), CameraPose(B, nullptr)), 5.0);

    const Eigen::Vector3d d(0, 0, 2), p(3, 4, 10);
    // The line runs through the origin along z, so only the (3, 4) part of p counts. The overload
    // with a base point (1, 1, 0) leaves (2, 3), hence √13.
    EXPECT_DOUBLE_EQ(distance_line_to_point(d.normalized(), p), 5.0);
    EXPECT_DOUBLE_EQ(distance_line_to_point(d, p), 10.0) << "scaled by |d|";
    EXPECT_DOUBLE_EQ(distance_line_to_point(d.normalized(), Eigen::Vector3d(1, 1, 0), p), std::sqrt(13.0));
    // The foot of the perpendicular from p is (0, 0, 10) = 5·d, so the coefficient counts
    // multiples of d and is not a length.
    EXPECT_DOUBLE_EQ(line_coeff(d, p), 5.0);
}

TEST(Frames, PointOnARayAtTheSameDistance) {
    std::mt19937 rng(52);
    const UCM camera = ucmxi();
    const CameraPose pose(fq::Transform_<double>(random_axis_rotation(rng, 2.0), Eigen::Vector3d(1, -1, 2)), &camera);
    const Eigen::Vector3d p = pose * Eigen::Vector3d(0.3, -0.2, 4);
    const Eigen::Vector2d pixel(200, 300);
    // The result lies on the ray through the pixel, as far from the camera centre as p is. It must
    // therefore project back onto that pixel, whatever pixel p itself projects to.
    const Eigen::Vector3d q = to_p3d_world_with_same_norm(pose, p, pixel);
    EXPECT_NEAR(distance3D(pose, q), distance3D(pose, p), 1e-12);
    Eigen::Vector2d back;
    ASSERT_TRUE(project(pose, q, back));
    EXPECT_LT((back - pixel).norm(), 1e-8);
}

TEST(Frames, TextForms) {
    const UCM camera = pinhole();
    const fq::Transform_<double> T(Eigen::Matrix3d(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX())),
                                   Eigen::Vector3d(1, 2, 3));
    std::ostringstream transform, model, posed, rig, bare;
    transform << T;
    model << camera;
    posed << CameraPose(T, &camera);
    rig << Camera(T, camera);
    const std::string expected = "Camera:\n" + transform.str() + "\n" + model.str();
    EXPECT_EQ(posed.str(), expected);
    EXPECT_EQ(rig.str(), expected);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(expected.rfind("Camera:\nR=\n", 0), 0u);
    // Without a camera model the header and the transform are still printed, and the model text is
    // left out.
    bare << CameraPose(T, nullptr);
    EXPECT_EQ(bare.str(), "Camera:\n" + transform.str() + "\n");
}

// The function returns a reference to one shared flag, so assigning through it changes what every
// later call sees. It is set back to false at the end because other tests in the same process
// share it.
TEST(Frames, AvoidRobotIsOneProcessWideFlag) {
    EXPECT_FALSE(avoid_robot());
    EXPECT_EQ(&avoid_robot(), &avoid_robot());
    avoid_robot() = true;
    EXPECT_TRUE(avoid_robot());
    avoid_robot() = false;
}

}  // namespace
