// The pixel lookup's core on ToF clouds of a wall: positions of median depth, the strict radius,
// the 6-point minimum and rank n/2, checked against OpenCV's projection with a 5 cm extrinsic.
#include "sdk/streams/rgb_pixel_pose_with_tof_impl.h"

#include <wq/projection.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace wq {
namespace {

const PolynomialDistortionCameraModel kColor{640, 480, 500.0, 502.0, 321.0, 239.0, {0.05, -0.02, 0.001, 0.0005, 0.0}};
const PolynomialDistortionCameraModel kTof{320, 240, 250.0, 250.0, 160.5, 119.5, {-0.03, 0.01, 0.0, 0.0, 0.0}};

// Every pixel of `model` on a wall at z = `z` in its own frame, in `scale` units per metre.
std::vector<std::array<float, 3>> wallCloud(const PolynomialDistortionCameraModel& model, double z, double scale) {
    std::vector<std::array<float, 3>> cloud;
    for (int r = 0; r < model.h; ++r) {
        for (int c = 0; c < model.w; ++c) {
            std::array<double, 3> ray{};
            if (!raytrace(model, std::array<double, 2>{double(c), double(r)}, ray)) continue;
            cloud.push_back({float(ray[0] * z * scale), float(ray[1] * z * scale), float(z * scale)});
        }
    }
    return cloud;
}

const std::vector<std::array<double, 2>> kPixels{{321, 239}, {40, 30}, {600, 450}, {200, 400}, {500, 100}};

TEST(PixelLookup, WallAt1mGivesDepth1ForEveryPixelInMetresOrMillimetres) {
    const auto model = std::make_shared<Pdcm>(kColor);
    for (const double unit : {1.0, 1000.0}) {
        const auto results = detail::resolvePixelsFromCloud(wallCloud(kColor, 1.0, unit), float(1.0 / unit),
                                                            Transform(), Transform(), model, kPixels, 3.0);
        ASSERT_EQ(results.size(), kPixels.size()) << unit;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].first, kPixels[i]);
            EXPECT_NEAR(results[i].second[2], 1.0, 1e-6) << unit << " " << i;
        }
    }
}

