// A VSC engine bound to an emulated device found by the discovery engine, whose libusb event
// thread delivers the bulk completions; a fake clock for the engine, the VSC log lines.
#pragma once

#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/vsc_payloads.h"
#include "tests/vsc/collector.h"
#include "transport/usb/include/usb.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class VscFixture : public ::testing::Test {
protected:
    EmulatedUsbBus bus;
    FakeClock discoveryClock;  // the discovery loop parks on its held scan pause
    FakeClock clock;           // the engine's
    ScopedUsbBackend usbScope{bus};
    LogCapture logs{wq::vsc::log::getLogger()};
    std::unique_ptr<FqSlam::USB> discovery;
    FqSlam::USB_Device device;
    std::unique_ptr<FqSlam::VSC_Private> engine;

    void SetUp() override {
        wq::vsc::log::logger().set_level(spdlog::level::trace);
        bus.setHotplugCapable(false);
        bus.plug(EmulatedDeviceSpec{});
        FqSlam::platform::setClock(&discoveryClock);
        discoveryClock.hold(1000ms);
        discovery = std::make_unique<FqSlam::USB>(false);
        discovery->start();
        ASSERT_TRUE(discoveryClock.waitParked(1000ms));
        const auto devices = discovery->getDeviceList();
        ASSERT_EQ(devices.size(), 1u);
        device = devices.begin()->second;
        ASSERT_NE(device.handle, nullptr);
        FqSlam::platform::setClock(&clock);
        engine = std::make_unique<FqSlam::VSC_Private>();
        engine->bind(device.context, device.device, device.handle, nullptr);
    }

    void TearDown() override {
        engine.reset();
        clock.unholdAll();
        discoveryClock.unholdAll();
        discovery.reset();  // exit: no claimed interface, no transfer left
        FqSlam::platform::setClock(nullptr);
        wq::vsc::log::logger().set_level(spdlog::level::info);
    }

    // Runs the engine with a stereo stream open and the request log cleared.
    void startStreaming() {
        ASSERT_TRUE(engine->startStereoStreaming());
        bus.clearControlTransfers();
    }

    // Hands payloads to the event thread and waits until each was demultiplexed.
    void deliver(const std::vector<Bytes>& payloads) {
        for (const Bytes& payload : payloads) {
            bus.queuePayload(payload);
        }
        ASSERT_TRUE(bus.waitCompletionsDelivered());
    }

    template <typename Predicate>
    static bool eventually(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

}  // namespace wq::test
