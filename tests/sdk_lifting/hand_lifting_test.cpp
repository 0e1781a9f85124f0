// The fast and slow hand keypoint searches on depth images of planes rendered in closed form: a
// colour camera and a ToF camera 5 cm beside it, both with distortion; each keypoint's reference
// is the Eigen intersection of its colour ray with the plane.
#include <wq/hand_lifting.h>
#include <wq/hand_lifting_eigen.h>
#include <wq/projection.h>

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace wq {
namespace {

using test::LogCapture;

PolynomialDistortionCameraModel colorModel() {
    return {640, 480, 500.0, 502.0, 321.0, 239.0, {0.05, -0.02, 0.001, 0.0005, 0.0}};
}

PolynomialDistortionCameraModel tofModel() {
    return {320, 240, 250.0, 250.0, 160.5, 119.5, {-0.03, 0.01, 0.0, 0.0, 0.0}};
}

Transform translation(double x, double y, double z) { return Transform({x, y, z}, {1, 0, 0, 0, 1, 0, 0, 0, 1}); }

Pose poseOf(const Transform& t) {
    Pose pose;
    static_cast<Transform&>(pose) = t;
    pose.hostTimestamp = 1.0;
    return pose;
}

enum class Stored { Z, Distance };

// A plane n·X = c (world frame) seen by the ToF camera at `tofFrame` (ToF to world); each pixel
// holds the z or the distance of its intersection in ToF coordinates (NaN where the ray misses).
std::vector<double> renderPlane(const PolynomialDistortionCameraModel& model, const Transform& tofFrame,
                                const Eigen::Hyperplane<double, 3>& plane, Stored stored) {
    std::vector<double> depths(static_cast<std::size_t>(model.w * model.h), std::nan(""));
    const Eigen::Vector3d centre(tofFrame.translation[0], tofFrame.translation[1], tofFrame.translation[2]);
    for (int r = 0; r < model.h; ++r) {
        for (int c = 0; c < model.w; ++c) {
            std::array<double, 3> ray{};
            if (!raytrace(model, std::array<double, 2>{double(c), double(r)}, ray)) continue;
            const std::array<double, 3> dirWorld = tofFrame * ray;
            const Eigen::Vector3d direction = Eigen::Vector3d(dirWorld[0], dirWorld[1], dirWorld[2]) - centre;
            const double s = Eigen::ParametrizedLine<double, 3>(centre, direction).intersectionParameter(plane);
            const Eigen::Vector3d local = s * Eigen::Vector3d(ray[0], ray[1], ray[2]);
            depths[static_cast<std::size_t>(r * model.w + c)] = stored == Stored::Z ? local.z() : local.norm();
        }
    }
    return depths;
}

DepthImage floatImage(int w, int h, const std::vector<double>& depths) {
    auto bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[depths.size() * 4]);
    for (std::size_t i = 0; i < depths.size(); ++i) {
        const float f = static_cast<float>(depths[i]);
        std::memcpy(bytes.get() + 4 * i, &f, 4);
    }
    DepthImage image;
    image.type = DepthImage::Type::Depth_32;
    image.width = static_cast<std::uint64_t>(w);
    image.height = static_cast<std::uint64_t>(h);
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    image.dataSize = static_cast<std::uint32_t>(depths.size() * 4);
    return image;
}

DepthImage millimetreImage(int w, int h, const std::vector<double>& depths) {
    auto bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[depths.size() * 2]);
    for (std::size_t i = 0; i < depths.size(); ++i) {
        const std::uint16_t mm = std::isnan(depths[i]) ? 0 : static_cast<std::uint16_t>(std::lround(depths[i] * 1000));
        std::memcpy(bytes.get() + 2 * i, &mm, 2);
    }
    DepthImage image;
    image.type = DepthImage::Type::Depth_16;
    image.width = static_cast<std::uint64_t>(w);
    image.height = static_cast<std::uint64_t>(h);
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    image.dataSize = static_cast<std::uint32_t>(depths.size() * 2);
    return image;
}

DepthColorImage rgbdImage(int w, int h, const std::vector<double>& depths) {
    auto bytes = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[depths.size() * 7]());
    for (std::size_t i = 0; i < depths.size(); ++i) {
        const float f = static_cast<float>(depths[i]);
        std::memcpy(bytes.get() + 7 * i + 3, &f, 4);
    }
    DepthColorImage image;
    image.width = static_cast<std::uint64_t>(w);
    image.height = static_cast<std::uint64_t>(h);
    image.data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    return image;
}

