// UVC channels on the emulated bus: devices with a HID face, their HID channels, the capture layer
// fake with capture devices at the devices' locations, a fake clock, and the UVC log lines.
#pragma once

#include "tests/support/emulated_devices.h"
#include "tests/support/stereo_frames.h"
#include "tests/uvc/uvc_log_fixture.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/uvc/include/uvc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {

using DeviceId = EmulatedUsbBus::DeviceId;
using Bytes = std::vector<uint8_t>;

// Collects what a channel's callbacks receive (on the frame thread).
struct Received {
    std::mutex mutex;
    std::vector<std::shared_ptr<const FqSlam::stereo>> stereo;
    std::vector<std::shared_ptr<const FqSlam::rgb>> rgb;

    FqSlam::UVC::StereoCallback stereoCallback() {
        return [this](std::shared_ptr<const FqSlam::stereo> packet) {
            std::lock_guard lock(mutex);
            stereo.push_back(std::move(packet));
        };
    }
    FqSlam::UVC::RgbCallback rgbCallback() {
        return [this](std::shared_ptr<const FqSlam::rgb> record) {
            std::lock_guard lock(mutex);
            rgb.push_back(std::move(record));
        };
    }
    std::size_t stereoCount() {
        std::lock_guard lock(mutex);
        return stereo.size();
    }
    std::shared_ptr<const FqSlam::stereo> lastStereo() {
        std::lock_guard lock(mutex);
        return stereo.empty() ? nullptr : stereo.back();
    }
};

class UvcFixture : public ::testing::Test, protected EmulatedDevices {
protected:
    LogCapture logs{wq::uvc::log::getLogger()};
    libusb_context* context = nullptr;
    std::vector<libusb_device_handle*> handles;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        ASSERT_EQ(bus.init(&context), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        for (libusb_device_handle* handle : handles) {
            if (handle) {
                bus.close(handle);
            }
        }
        bus.exit(context);
    }

    static EmulatedDeviceSpec usbSpec(std::vector<uint8_t> ports) {
        EmulatedDeviceSpec spec;
        spec.bus = 1;
        spec.ports = std::move(ports);
        return spec;
    }
    static FqSlam::platform::UsbLocation at(std::vector<uint8_t> ports) { return {1, std::move(ports)}; }

    DeviceId plug(std::vector<uint8_t> ports = {1}) { return hid.plug(usbSpec(std::move(ports))); }

    // Opens the USB device as discovery would and keeps the handle until the end of the test.
    libusb_device_handle* open(DeviceId id) {
        libusb_device** list = nullptr;
        const ssize_t count = bus.get_device_list(context, &list);
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (bus.get_device_address(list[i]) == bus.address(id)) {
                EXPECT_EQ(bus.open(list[i], &handle), LIBUSB_SUCCESS);
            }
        }
        bus.free_device_list(list, 1);
        EXPECT_NE(handle, nullptr) << "emulated device " << id << " is not plugged";
        handles.push_back(handle);
        return handle;
    }

    std::shared_ptr<FqSlam::HID> hidChannel(DeviceId id) {
        return std::make_shared<FqSlam::HID>(context, open(id), 1, 63);
    }

    // A 640 × 800 NV12 frame of the IMAGES_AND_DATA layout: two 640 × 400 images and a block
    // carrying `frameNumber`.
    static Bytes modeThreeFrame(uint32_t frameNumber) {
        frames::BlockSpec block;
        block.frameNumber = frameNumber;
        block.deviceTime = 1000 + frameNumber;
        frames::FrameSpec spec;
        spec.bytes = 768000;
        spec.block = frames::stereoBlock(block);
        spec.blockOffset = 512000;
        return frames::stereoFrame(spec);
    }

    void push(int device, uint32_t frameNumber) { capture.pushFrame(device, modeThreeFrame(frameNumber), 640, 800); }

    // Until `predicate` holds, polling in real time; false after the hang guard.
    template <typename Predicate>
    static bool eventually(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + wq::test::kHangGuard;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The thread is not running: a bounded wait on the fake clock says so without real waiting.
    static bool stopped(const FqSlam::UVC& uvc) { return !uvc.waitForStarted(5000); }
};

}  // namespace wq::test
