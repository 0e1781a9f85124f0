// HID channels on the emulated bus with the HID face of its devices, a fake clock and the HID
// library's log lines captured; helpers for the exact reports a test expects.
#pragma once

#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "transport/hid/include/hid.h"
#include "transport/hid/src/hid_binding.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <vector>

namespace wq::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using DeviceId = EmulatedUsbBus::DeviceId;
constexpr auto kInfo = spdlog::level::info;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kError = spdlog::level::err;

// A 63-byte report: `head` followed by zeros.
inline Bytes report(std::initializer_list<uint8_t> head) {
    Bytes bytes(head);
    bytes.resize(63, 0);
    return bytes;
}

inline EmulatedDeviceSpec usbSpec(std::vector<uint8_t> ports, uint8_t bus = 1) {
    EmulatedDeviceSpec spec;
    spec.bus = bus;
    spec.ports = std::move(ports);
    return spec;
}

// A configuration block whose accelerometer range code (bits 14..15 of the word at 14) is set.
inline std::array<uint8_t, 48> blockWithRange(int rangeG) {
    std::array<uint8_t, 48> block{};
    const int code = rangeG == 4 ? 1 : rangeG == 8 ? 2 : rangeG == 16 ? 3 : 0;
    block[15] = static_cast<uint8_t>(code << 6);
    return block;
}

class HidFixture : public ::testing::Test {
protected:
    // Declared before the channels, so that they outlive them.
    EmulatedUsbBus bus;
    EmulatedHid hid{bus};
    FakeClock clock;
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hid};
    ScopedClock clockScope{clock};
    LogCapture logs{wq::hid::log::getLogger()};
    libusb_context* context = nullptr;
    std::vector<libusb_device_handle*> handles;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        ASSERT_EQ(bus.init(&context), LIBUSB_SUCCESS);
    }
    void TearDown() override {
        for (libusb_device_handle* handle : handles) {
            bus.close(handle);
        }
        bus.exit(context);
        EXPECT_EQ(hid.openCount(), 0) << "a HID interface was left open";
    }

    DeviceId plug(std::vector<uint8_t> ports = {1}, const EmulatedHidSpec& spec = {}) {
        return hid.plug(usbSpec(std::move(ports)), spec);
    }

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

    std::unique_ptr<FqSlam::HID> channel(DeviceId id, int reportLength = 63) {
        return std::make_unique<FqSlam::HID>(context, open(id), 1, reportLength);
    }
    // An engine bound to the device's HID interface, without bring-up.
    std::unique_ptr<FqSlam::HID_Private> engine(DeviceId id) {
        auto created = std::make_unique<FqSlam::HID_Private>();
        EXPECT_TRUE(created->initUsb(context, open(id), 1, 63));
        return created;
    }

    // Every call since the last clearCalls must be a write followed by exactly one read; returns
    // the reports written.
    Bytes::size_type expectWriteReadPairs(DeviceId id) {
        const auto calls = hid.calls(id);
        EXPECT_EQ(calls.size() % 2, 0u);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].kind, i % 2 == 0 ? HidCall::Write : HidCall::GetInputReport) << "call " << i;
        }
        return calls.size() / 2;
    }
};

}  // namespace wq::test