// The colour ray of `pixel` (camera at `cameraFrame`) meeting the plane, in the world.
Eigen::Vector3d reference(const Transform& cameraFrame, const std::array<double, 2>& pixel,
                          const Eigen::Hyperplane<double, 3>& plane) {
    std::array<double, 3> ray{};
    EXPECT_TRUE(raytrace(colorModel(), pixel, ray));
    const Eigen::Vector3d centre(cameraFrame.translation[0], cameraFrame.translation[1], cameraFrame.translation[2]);
    const std::array<double, 3> through = cameraFrame * ray;
    const Eigen::ParametrizedLine<double, 3> line(centre, Eigen::Vector3d(through[0], through[1], through[2]) - centre);
    return line.pointAt(line.intersectionParameter(plane));
}

const std::vector<std::array<double, 2>> kKeypoints{{321, 239}, {200, 150}, {450, 330}, {260, 380}, {400, 120}};

// Colour camera at the body, ToF camera 5 cm to its right; the body a little off the origin.
struct Rig {
    Transform colorExtrinsic = Transform();
    Transform tofExtrinsic = translation(0.05, 0.0, 0.0);
    Pose body = poseOf(translation(0.1, -0.02, 0.0));
    Transform colorFrame() const { return static_cast<const Transform&>(body) * colorExtrinsic; }
    Transform tofFrame() const { return static_cast<const Transform&>(body) * tofExtrinsic; }
};

TEST(SlowSearch, FrontoParallelWallStoredAsZMatchesRayPlaneIntersections) {
    const Rig rig;
    const Eigen::Hyperplane<double, 3> wall(Eigen::Vector3d::UnitZ(), -1.5);
    const auto tof = tofModel();
    const DepthImage image = floatImage(tof.w, tof.h, renderPlane(tof, rig.tofFrame(), wall, Stored::Z));
    const auto results = slow2dTo3dHand(kKeypoints, colorModel(), rig.colorExtrinsic, tof, rig.tofExtrinsic,
                                        rig.body, rig.body, image);
    ASSERT_EQ(results.size(), kKeypoints.size());
    for (std::size_t i = 0; i < kKeypoints.size(); ++i) {
        const Eigen::Vector3d expected = reference(rig.colorFrame(), kKeypoints[i], wall);
        EXPECT_NEAR(results[i][0], expected.x(), 1e-6) << i;
        EXPECT_NEAR(results[i][1], expected.y(), 1e-6) << i;
        EXPECT_NEAR(results[i][2], expected.z(), 1e-6) << i;
        EXPECT_NEAR(results[i][3], 1.5, 1e-6) << i;
    }
}

TEST(FastSearch, PlanesStoredAsDistancesLandWithin3mmForEveryImageForm) {
    const Rig rig;
    const Eigen::Hyperplane<double, 3> wall(Eigen::Vector3d::UnitZ(), -1.5);
    const Eigen::Hyperplane<double, 3> tilted(Eigen::Vector3d(0.2, -0.1, 1.0).normalized(), Eigen::Vector3d(0, 0, 1.2));
    const auto tof = tofModel();
    for (const auto* plane : {&wall, &tilted}) {
        const auto depths = renderPlane(tof, rig.tofFrame(), *plane, Stored::Distance);
        const DepthImage floats = floatImage(tof.w, tof.h, depths);
        const DepthImage millimetres = millimetreImage(tof.w, tof.h, depths);
        const DepthColorImage rgbd = rgbdImage(tof.w, tof.h, depths);
        const auto fromFloat = fast2dTo3dHand(colorModel(), tof, kKeypoints, rig.colorFrame(), floats, rig.tofFrame(), true);
        const auto fromMm = fast2dTo3dHand(colorModel(), tof, kKeypoints, rig.colorFrame(), millimetres, rig.tofFrame(), true);
        const auto fromRgbd = fast2dTo3dHand(colorModel(), tof, kKeypoints, rig.colorFrame(), rgbd, rig.tofFrame(), false);
        ASSERT_EQ(fromFloat.size(), kKeypoints.size());
        ASSERT_EQ(fromMm.size(), kKeypoints.size());
        ASSERT_EQ(fromRgbd.size(), kKeypoints.size());
        for (std::size_t i = 0; i < kKeypoints.size(); ++i) {
            const Eigen::Vector3d expected = reference(rig.colorFrame(), kKeypoints[i], *plane);
            const Eigen::Vector3d a(fromFloat[i][0], fromFloat[i][1], fromFloat[i][2]);
            const Eigen::Vector3d b(fromMm[i][0], fromMm[i][1], fromMm[i][2]);
            const Eigen::Vector3d c(fromRgbd[i][0], fromRgbd[i][1], fromRgbd[i][2]);
            EXPECT_LT((a - expected).norm(), 3e-3) << i;
            EXPECT_LT((c - expected).norm(), 3e-3) << i;
            EXPECT_LT(fromRgbd[i][3], 3e-3) << i;  // residual
            // The 16-bit form reads millimetres, not floats over twice its length: its depth is the
            // float form's within 1 mm; the rounding to millimetres may move the best candidate by
            // one 2 mm step of the march (at most 0.002 of a ray of length below 1.2).
            EXPECT_LT((b - expected).norm(), 3e-3) << i;
            EXPECT_LT((b - a).norm(), 0.0024 + 1e-9) << i;
            EXPECT_NEAR(fromMm[i][3], fromFloat[i][3], 1e-3) << i;
        }
    }
}

