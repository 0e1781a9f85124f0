// The pixel lookup on a device from getDevices: float ToF frames of a wall and colour frames over
// the emulated bus, frame choice by time, the colour model and extrinsics of the calibrations,
// SLAM poses at both capture times (OpenCV's projection as the reference), the 6-point minimum on
// hand-built depth images, and the lines of a lookup that cannot work.
#include <wq/rgb_pixel_pose_with_tof.h>

#include "tests/sdk_lifting/lifting_device_fixture.h"
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/tof_frames.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace wq::test {
namespace {

using namespace lifting;
using Results = std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>>;

class PixelLookupDevice : public LiftingDeviceFixture {
protected:
    std::unique_ptr<RgbPixelPoseWithTof> lookup;
    Collector<DepthImage> depthFrames;

    void bringUpLookup(const Eigen::Vector3d& tofOffset, const PolynomialDistortionCameraModel& colourModel,
                       bool withSlam = true) {
        ASSERT_NO_FATAL_FAILURE(bringUpDevice(feature::kRgb, tofOffset, colourModel));
        ASSERT_GE(tof->registerCallback(depthFrames.slot()), 0);
        lookup = std::make_unique<RgbPixelPoseWithTof>(device);
        ASSERT_TRUE(tof->start());
        ASSERT_TRUE(colour->start());
        if (withSlam) {
            ASSERT_TRUE(device->slam()->start());
        }
        ASSERT_NO_FATAL_FAILURE(alignClock());
    }

    void TearDown() override {
        lookup.reset();
        LiftingDeviceFixture::TearDown();
    }
};

// Identity extrinsics and the ToF model for the colour camera too: a wall at 1 m gives z = 1
// across the image. The lookup at the first frame's time takes that frame, -1 the newest (a
// wall at 2 m).
TEST_F(PixelLookupDevice, WallGivesItsDepthForPixelsAcrossTheImageAndFramesAreChosenByTime) {
    ASSERT_NO_FATAL_FAILURE(bringUpLookup({0, 0, 0}, kTofModel));
    std::array<double, 3> position{};
    EXPECT_FALSE(lookup->getRgbPixel3dPoseAt(position, -1, {100, 80}, 3.0));
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "Could not find RGB and ToF image corresponding to the timestamp -1"));

    ASSERT_NO_FATAL_FAILURE(deliverTofWall(1.0f));
    ASSERT_NO_FATAL_FAILURE(deliverColour(kTofWidth, kTofHeight));
    ASSERT_NO_FATAL_FAILURE(deliverTofWall(2.0f));
    ASSERT_NO_FATAL_FAILURE(deliverColour(kTofWidth, kTofHeight));
    ASSERT_EQ(depthFrames.size(), 2u);
    const double first = depthFrames.values()[0].hostTimestamp;
    ASSERT_TRUE(std::isfinite(first));

    const std::vector<std::array<double, 2>> pixels{{112, 86}, {10, 10}, {210, 160}, {30, 150}, {200, 20}};
    for (const auto& [time, z] : {std::pair{first, 1.0}, std::pair{-1.0, 2.0}}) {
        SCOPED_TRACE(time);
        Results results;
        ASSERT_TRUE(lookup->getRgbPixelbuff3dPoseAt(results, time, pixels, 3.0));
        ASSERT_EQ(results.size(), pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(results[i].first, pixels[i]);
            EXPECT_NEAR(results[i].second[2], z, 1e-6) << i;
        }
    }
    ASSERT_TRUE(lookup->getRgbPixel3dPoseAt(position, -1, {112, 86}, 3.0));
    EXPECT_NEAR(position[2], 2.0, 1e-6);
    EXPECT_FALSE(lookup->getRgbPixel3dPoseAt(position, -1, {112, 86}, 0.0)) << "the radius is strict";
}

// The ToF camera 5 cm beside the colour camera, distorted models, and the device moved between
// the ToF and the colour capture: each returned point, moved into the colour camera, projects
// (OpenCV) within the radius of its pixel, on the wall within 2 mm.
TEST_F(PixelLookupDevice, PointsProjectBackWithinTheRadiusThroughTheExtrinsicsAndBothPoses) {
    ASSERT_NO_FATAL_FAILURE(bringUpLookup({kFiveCm, 0, 0}, kColourModel));
    ASSERT_NO_FATAL_FAILURE(deliverTofWall(1.0f));
    ASSERT_EQ(depthFrames.size(), 1u);
    // The frames keep the pose of their arrival: the colour frame, a millisecond after the ToF
    // frame, is the first taken at the moved pose.
    moved = planarMotion(0.2, 0.05, -0.03);
    movedFrom->store(depthFrames.values()[0].hostTimestamp + 1e-4);
    ASSERT_NO_FATAL_FAILURE(deliverColour());

    const double radius = 4.0;
    const std::vector<std::array<double, 2>> pixels{{321, 239}, {250, 200}, {400, 300}, {300, 150}, {350, 260}};
    Results results;
    ASSERT_TRUE(lookup->getRgbPixelbuff3dPoseAt(results, -1, pixels, radius));
    ASSERT_EQ(results.size(), pixels.size());
    const cv::Matx33d k(kColourModel.fx, 0, kColourModel.u0, 0, kColourModel.fy, kColourModel.v0, 0, 0, 1);
    const std::vector<double> distortion(kColourModel.distor.begin(), kColourModel.distor.end());
    for (const auto& [pixel, world] : results) {
        const Eigen::Vector3d local = moved.inverse() * Eigen::Vector3d(world[0], world[1], world[2]);
        std::vector<cv::Point2d> projected;
        cv::projectPoints(std::vector<cv::Point3d>{{local.x(), local.y(), local.z()}}, cv::Vec3d(0, 0, 0),
                          cv::Vec3d(0, 0, 0), k, distortion, projected);
        EXPECT_LT(std::abs(projected[0].x - pixel[0]), radius) << pixel[0];
        EXPECT_LT(std::abs(projected[0].y - pixel[1]), radius) << pixel[1];
        EXPECT_NEAR(local.z(), 1.0, 2e-3);
    }
}

