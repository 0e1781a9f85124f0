// A device from getDevices on the emulated bus whose colour, stereo depth and eye-tracking streams
// come over the VSC channel: bulk payloads delivered one publisher pass at a time on the held
// clock, the control requests and HID commands the device received, and its IMU for the clock
// alignment.
#pragma once

#include "tests/support/registry_fixture.h"
#include "tests/support/vsc_payloads.h"
#include "tests/vsc/vsc_device_fixture.h"
#include "transport/vsc/src/vsc_log.h"

#include <wq/device.h>
#include <wq/sdk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wq::test {

using namespace std::chrono_literals;

// Feature word bits of the device's reply.
namespace feature {
constexpr uint32_t kMixed = 1u << 1;
constexpr uint32_t kStereo = 1u << 2;
constexpr uint32_t kRgb = 1u << 3;
constexpr uint32_t kSgbm = 1u << 6;
constexpr uint32_t kEyetracking = 1u << 10;
constexpr uint32_t kDownsample = 1u << 11;
constexpr uint32_t kAfRgb = 1u << 14;
constexpr uint32_t kRgb2 = 1u << 16;
}  // namespace feature

inline const std::string kVscDescription =
    R"({"version": 1, "all": [{"version": 1, "fe_channel": "VSC", "audio_channel": "UAC"}]})";

// The time server is process-wide and keeps what it learnt of a device: a serial number of its own
// per test lets each start unaligned.
inline std::string freshSerial(const std::string& base) {
    static int runs = 0;
    return base + "-" + std::to_string(++runs);
}

class CameraStreamFixture : public RegistryFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;
    std::string serial;
    std::unique_ptr<LogCapture> vscLogs;

    void TearDown() override {
        vscLogs.reset();
        wq::vsc::log::getLogger()->set_level(spdlog::level::info);
        RegistryFixture::TearDown();
    }

    // The device of `features` found by getDevices; `flash` is set before it is plugged.
    std::shared_ptr<Device> bringUp(const std::string& base, uint32_t features,
                                    const std::vector<std::pair<uint8_t, Bytes>>& flash = {}) {
        serial = freshSerial(base);
        wq::vsc::log::getLogger()->set_level(spdlog::level::debug);
        vscLogs = std::make_unique<LogCapture>(wq::vsc::log::getLogger());
        startDiscovery(kVscDescription);
        id = plug(serial, features);
        for (const auto& [parameter, bytes] : flash) hid.setFlash(id, parameter, bytes);
        pass();
        const auto devices = getDevices(5.0, kVscDescription);
        if (devices.count(serial) != 1) {
            ADD_FAILURE() << "getDevices did not return " << serial;
            return nullptr;
        }
        // The channel's idle pauses (the reader's 100 ms, the publisher's 1 ms) are held: each
        // publisher pass is a step of the test and the clock moves only where the test moves it.
        clock.hold(100ms);
        clock.hold(1ms);
        return devices.at(serial);
    }

    // The engine stops when its last stream stops, joining its reader and publisher, which must
    // not be parked then: before such a stop, and in tests that only send requests, their pauses
    // run freely.
    void releaseChannelPauses() {
        clock.unhold(100ms);
        clock.unhold(1ms);
    }

    void waitChannelIdle() {
        ASSERT_TRUE(clock.waitParked(100ms));
        ASSERT_TRUE(clock.waitParked(1ms));
    }

    // Hands a payload to the event thread, waits until it is demultiplexed, then lets the
    // publisher run one pass: every callback of the payload has returned afterwards.
    void deliver(const Bytes& payload) {
        bus.queuePayload(payload);
        ASSERT_TRUE(bus.waitCompletionsDelivered());
        ASSERT_TRUE(clock.step(1ms));
    }

    std::vector<Request> controls() const {
        std::vector<Request> sent;
        for (const ControlRecord& r : bus.controlTransfers())
            sent.push_back({r.requestType, r.request, r.value, r.index, r.data});
        return sent;
    }

    bool sent(const Request& control) const {
        const auto all = controls();
        return std::find(all.begin(), all.end(), control) != all.end();
    }

    // The HID reports written to the device since `from` (an index into its call list).
    std::vector<Bytes> hidWrites(std::size_t from = 0) const {
        std::vector<Bytes> writes;
        const auto calls = hid.calls(id);
        for (std::size_t k = from; k < calls.size(); ++k) {
            if (calls[k].kind == HidCall::Write) writes.push_back(calls[k].bytes);
        }
        return writes;
    }
    std::size_t hidCallCount() const { return hid.calls(id).size(); }

    // Reports written since `from` that begin with `head`.
    std::vector<Bytes> hidWritesStartingWith(const Bytes& head, std::size_t from = 0) const {
        std::vector<Bytes> found;
        for (const Bytes& w : hidWrites(from)) {
            if (w.size() >= head.size() && std::equal(head.begin(), head.end(), w.begin())) found.push_back(w);
        }
        return found;
    }
};

}  // namespace wq::test
