// A VSC channel on an emulated device found by the discovery engine (whose libusb event thread
// delivers the bulk completions), with the device's HID channel on its HID face, a fake clock for
// the channel and helpers for the exact camera-control blocks and HID reports a test expects.
#pragma once

#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/usb/include/usb.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace wq::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Reaches the engine kept by the facade.
class TestVsc : public FqSlam::VSC {
public:
    using FqSlam::VSC::VSC;
    using FqSlam::VSC::engine;
};

// A 26-byte camera-control block: `head` followed by zeros.
inline Bytes controlBlock(std::initializer_list<uint8_t> head) {
    Bytes bytes(head);
    bytes.resize(26, 0);
    return bytes;
}

// A control request as the device sees it: type, request, value, index and data stage.
struct Request {
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    Bytes data;
    bool operator==(const Request&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Request& r) {
    out << std::hex << "{0x" << int(r.type) << ", 0x" << int(r.request) << ", 0x" << r.value << ", " << std::dec
        << r.index << ", [";
    for (uint8_t b : r.data) {
        out << ' ' << int(b);
    }
    return out << " ]}";
}

// The camera-control request carrying `block` to `index`.
inline Request cameraControl(uint16_t index, std::initializer_list<uint8_t> head) {
    return {0x43, 0x12, 0x0200, index, controlBlock(head)};
}

class VscDeviceFixture : public ::testing::Test {
protected:
    EmulatedUsbBus bus;
    EmulatedHid hidFace{bus};
    FakeClock discoveryClock;  // the discovery loop parks on its held scan pause
    FakeClock clock;           // the channels'
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hidFace};
    LogCapture logs{wq::vsc::log::getLogger()};
    std::unique_ptr<FqSlam::USB> discovery;
    EmulatedUsbBus::DeviceId deviceId = 0;
    FqSlam::USB_Device device;
    std::shared_ptr<FqSlam::HID> hid;

    void SetUp() override {
        wq::vsc::log::logger().set_level(spdlog::level::trace);
        FqSlam::detail::resetHidBindingTable();
        bus.setHotplugCapable(false);
        deviceId = hidFace.plug(EmulatedDeviceSpec{}, hidSpec());
        FqSlam::platform::setClock(&discoveryClock);
        discoveryClock.hold(1000ms);
        discovery = std::make_unique<FqSlam::USB>(false);
        discovery->start();
        ASSERT_TRUE(discoveryClock.waitParked(1000ms));
        FqSlam::platform::setClock(&clock);
        ASSERT_NO_FATAL_FAILURE(findDevice());
        hid = std::make_shared<FqSlam::HID>(device.context, device.handle, 1, 63);
    }

    void TearDown() override {
        clock.unholdAll();
        discoveryClock.unholdAll();
        hid.reset();
        discovery.reset();  // closes the handles: nothing may be claimed or in flight by now
        FqSlam::platform::setClock(nullptr);
        wq::vsc::log::logger().set_level(spdlog::level::info);
    }

    virtual EmulatedHidSpec hidSpec() const { return {}; }

    void findDevice() {
        const auto devices = discovery->getDeviceList();
        ASSERT_EQ(devices.size(), 1u);
        device = devices.begin()->second;
        ASSERT_NE(device.handle, nullptr);
    }

    // The device leaves and comes back on the same port: the channel is detached as the SDK does on
    // unplug, discovery closes the old handle and opens the new device, and the HID channel binds
    // to it. The caller attaches the VSC channel.
    void replug(FqSlam::VSC& channel) {
        channel.detachUsb();
        hid->detachUsb();
        deviceId = hidFace.replug(deviceId);
        ASSERT_TRUE(discoveryClock.step(1000ms));
        ASSERT_NO_FATAL_FAILURE(findDevice());
        ASSERT_TRUE(hid->attachUsb(device.context, device.handle, 1, 63));
        bus.clearControlTransfers();
    }

    std::vector<Request> requests() const {
        std::vector<Request> sent;
        for (const ControlRecord& r : bus.controlTransfers()) {
            sent.push_back({r.requestType, r.request, r.value, r.index, r.data});
        }
        return sent;
    }

    // HID reports written since the last clear, cut to their first `n` bytes.
    std::vector<Bytes> hidWrites(std::size_t n = 5) const {
        std::vector<Bytes> writes;
        for (const Bytes& w : hidFace.writes(deviceId)) {
            writes.emplace_back(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(n, w.size())));
        }
        return writes;
    }
};

}  // namespace wq::test