TEST(FastSearch, PrincipalPointOnAFlatImageAt1mWithCoincidentCameras) {
    const auto model = tofModel();
    const DepthImage image = floatImage(model.w, model.h, std::vector<double>(model.w * model.h, 1.0));
    const std::vector<std::array<double, 2>> points{{model.u0, model.v0}};
    const auto withResidual = fast2dTo3dHand(model, model, points, Transform(), image, Transform(), false);
    ASSERT_EQ(withResidual.size(), 1u);
    EXPECT_NEAR(withResidual[0][0], 0.0, 1e-9);
    EXPECT_NEAR(withResidual[0][1], 0.0, 1e-9);
    EXPECT_NEAR(withResidual[0][2], 1.0, 1e-9);
    EXPECT_NEAR(withResidual[0][3], 0.0, 1e-9);
    const auto withDepth = fast2dTo3dHand(model, model, points, Transform(), image, Transform(), true);
    EXPECT_NEAR(withDepth[0][3], 1.0, 1e-9);
}

TEST(FastSearch, StartValuesWithoutARayAnUnreadableImageOrAPixelPastTheBorder) {
    const auto model = tofModel();
    const std::vector<double> flat(model.w * model.h, 1.0);
    const Transform camera = translation(0.3, 0.2, 0.1);
    DepthImage ir = floatImage(model.w, model.h, flat);
    ir.type = DepthImage::Type::IR;
    DepthImage shortImage = floatImage(model.w, model.h, flat);
    shortImage.dataSize -= 4;
    const DepthImage good = floatImage(model.w, model.h, flat);
    struct Case {
        const char* name;
        const DepthImage* image;
        std::array<double, 2> point;
        std::array<double, 4> expected;
    };
    const Case cases[] = {
        {"outside the camera image", &good, {-5.0, 10.0}, {0.0, 0.0, 0.0, 0.8}},
        {"IR image", &ir, {100.0, 100.0}, {0.3, 0.2, 0.1, 0.8}},
        {"short image", &shortImage, {100.0, 100.0}, {0.3, 0.2, 0.1, 0.8}},
        // Every candidate projects within half a pixel of the right border: its rounded column
        // is the width, outside the image.
        {"rounded past the border", &good, {model.w - 0.3, 100.0}, {0.3, 0.2, 0.1, 0.8}},
    };
    for (const Case& c : cases) {
        LogCapture logs(log::getLogger());
        const auto result = fast2dTo3dHand(model, model, {c.point}, camera, *c.image, camera, false);
        ASSERT_EQ(result.size(), 1u) << c.name;
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(result[0][k], c.expected[k]) << c.name << " " << k;
        EXPECT_EQ(logs.countPrefix("fast2dTo3dHand: depth image"), c.image == &shortImage ? 1 : 0) << c.name;
    }
}

// A 40 × 40 pinhole shared by both cameras at the same place: depth pixel (c, r) projects onto
// colour pixel (c, r) at any depth, and NaN pixels project nowhere.
struct Pinhole40 {
    PolynomialDistortionCameraModel model{40, 40, 40.0, 40.0, 20.0, 20.0, {}};
    std::vector<double> depths = std::vector<double>(1600, std::nan(""));
    void set(int c, int r, double d) { depths[static_cast<std::size_t>(r * 40 + c)] = d; }
    std::vector<std::array<double, 4>> lift(const std::vector<std::array<double, 2>>& points) const {
        return slow2dTo3dHand(points, model, Transform(), model, Transform(), Pose(), Pose(), floatImage(40, 40, depths));
    }
};

