// 3-D boxes from the ToF depth of a wall rendered in closed form, checked against OpenCV's
// projection and an Eigen motion; the RKNN3588 detector that nothing feeds.
#include "sdk/streams/object_detector_impl.h"

#include <wq/projection.h>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace wq {
namespace {

// Unequal focal lengths and non-zero tangential terms mean a swapped axis or a dropped coefficient
// shifts the projected corners. The distortion values go to OpenCV unchanged, so they keep its
// order k1, k2, p1, p2, k3.
const PolynomialDistortionCameraModel kColor{640, 480, 500.0, 502.0, 321.0, 239.0, {0.05, -0.02, 0.001, 0.0005, 0.0}};
const PolynomialDistortionCameraModel kTof{320, 240, 250.0, 250.0, 160.5, 119.5, {-0.03, 0.01, 0.0, 0.0, 0.0}};
// The ToF camera sits 5 cm along x from the body, unrotated, while the colour camera coincides
// with the body.
const Transform kTofExtrinsic({0.05, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});

// Depth (z) of a wall at world z = `wallZ` seen by the ToF camera at `tofFrame`, whose rotation
// keeps z (a turn about z): every pixel holds wallZ − the camera's z.
DepthImage wallImage(double wallZ, const Transform& tofFrame) {
    const std::size_t n = static_cast<std::size_t>(kTof.w * kTof.h);
    auto bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[n * 4]);
    // The poses used here have zero height, so this is wallZ itself. Narrowing 0.2 to float gives
    // about 0.200000003, just inside the lower depth limit tested below.
    const float z = static_cast<float>(wallZ - tofFrame.translation[2]);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(bytes.get() + 4 * i, &z, 4);
    DepthImage image;
    image.width = static_cast<std::uint64_t>(kTof.w);
    image.height = static_cast<std::uint64_t>(kTof.h);
    // The aliasing constructor shares ownership with the array pointer, so the buffer is still
    // released with delete[] when the last image copy goes.
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    image.dataSize = static_cast<std::uint32_t>(n * 4);
    return image;
}

// A turn about z plus a shift in x and y, with the rotation written row by row. It leaves z alone,
// which wallImage relies on.
Pose bodyPose(double yaw, double x, double y) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    return Pose({x, y, 0.0}, {c, -s, 0, s, c, 0, 0, 0, 1}, 1.0, 0, 1.0);
}

// Spans x 250..370 and y 180..280, inside the 640x480 image. The keypoint with z = -1 plays a
// network keypoint, showing that lifting appends to the list and keeps what was there.
Object box() {
    Object object;
    object.classIndex = 0;
    object.x = 250;
    object.y = 180;
    object.width = 120;
    object.height = 100;
    object.keypoints.push_back({10, 20, -1});
    return object;
}

// Changes the object in place and returns whether it was lifted. Both camera frames derive from
// one body pose, so motion between the two captures is not exercised here.
bool lift(Object& object, const Pose& body, double wallZ, double boxDepth = 0.3) {
    const Transform colorFrame = static_cast<const Transform&>(body) * Transform();
    const Transform tofFrame = static_cast<const Transform&>(body) * kTofExtrinsic;
    return func2dBboxTo3dBbox(object, boxDepth, colorFrame, tofFrame, kColor, kTof, Transform(), kTofExtrinsic, body,
                              body, wallImage(wallZ, tofFrame));
}

