// A device from getDevices on the emulated bus whose colour, stereo depth and eye-tracking streams
// come over the VSC channel: bulk payloads delivered one publisher pass at a time on the held
// clock, the control requests and HID commands the device received, and its IMU for the clock
// alignment.
#pragma once

#include "tests/support/fresh_serial.h"
#include "tests/support/vsc_registry_fixture.h"
#include "tests/support/vsc_payloads.h"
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

// A colour frame of the first camera in header mode (YUV 4:2:0, word A 2) at device time `time32`.
inline Bytes colourFramePayload(uint32_t time32, const Bytes& data, uint16_t width = 640, uint16_t height = 480) {
    vsc::Header header;
    header.kind = 1;
    header.time32 = time32;
    header.wordA = 2;
    header.wordC = width;
    header.wordD = height;
    return vsc::withHeader(header, data);
}

class CameraStreamFixture : public VscRegistryFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;
    std::string serial;
    std::unique_ptr<LogCapture> vscLogs;

    // Releases the channel's pauses when it goes. Declared after an object that stops the streams
    // in its destructor, it runs first (the engine's stop joins threads parked in the pauses), also
    // when an assertion leaves the test early.
    struct PausesReleased {
        CameraStreamFixture* fixture;
        ~PausesReleased() { fixture->releaseChannelPauses(); }
    };

    void TearDown() override {
        vscLogs.reset();
        wq::vsc::log::getLogger()->set_level(spdlog::level::info);
        VscRegistryFixture::TearDown();
    }

    // The device of `features` found by getDevices; `flash` is set before it is plugged.
    // `description` is the device description the registry reads; `versionText` is the device's
    // reply to the version query (0.8.2 and older send colour frames
    // without the header words).
    std::shared_ptr<Device> bringUp(const std::string& base, uint32_t features,
                                    const std::vector<std::pair<uint8_t, Bytes>>& flash = {},
                                    const std::string& description = kVscDescription,
                                    const std::string& versionText = "V2.3P5|GRAYFINCH|x|V1.3") {
        serial = freshSerial(base);
        wq::vsc::log::getLogger()->set_level(spdlog::level::debug);
        vscLogs = std::make_unique<LogCapture>(wq::vsc::log::getLogger());
        startDiscovery(description);
        id = plug(serial, features, versionText);
        for (const auto& [parameter, bytes] : flash) hid.setFlash(id, parameter, bytes);
        pass();
        return deviceFromGetDevices(serial, description);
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

    // HID exchanges that sleep on the shared clock (the Sony ToF set-up, SLAM commands) run with
    // the channel's pauses free, then the channel rests in its held pauses again.
    template <typename F>
    void withPausesFree(F&& f) {
        releaseChannelPauses();
        f();
        holdChannelPauses();
        waitChannelIdle();
    }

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