// Hand-built depth images with identity extrinsics and one model: zero-depth pixels lie at the
// origin and never project, so the pixel sees exactly the points set around it: five give
// nothing (with its line), six give the one of rank 3 by depth.
TEST_F(PixelLookupDevice, FivePointsGiveNothingSixGiveRankThree) {
    ASSERT_NO_FATAL_FAILURE(bringUpLookup({0, 0, 0}, kTofModel, false));
    const int around[6][2] = {{99, 79}, {100, 79}, {101, 79}, {99, 80}, {100, 80}, {101, 80}};
    const float depths[6] = {6, 1, 5, 2, 4, 3};
    for (const int count : {5, 6}) {
        SCOPED_TRACE(count);
        std::vector<float> values(std::size_t(kTofWidth) * kTofHeight, 0.0f);
        for (int i = 0; i < count; ++i) values[std::size_t(around[i][1]) * kTofWidth + around[i][0]] = depths[i];
        ASSERT_NO_FATAL_FAILURE(deliverTof(values));
        ASSERT_NO_FATAL_FAILURE(deliverColour(kTofWidth, kTofHeight));
        logs->clear();
        std::array<double, 3> position{};
        EXPECT_EQ(lookup->getRgbPixel3dPoseAt(position, -1, {100, 79.5}, 2.0), count == 6);
        if (count == 6) {
            EXPECT_NEAR(position[2], 4.0, 1e-6);
        } else {
            EXPECT_TRUE(logs->contains(
                spdlog::level::trace,
                "No ToF points in the RGB pixels area, cannot provide 3D position of RGB pixel point."));
        }
    }
}

// The second ToF family: raw frames of a wall at 1000 mm through the stand-in processor give
// 16-bit millimetre images, which the lookup turns into metres; identity extrinsics and one
// model for both cameras give z = 1 across the image.
TEST_F(PixelLookupDevice, SecondFamilyMillimetresGiveMetres) {
    ScopedTofDataPath processor{FqSlam::platform::standInTofDataPath()};
    const PolynomialDistortionCameraModel vga{640, 480, 500.0, 501.0, 320.5, 240.25, {-0.03125, 0.0078125, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(bringUpDevice(feature::kRgb, {0, 0, 0}, vga, vga, true));
    tof::CalibrationSpec spec;
    spec.uids = {{0x121, false, {}, {}, {}}, {0x331, false, {}, {}, {}}};
    const Bytes blob = tof::calibrationBlob(spec);
    hid.setReply(id, {0xFE, 0x58, 0x01},
                 {0x01, 0xFE, 0x58, 0x01, uint8_t(blob.size() & 0xFF), uint8_t(blob.size() >> 8)});
    std::vector<Bytes> packets;
    for (std::size_t k = 0; k < blob.size(); k += 60) {
        Bytes packet{0x01, 0xFE, 0x58};
        packet.insert(packet.end(), blob.begin() + std::ptrdiff_t(k), blob.begin() + std::ptrdiff_t(std::min(k + 60, blob.size())));
        packet.resize(63, 0);
        packets.push_back(packet);
    }
    hid.setReplies(id, {0xFE, 0x58, 0x02}, packets);
    ASSERT_EQ(tof->getManufacturer(), TofCamera::Sony);
    ASSERT_GE(tof->registerCallback(depthFrames.slot()), 0);
    lookup = std::make_unique<RgbPixelPoseWithTof>(device);
    // The raw calibration's HID exchange waits on the clock.
    releaseChannelPauses();
    ASSERT_TRUE(tof->start());
    holdChannelPauses();
    ASSERT_TRUE(colour->start());
    ASSERT_NO_FATAL_FAILURE(alignClock());

    const std::vector<uint16_t> depth(640 * 480, 1000);
    const std::vector<uint16_t> amplitude(640 * 480, 20000);
    ASSERT_NO_FATAL_FAILURE(deliver(tof::rawTofPayload({1, 1, 5000, tof::phasePlanes(depth, amplitude, 480)})));
    ASSERT_TRUE(eventually([&] {
        for (const DepthImage& image : depthFrames.values()) {
            if (image.type == DepthImage::Type::Depth_16) return true;
        }
        return false;
    }));
    ASSERT_NO_FATAL_FAILURE(deliverColour());
    const std::vector<std::array<double, 2>> pixels{{320, 240}, {20, 20}, {620, 460}, {100, 400}, {500, 60}};
    Results results;
    ASSERT_TRUE(lookup->getRgbPixelbuff3dPoseAt(results, -1, pixels, 3.0));
    ASSERT_EQ(results.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(results[i].second[2], 1.0, 1e-3) << i;
}

// A device without a colour camera: nothing is subscribed and every lookup fails with its line.
TEST_F(PixelLookupDevice, WithoutAColourCameraEveryLookupFails) {
    ASSERT_NO_FATAL_FAILURE(bringUpDevice(0));
    RgbPixelPoseWithTof noColour(device);
    std::array<double, 3> position{};
    EXPECT_FALSE(noColour.getRgbPixel3dPoseAt(position, -1, {100, 80}, 3.0));
    EXPECT_EQ(logs->count(spdlog::level::warn, "RGB calibration not found, cannot get the pointing position."), 1);
}

}  // namespace
}  // namespace wq::test