TEST(BoxLifting, EightCornersOnTheWallAndBehindItProjectOntoTheBox) {
    Object object = box();
    ASSERT_TRUE(lift(object, bodyPose(0, 0, 0), 1.0));
    ASSERT_EQ(object.keypoints.size(), 9u);  // the network keypoint, then the corners
    EXPECT_EQ(object.keypoints[0].z, -1.0);
    const cv::Matx33d k(kColor.fx, 0, kColor.u0, 0, kColor.fy, kColor.v0, 0, 0, 1);
    const std::vector<double> distortion(kColor.distor.begin(), kColor.distor.end());
    std::vector<cv::Point3d> fronts;
    for (int i = 0; i < 4; ++i) {
        const auto& front = object.keypoints[1 + 2 * i];
        const auto& back = object.keypoints[2 + 2 * i];
        EXPECT_NEAR(front.z, 1.0, 1e-6) << i;
        EXPECT_NEAR(back.z, 1.3, 1e-6) << i;
        // The back corner lies straight behind the front one along z, not further along the
        // pixel's ray, where x would grow by 1.3.
        EXPECT_NEAR(back.x, front.x, 1e-12) << i;
        fronts.emplace_back(front.x, front.y, front.z);
    }
    std::vector<cv::Point2d> pixels;
    // Zero rotation and translation suffice because the body pose is the identity, so world and
    // colour camera coordinates agree.
    cv::projectPoints(fronts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, distortion, pixels);
    const Object o = box();
    // Same order as the corner pairs: x first, then y, giving (250,180), (250,280), (370,180),
    // (370,280). At 1 m the half-pixel tolerance is about 1 mm.
    const cv::Point2d expected[] = {{o.x, o.y}, {o.x, o.y + o.height}, {o.x + o.width, o.y}, {o.x + o.width, o.y + o.height}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(pixels[i].x, expected[i].x, 0.5) << i;
        EXPECT_NEAR(pixels[i].y, expected[i].y, 0.5) << i;
    }
}

TEST(BoxLifting, CornersFollowTheDeviceMotion) {
    Object still = box();
    Object moved = box();
    const Pose motion = bodyPose(0.3, 0.2, -0.1);
    ASSERT_TRUE(lift(still, bodyPose(0, 0, 0), 1.0));
    // The wall depth image is the same as for the still box, so any difference in the corners
    // comes from the pose alone.
    ASSERT_TRUE(lift(moved, motion, 1.0));
    Eigen::Isometry3d reference = Eigen::Isometry3d::Identity();
    reference.linear() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    reference.translation() = Eigen::Vector3d(0.2, -0.1, 0.0);
    ASSERT_EQ(moved.keypoints.size(), still.keypoints.size());
    // Starts at 1 because entry 0 is the network keypoint, which does not move with the device.
    for (std::size_t i = 1; i < still.keypoints.size(); ++i) {
        const auto& a = still.keypoints[i];
        const Eigen::Vector3d expected = reference * Eigen::Vector3d(a.x, a.y, a.z);
        EXPECT_NEAR(moved.keypoints[i].x, expected.x(), 1e-6) << i;
        EXPECT_NEAR(moved.keypoints[i].y, expected.y(), 1e-6) << i;
        EXPECT_NEAR(moved.keypoints[i].z, expected.z(), 1e-6) << i;
    }
}

TEST(BoxLifting, NoCornersOutsideTheDepthRangeOrForACornerOffTheImage) {
    struct Case {
        const char* name;
        double wallZ;
        double x;
        bool lifted;
    };
    // Both depth limits are inclusive. In the last case the right edge is 600 + 120 = 720, past
    // the 640-pixel width, although the wall depth is fine.
    const Case cases[] = {
        {"0.1 m", 0.1, 250, false}, {"0.2 m", 0.2, 250, true}, {"5 m", 5.0, 250, true},
        {"6 m", 6.0, 250, false},   {"corner past the right border", 1.0, 600, false},
    };
    for (const Case& c : cases) {
        Object object = box();
        object.x = c.x;
        EXPECT_EQ(lift(object, bodyPose(0, 0, 0), c.wallZ), c.lifted) << c.name;
        // A refused box keeps just its network keypoint: no partial set of corners is left behind.
        EXPECT_EQ(object.keypoints.size(), c.lifted ? 9u : 1u) << c.name;
    }
}

TEST(Rknn3588Detector, RefusesToStartAndNeverDelivers) {
    ObjectDetectorRKNN3588Impl detector(nullptr);
    EXPECT_TRUE(detector.setModel("model.rknn"));
    EXPECT_FALSE(detector.start());
    EXPECT_FALSE(detector.stop());
    EXPECT_FALSE(detector.unregisterCallback(0));
    // The callback fails the test if it ever runs. Its id can be removed exactly once.
    const int id = detector.registerCallback([](const std::vector<Det2dObject>&) { FAIL(); });
    EXPECT_TRUE(detector.unregisterCallback(id));
    EXPECT_FALSE(detector.unregisterCallback(id));
}

}  // namespace
}  // namespace wq
