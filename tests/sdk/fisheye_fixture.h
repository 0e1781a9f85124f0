// Fisheye camera objects on emulated devices: a stereo device (UVC or VSC fisheye channel) whose
// flash holds a given calibration block, the exchanges the object sent, and calibration equality.
#pragma once

#include "sdk/sensors/fisheye_cameras_impl.h"
#include "tests/sdk/device_fixture.h"
#include "tests/sdk/fisheye_blocks.h"
#include "tests/support/stereo_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace wq::test {

inline void expectSameModels(const CalibrationEx& a, const CalibrationEx& b) {
    EXPECT_EQ(a.pose.translation, b.pose.translation);
    EXPECT_EQ(a.pose.rotation, b.pose.rotation);
    ASSERT_EQ(a.ucm.size(), b.ucm.size());
    for (std::size_t i = 0; i < a.ucm.size(); ++i) {
        const auto &x = a.ucm[i], &y = b.ucm[i];
        EXPECT_EQ(std::tie(x.w, x.h, x.fx, x.fy, x.u0, x.v0, x.xi), std::tie(y.w, y.h, y.fx, y.fy, y.u0, y.v0, y.xi));
    }
    ASSERT_EQ(a.pdcm.size(), b.pdcm.size());
    for (std::size_t i = 0; i < a.pdcm.size(); ++i) {
        const auto &x = a.pdcm[i], &y = b.pdcm[i];
        EXPECT_EQ(std::tie(x.w, x.h, x.fx, x.fy, x.u0, x.v0, x.distor),
                  std::tie(y.w, y.h, y.fx, y.fy, y.u0, y.v0, y.distor));
    }
    ASSERT_EQ(a.seucm.size(), b.seucm.size());
    for (std::size_t i = 0; i < a.seucm.size(); ++i) {
        const auto &x = a.seucm[i], &y = b.seucm[i];
        EXPECT_EQ(std::tie(x.w, x.h, x.fx, x.fy, x.u0, x.v0, x.eu, x.ev, x.alpha, x.beta),
                  std::tie(y.w, y.h, y.fx, y.fy, y.u0, y.v0, y.eu, y.ev, y.alpha, y.beta));
    }
    ASSERT_EQ(a.camerasModel.size(), b.camerasModel.size());
    for (std::size_t i = 0; i < a.camerasModel.size(); ++i) {
        EXPECT_EQ(a.camerasModel[i]->width(), b.camerasModel[i]->width());
        EXPECT_EQ(a.camerasModel[i]->height(), b.camerasModel[i]->height());
    }
}

inline void expectSameCalibrations(const std::vector<CalibrationEx>& a, const std::vector<CalibrationEx>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        expectSameModels(a[i], b[i]);
    }
}

// The flags of a resolution-list entry.
constexpr uint8_t kAvailable = 1, kNative = 2, kCurrent = 4;

// A VSC channel whose stored stereo resolution the test can read.
class PeekVsc : public BoundVsc {
public:
    using BoundVsc::BoundVsc;
    int resolutionMode() const { return engine()->m_resolution_mode.load(); }
};

class FisheyeFixture : public DeviceFixture {
protected:
    static constexpr uint8_t kBufferParameter = 0x13;
    EmulatedUsbBus::DeviceId id = 0;
    std::shared_ptr<DeviceDriver> driver;

    // A stereo device with the resolution switch, its flash holding `block` (parameter 19).
    void bringUpWith(const std::vector<uint8_t>& block, const std::string& channel = "UVC",
                     const std::string& serial = DriverSpec{}.serial) {
        DriverSpec spec;
        spec.serial = serial;
        spec.features = feature::stereo | feature::fisheyeSwitch | feature::mixed;
        spec.feChannel = channel;
        if (channel == "VSC") {
            spec.vsc = true;
        }
        driver = bringUp(spec, &id);
        hid.setFlash(id, kBufferParameter, block);
    }

    std::shared_ptr<FisheyeCamerasImpl> cameras() {
        return std::static_pointer_cast<FisheyeCamerasImpl>(driver->deviceImpl()->fisheyeCameras());
    }

    // Packet reads of the calibration buffer (02 FD 66 02 13 i).
    int bufferReads() const { return static_cast<int>(writesStartingWith(id, {0x02, 0xFD, 0x66, 0x02, 0x13}).size()); }
    int writeCount() const { return static_cast<int>(hid.writes(id).size()); }
};

// A two-camera stream frame (640 × 400 images and the device-data block) with frame number n,
// device time 1000 + n and one keypoint per camera.
inline Bytes twoCameraFrame(uint32_t n) {
    frames::BlockSpec block;
    block.frameNumber = n;
    block.deviceTime = 1000 + n;
    block.ranges = {0, 1, 1, 2};
    block.keypoints = {{0, 5, 6}, {1, 7, 8}};
    frames::FrameSpec spec;
    spec.bytes = 768000;
    spec.block = frames::stereoBlock(block);
    spec.blockOffset = 512000;
    return frames::stereoFrame(spec);
}

}  // namespace wq::test
