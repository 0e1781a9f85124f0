// The SDK's device registry on emulated devices, driven through the public entry points: the bus,
// the HID face, the capture fake and fake clocks installed before the first SDK call, discovery in
// scan mode stepped one pass at a time, a recorder of plug events, and the registry's teardown.
#pragma once

#include <wq/sdk.h>

#include "sdk/core/device_registry.h"
#include "sdk/core/logger.h"
#include "tests/support/emulated_devices.h"
#include "tests/support/hid_reports.h"
#include "tests/support/log_capture.h"
#include "transport/hid/src/hid_binding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq::test {

// Two clocks: the discovery engine takes `discoveryClock` when the first SDK call creates it, and
// its held 1 s scan pause makes every pass a step of the test; the registry's waits, the channels
// and their workers run on `clock`. Devices are plugged after startDiscovery(), so that their
// bring-up (on the discovery thread, in pass()) builds the channels on `clock`.
class RegistryFixture : public ::testing::Test, protected EmulatedDevices {
protected:
    struct PlugEvent {
        std::shared_ptr<Device> device;
        PlugEventType type;
    };

    static constexpr std::chrono::milliseconds kScanPeriod{1000};

    FakeClock discoveryClock;
    std::unique_ptr<LogCapture> logs;
    int recorderId = -1;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        bus.setHotplugCapable(false);
        discoveryClock.hold(kScanPeriod);
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<LogCapture>(log::getLogger());
    }

    void TearDown() override {
        discoveryClock.unholdAll();
        clock.unholdAll();
        detail::resetDeviceRegistry();
        {
            std::lock_guard lock(m_eventsMutex);
            m_events.clear();
        }
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
        EXPECT_EQ(bus.openHandleCount(), 0);
        EXPECT_EQ(bus.referenceCount(), 0);
        EXPECT_EQ(hid.openCount(), 0);
    }

    // The first SDK call: registers the event recorder, which brings discovery up with `json`,
    // and waits until the first scan pass is over.
    void startDiscovery(const std::string& json = "") {
        FqSlam::platform::setClock(&discoveryClock);
        recorderId = registerPlugEventCallback(
            [this](std::shared_ptr<Device> device, PlugEventType type) {
                std::lock_guard lock(m_eventsMutex);
                m_events.push_back({std::move(device), type});
            },
            json);
        FqSlam::platform::setClock(&clock);
        ASSERT_TRUE(discoveryClock.waitParked(kScanPeriod));
    }

    // One scan pass: plug and unplug handling, bring-up and plug events included.
    void pass() { ASSERT_TRUE(discoveryClock.step(kScanPeriod)); }

    // `count` IMU samples of device `id` at rest, 1 ms apart in device time from `t` (µs; moved on
    // past them): the IMU reader takes each before the host clock moves on 1 ms.
    void feedImuSamples(EmulatedUsbBus::DeviceId id, uint64_t& t, int count) {
        for (int k = 0; k < count; ++k) {
            reports::ImuDefault fields;
            fields.t0 = static_cast<uint32_t>(t);
            fields.accel = {0.0f, 0.0f, 1.0f};
            fields.temperature = 300.0f;
            hid.inject(id, reports::imuDefault(fields));
            ASSERT_TRUE(hid.waitReportsConsumed(id));
            clock.advance(1000);
            t += 1000;
        }
    }

    // Plugs an emulated device whose USB serial text and HID uuid are `serial`, on its own port.
    EmulatedUsbBus::DeviceId plug(const std::string& serial, uint32_t features,
                                  const std::string& versionText = "V2.3P5|GRAYFINCH|x|V1.3") {
        return plugTracker(hid, m_nextPort++, serial, features, versionText);
    }

    std::vector<PlugEvent> events() const {
        std::lock_guard lock(m_eventsMutex);
        return m_events;
    }

    // HID interfaces opened on the emulated device so far.
    int hidOpens(EmulatedUsbBus::DeviceId id) const {
        int opens = 0;
        for (const HidCall& call : hid.calls(id)) {
            opens += call.kind == HidCall::Open ? 1 : 0;
        }
        return opens;
    }

private:
    mutable std::mutex m_eventsMutex;
    std::vector<PlugEvent> m_events;
    uint8_t m_nextPort = 1;
};

}  // namespace wq::test