TEST(PixelLookup, ShiftedDistortedToFCameraProjectsBackWithinTheRadius) {
    const auto model = std::make_shared<Pdcm>(kColor);
    // ToF 5 cm right of the colour camera; the body moved between the two captures.
    const Transform tofExtrinsic({0.05, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const Transform colorToWorld({0.3, -0.1, 0.2}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const double radius = 4.0;
    const auto results = detail::resolvePixelsFromCloud(wallCloud(kTof, 1.0, 1.0), 1.0f, tofExtrinsic, colorToWorld,
                                                        model, kPixels, radius);
    ASSERT_EQ(results.size(), kPixels.size());
    const cv::Matx33d k(kColor.fx, 0, kColor.u0, 0, kColor.fy, kColor.v0, 0, 0, 1);
    const std::vector<double> distortion(kColor.distor.begin(), kColor.distor.end());
    for (const auto& [pixel, world] : results) {
        const std::vector<cv::Point3d> local{{world[0] - 0.3, world[1] + 0.1, world[2] - 0.2}};
        std::vector<cv::Point2d> projected;
        cv::projectPoints(local, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, distortion, projected);
        EXPECT_LT(std::abs(projected[0].x - pixel[0]), radius) << pixel[0];
        EXPECT_LT(std::abs(projected[0].y - pixel[1]), radius) << pixel[1];
        EXPECT_NEAR(local[0].z, 1.0, 2e-3);
    }
}

TEST(PixelLookup, StrictRadiusSixPointMinimumAndRankHalfByDepth) {
    // Same model for both cameras, identity transforms: a point at colour ray · z lands on its pixel.
    const auto model = std::make_shared<Pdcm>(kColor);
    const std::array<double, 2> pixel{300, 200};
    std::array<double, 3> ray{};
    ASSERT_TRUE(raytrace(kColor, pixel, ray));
    auto pointsAt = [&](std::initializer_list<double> depths) {
        std::vector<std::array<float, 3>> cloud;
        for (const double z : depths) cloud.push_back({float(ray[0] * z), float(ray[1] * z), float(z)});
        cloud.push_back({0, 0, 0});  // a zero-depth pixel: at the origin, it never projects
        return cloud;
    };
    EXPECT_TRUE(detail::resolvePixelsFromCloud(pointsAt({1, 2, 3, 4, 5}), 1.0f, Transform(), Transform(), model,
                                               {pixel}, 1.0)
                    .empty());
    const auto six = detail::resolvePixelsFromCloud(pointsAt({6, 1, 5, 2, 4, 3}), 1.0f, Transform(), Transform(),
                                                    model, {pixel}, 1.0);
    ASSERT_EQ(six.size(), 1u);
    EXPECT_NEAR(six[0].second[2], 4.0, 1e-6);  // rank 3 of 1..6
    EXPECT_TRUE(detail::resolvePixelsFromCloud(pointsAt({6, 1, 5, 2, 4, 3}), 1.0f, Transform(), Transform(), model,
                                               {pixel}, 0.0)
                    .empty());
}

// A model of another class that forwards to a Pdcm: the lookup projects every point through it,
// without the quick test it makes for the polynomial model.
class ForwardingModel : public CameraModel {
public:
    explicit ForwardingModel(std::shared_ptr<Pdcm> model) : m_model(std::move(model)) {}
    int width() const override { return m_model->width(); }
    int height() const override { return m_model->height(); }
    bool project(const double* point, double* pixel) const override { return m_model->project(point, pixel); }
    bool raytrace(const double* pixel, double* ray) const override { return m_model->raytrace(pixel, ray); }

private:
    std::shared_ptr<Pdcm> m_model;
};

// The quick test before the polynomial projection changes no result: strong barrel and pincushion
// distortion, a turned and shifted ToF camera whose cloud reaches past the image and behind the
// camera, pixels on the borders and corners, radii small and large.
TEST(PixelLookup, PolynomialModelGivesWhatPointByPointProjectionGives) {
    const double yaw = 0.15, pitch = -0.1;
    const Transform turn({0.1, -0.05, 0.1}, {std::cos(yaw), 0, std::sin(yaw), std::sin(yaw) * std::sin(pitch),
                                             std::cos(pitch), -std::cos(yaw) * std::sin(pitch),
                                             -std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                             std::cos(yaw) * std::cos(pitch)});
    const Transform colorToWorld({1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A wide ToF camera: its cloud covers the colour image and reaches past it.
    const PolynomialDistortionCameraModel wide{800, 600, 320.0, 320.0, 400.0, 300.0, {0, 0, 0, 0, 0}};
    auto cloud = wallCloud(wide, 1.2, 1.0);
    for (std::size_t i = 0; i < cloud.size(); i += 97) cloud[i][2] = -cloud[i][2];  // behind the camera
    std::vector<std::array<double, 2>> pixels;
    for (double x : {0.0, 0.4, 3.0, 160.0, 318.0, 500.5, 636.0, 639.9})
        for (double y : {0.0, 2.5, 120.0, 243.0, 400.25, 477.0, 479.9}) pixels.push_back({x, y});
    std::size_t resolved = 0;
    for (const auto& distortion : {std::array<double, 5>{-0.28, 0.09, 0.004, -0.003, -0.012},
                                   std::array<double, 5>{0.15, 0.05, -0.004, 0.006, 0.01}}) {
        const auto pdcm = std::make_shared<Pdcm>(PolynomialDistortionCameraModel{640, 480, 420.0, 425.0, 318.0, 243.0, distortion});
        const auto forwarding = std::make_shared<ForwardingModel>(pdcm);
        for (const double radius : {1.5, 4.0, 12.0}) {
            SCOPED_TRACE(std::to_string(distortion[0]) + ", radius " + std::to_string(radius));
            const auto quick = detail::resolvePixelsFromCloud(cloud, 1.0f, turn, colorToWorld, pdcm, pixels, radius);
            const auto plain =
                detail::resolvePixelsFromCloud(cloud, 1.0f, turn, colorToWorld, forwarding, pixels, radius);
            ASSERT_EQ(quick.size(), plain.size());
            for (std::size_t i = 0; i < quick.size(); ++i) {
                EXPECT_EQ(quick[i].first, plain[i].first) << i;
                EXPECT_EQ(quick[i].second, plain[i].second) << i;
            }
            resolved += quick.size();
        }
    }
    EXPECT_GT(resolved, pixels.size() * 2) << "the scenes resolve many of the pixels";
}

}  // namespace
}  // namespace wq
