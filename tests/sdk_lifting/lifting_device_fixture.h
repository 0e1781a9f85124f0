// A device from getDevices with a colour camera, a ToF camera (vendor 0) and a CNN, its device
// clock aligned by IMU samples, SLAM poses from the scripted back-end, and builders of the frames
// it sends: a flat wall seen in float ToF frames, 640x480 colour frames, box-list CNN results.
#pragma once

#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/tof_camera_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/support/cnn_tensors.h"
#include "tests/support/scripted_slam_backend.h"
#include "tests/support/test_folder.h"
#include "tests/vsc/collector.h"

#include <wq/calibration.h>
#include <wq/color_camera.h>
#include <wq/imu_sensor.h>
#include <wq/tof_camera.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

namespace lifting {
constexpr uint32_t kTof = 1u << 4;
constexpr uint32_t kCnn = 1u << 5;
constexpr int kTofWidth = 224;  // the default family's frames
constexpr int kTofHeight = 172;
constexpr int kColourWidth = 640;
constexpr int kColourHeight = 480;
constexpr double kFiveCm = double(0.05f);  // the flash keeps single precision

inline const PolynomialDistortionCameraModel kColourModel{
    kColourWidth, kColourHeight, 500.0, 502.0, 321.0, 239.0, {0.05, -0.02, 0.001, 0.0005, 0.0}};
inline const PolynomialDistortionCameraModel kTofModel{
    kTofWidth, kTofHeight, 200.0, 201.0, 112.5, 86.25, {-0.03125, 0.0078125, 0.0, 0.0, 0.0}};  // float-exact

// The second ToF family's type 3, whose processor reads the formats of these two uids.
inline const std::string kSonyDescription = R"({"version": 1, "all": [{"version": 1, "fe_channel": "VSC",
    "audio_channel": "UAC", "sony_tof": {"0x03": {"software_id": "0x800503", "bundle_file": "bundle",
    "uid_list": ["0x0121", "0x0331"], "valid_modes": [4, 5, 1]}}}]})";

inline Pose poseOf(const Eigen::Isometry3d& T) {
    Pose pose;
    for (int r = 0; r < 3; ++r) {
        pose.translation[r] = T.translation()[r];
        for (int c = 0; c < 3; ++c) pose.rotation[3 * r + c] = T.linear()(r, c);
    }
    pose.confidence = 1.0;
    return pose;
}

// A turn about the optical axis (world z) and a shift in x and y: a wall at world z = 1 keeps
// its depth in every camera so moved.
inline Eigen::Isometry3d planarMotion(double yaw, double x, double y) {
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    T.translation() = Eigen::Vector3d(x, y, 0.0);
    return T;
}
}  // namespace lifting

class LiftingDeviceFixture : public CameraStreamFixture {
protected:
    ScopedScriptedSlam scripted;
    TestFolder folder;
    std::shared_ptr<Device> device;
    std::shared_ptr<ColorCameraImpl> colour;
    std::shared_ptr<TofCameraImpl> tof;
    uint64_t deviceTimeUs = 300000;
    // Poses: identity before this host time, `moved` from it on.
    std::shared_ptr<std::atomic<double>> movedFrom =
        std::make_shared<std::atomic<double>>(std::numeric_limits<double>::infinity());
    Eigen::Isometry3d moved = Eigen::Isometry3d::Identity();

    void TearDown() override {
        releaseChannelPauses();
        CameraStreamFixture::TearDown();
    }

    // The device of `features` (colour or not) with both calibrations installed: the ToF camera
    // `tofOffset` beside the colour camera, identity colour extrinsic; `colourModel` the colour
    // camera's one model.
    // `tofModel` the ToF camera's model; `sony` a ToF camera of the second family (type 3 of
    // kSonyDescription) instead of the default one.
    void bringUpDevice(uint32_t features, const Eigen::Vector3d& tofOffset = {lifting::kFiveCm, 0.0, 0.0},
                       const PolynomialDistortionCameraModel& colourModel = lifting::kColourModel,
                       const PolynomialDistortionCameraModel& tofModel = lifting::kTofModel, bool sony = false) {
        device = bringUp("SN-LIFT", features | lifting::kTof | feature::kMixed, {},
                         sony ? lifting::kSonyDescription : kVscDescription);
        ASSERT_TRUE(device);
        hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, uint8_t(sony ? 0x10 : 0x20), 3});
        tof = std::dynamic_pointer_cast<TofCameraImpl>(device->tofCamera());
        ASSERT_TRUE(tof);
        CalibrationEx tofCalibration;
        tofCalibration.pose.translation = {tofOffset.x(), tofOffset.y(), tofOffset.z()};
        tofCalibration.pdcm = {tofModel};
        // Through the flash, as the clouds take their model from what was read there; the flash
        // exchange waits on the clock, so its pauses run freely meanwhile.
        releaseChannelPauses();
        ASSERT_TRUE(tof->writeCalibration({tofCalibration}));
        ASSERT_EQ(tof->calibrationSnapshot().size(), 1u);
        holdChannelPauses();
        colour = std::dynamic_pointer_cast<ColorCameraImpl>(device->colorCamera());
        if (colour) {
            CalibrationEx colourCalibration;
            colourCalibration.pdcm = {colourModel};
            colour->setCalibration({colourCalibration});
        }
        scripted.script().poseAt = [from = movedFrom, this](double t) -> std::optional<Pose> {
            Pose pose = lifting::poseOf(t >= from->load() ? moved : Eigen::Isometry3d::Identity());
            pose.hostTimestamp = t;
            return pose;
        };
    }

    // Ten and more IMU samples align the device clock, so that frames get finite host times.
    void alignClock() {
        const auto imu = device->imuSensor();
        ASSERT_TRUE(imu);
        ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
        ASSERT_TRUE(imu->start());
        ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, deviceTimeUs, 12));
    }

    // One IMU sample, then the frame 300 µs before it in device time.
    uint32_t nextFrameTime() {
        feedImuSamples(id, deviceTimeUs, 1);
        return static_cast<uint32_t>(deviceTimeUs - 300);
    }

    // A float ToF frame (kind 3) whose every pixel is `z` metres.
    void deliverTofWall(float z) {
        ASSERT_NO_FATAL_FAILURE(deliverTof(std::vector<float>(std::size_t(lifting::kTofWidth) * lifting::kTofHeight, z)));
    }

    // A float ToF frame of these depths, row by row.
    void deliverTof(const std::vector<float>& values) {
        Bytes data(values.size() * 4);
        std::memcpy(data.data(), values.data(), data.size());
        const uint32_t t = nextFrameTime();
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, t, data)));
    }

    void deliverColour(uint16_t width = lifting::kColourWidth, uint16_t height = lifting::kColourHeight) {
        vsc::Header header;
        header.kind = 1;
        header.time32 = nextFrameTime();
        header.wordA = 2;
        header.wordC = width;
        header.wordD = height;
        const Bytes data(std::size_t(width) * height * 3 / 2, 90);
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withHeader(header, data)));
    }
};

}  // namespace wq::test