TEST(SlowSearch, NearestProjectionInTheWindowFirstInRowOrderOnTies) {
    Pinhole40 scene;
    scene.set(10, 10, 1.0);
    scene.set(12, 10, 2.0);
    scene.set(30, 5, 3.0);  // its row comes first, but it is farther from every point below
    scene.set(25, 20, 1.5);
    scene.set(25, 22, 2.5);
    const std::vector<std::array<double, 2>> points{
        {11.6, 10},  // nearer (12, 10)
        {11.0, 10},  // halfway between (10, 10) and (12, 10): the first in row order
        {25.0, 21},  // halfway between (25, 20) and (25, 22): the upper row
        {4.0, 36.0},  // 26 rows below (10, 10), 21 columns left of (25, 20): in no window
        {4.0, 31.5},  // 21.5 rows below (10, 10), 21 columns left of (25, 22): in no window
    };
    const auto results = scene.lift(points);
    ASSERT_EQ(results.size(), points.size());
    EXPECT_DOUBLE_EQ(results[0][3], 2.0);
    EXPECT_DOUBLE_EQ(results[1][3], 1.0);
    EXPECT_DOUBLE_EQ(results[2][3], 1.5);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(results[3][k])) << k;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(results[4][k])) << k;
    // The result is the colour ray of the point scaled by the depth found.
    std::array<double, 3> ray{};
    ASSERT_TRUE(raytrace(scene.model, points[0], ray));
    EXPECT_NEAR(results[0][0], 2.0 * ray[0], 1e-12);
    EXPECT_NEAR(results[0][2], 2.0, 1e-12);
}

TEST(SlowSearch, WindowIsTwentyPixelsInEachAxis) {
    Pinhole40 scene;
    scene.set(10, 10, 1.0);
    const auto results = scene.lift({{30.0, 30.0}, {30.5, 10.0}, {10.0, 39.9}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_DOUBLE_EQ(results[0][3], 1.0);  // 20 px in both axes: inside
    EXPECT_TRUE(std::isnan(results[1][3]));
    EXPECT_TRUE(std::isnan(results[2][3]));
}

TEST(SlowSearch, UnsupportedOrShortImagesGiveOneZeroEntry) {
    Pinhole40 scene;
    scene.set(10, 10, 1.0);
    DepthImage ir = floatImage(40, 40, scene.depths);
    ir.type = DepthImage::Type::IR;
    DepthImage shortImage = millimetreImage(40, 40, scene.depths);
    shortImage.dataSize = 40 * 40 * 2 - 1;
    DepthImage cloud = floatImage(40, 40, scene.depths);
    cloud.type = DepthImage::Type::Cloud;
    for (const DepthImage* image : {&ir, &shortImage, &cloud}) {
        const auto results = slow2dTo3dHand({{10, 10}, {20, 20}}, scene.model, Transform(), scene.model, Transform(),
                                            Pose(), Pose(), *image);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], (std::array<double, 4>{0, 0, 0, 0}));
    }
}

TEST(SlowSearch, PointOutsideTheColourImageHoldsNaN) {
    Pinhole40 scene;
    scene.set(39, 39, 1.0);
    const auto results = scene.lift({{40.5, 39.0}});
    ASSERT_EQ(results.size(), 1u);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(results[0][k])) << k;
}

// The attitude of a transform as Eigen sees it: toEigen of its rows turns a ray as
// ray_local_to_common_frame does, and toXv gives the result back.
TEST(Attitude, EigenFormsTurnRaysAsTheAttitudeDoes) {
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, -1.0, 0.4).normalized()).toRotationMatrix();
    Transform transform;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) transform.rotation[3 * r + c] = turn(r, c);
    transform.translation = {1, 2, 3};
    const Attitude attitude(transform);
    EXPECT_TRUE(toEigen(attitude.rotation).isApprox(turn, 0.0));
    const std::array<double, 3> ray{0.3, -0.2, 1.0};
    const std::array<double, 3> expected = toXv(toEigen(attitude.rotation) * toEigen(ray));
    const std::array<double, 3> turned = ray_local_to_common_frame(attitude, ray);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], expected[k], 1e-15) << k;
    EXPECT_EQ(toEigen(attitude.translation), Eigen::Vector3d(1, 2, 3));
}

}  // namespace
}  // namespace wq
