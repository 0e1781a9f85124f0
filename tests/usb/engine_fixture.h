// A USB discovery engine on the emulated bus with a fake clock: the discovery loop runs one pass
// per step, callbacks are recorded, the library's log lines captured.
#pragma once

#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "transport/usb/src/usb_log.h"
#include "transport/usb/src/usb_private.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wq::test {

using namespace std::chrono_literals;
using FqSlam::USB_Device;
constexpr auto kInfo = spdlog::level::info;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kError = spdlog::level::err;

enum class Mode { Hotplug, Scan };

inline void PrintTo(Mode mode, std::ostream* out) { *out << (mode == Mode::Hotplug ? "hot-plug" : "scan"); }

inline std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Hotplug ? "Hotplug" : "Scan";
}

inline EmulatedDeviceSpec device(const std::string& serial, std::vector<uint8_t> ports = {1}) {
    EmulatedDeviceSpec spec;
    spec.serialNumber = serial;
    spec.ports = std::move(ports);
    return spec;
}

inline EmulatedDeviceSpec foreignDevice(const std::string& serial, std::vector<uint8_t> ports, int fd = -1) {
    EmulatedDeviceSpec spec = device(serial, std::move(ports));
    spec.vendorId = 0x1234;
    spec.productId = 0x5678;
    spec.fileDescriptor = fd;
    return spec;
}

// The records a callback received, with the calling thread's id and OS name.
class CallbackLog {
public:
    FqSlam::USB::DeviceCallback callback() {
        return [this](USB_Device record) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(m_mutex);
            m_records.push_back(std::move(record));
            m_threadNames.emplace_back(name);
            m_threadIds.push_back(std::this_thread::get_id());
        };
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_records.size();
    }
    std::vector<USB_Device> records() const {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    std::vector<std::string> serials() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> result;
        for (const USB_Device& record : m_records) {
            result.push_back(record.serialNumber);
        }
        return result;
    }
    std::vector<std::string> threadNames() const {
        std::lock_guard lock(m_mutex);
        return m_threadNames;
    }
    std::vector<std::thread::id> threadIds() const {
        std::lock_guard lock(m_mutex);
        return m_threadIds;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<USB_Device> m_records;
    std::vector<std::string> m_threadNames;
    std::vector<std::thread::id> m_threadIds;
};

class EngineFixture {
protected:
    // Members are built before and torn down after the engine, which picks up backend and clock.
    EmulatedUsbBus bus;
    FakeClock clock;
    ScopedUsbBackend backendScope{bus};
    ScopedClock clockScope{clock};
    LogCapture logs{wq::usb::log::getLogger()};
    CallbackLog plugs;
    CallbackLog unplugs;
    Mode mode = Mode::Scan;
    std::unique_ptr<FqSlam::USB_Private> engine;

    void createEngine(Mode discoveryMode) {
        mode = discoveryMode;
        bus.setHotplugCapable(mode == Mode::Hotplug);
        clock.hold(period());
        engine = std::make_unique<FqSlam::USB_Private>();
        engine->registerPlugCallback(plugs.callback());
        engine->registerUnPlugCallback(unplugs.callback());
    }

    // The discovery loop's pause, held so that each step() runs one loop pass.
    std::chrono::microseconds period() const { return mode == Mode::Hotplug ? 100ms : 1000ms; }

    // Starts discovery and waits until the first pass is over.
    void start() {
        engine->start();
        ASSERT_TRUE(clock.waitParked(period()));
    }
    // One discovery pass after a bus change: notifications delivered, then one loop pass.
    void pass() {
        ASSERT_TRUE(bus.waitIdle());
        ASSERT_TRUE(clock.step(period()));
    }
    void stopEngine() {
        clock.exemptParked(period());
        engine->stop();
    }
    void restartEngine() {
        clock.exemptParked(period());
        engine->start();
        ASSERT_TRUE(clock.waitParked(period()));
    }
    // Stops and destroys the engine; then nothing it opened or referenced may be left on the bus.
    void destroyEngineAndCheckBus() {
        clock.unholdAll();
        engine.reset();
        EXPECT_EQ(bus.openHandleCount(), 0);
        EXPECT_EQ(bus.referenceCount(), 0);
        EXPECT_EQ(bus.liveContexts(), 0);
    }
    bool isConnected(const std::string& serial) {
        const auto devices = engine->getDeviceList();
        const auto it = devices.find(serial);
        return it != devices.end() && it->second.device && it->second.handle;
    }
};

// Runs in hot-plug mode and in scan mode.
class Discovery : public EngineFixture, public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override { createEngine(GetParam()); }
    void TearDown() override { destroyEngineAndCheckBus(); }
};

class ScanDiscovery : public EngineFixture, public ::testing::Test {
protected:
    void SetUp() override { createEngine(Mode::Scan); }
    void TearDown() override { destroyEngineAndCheckBus(); }
};

class HotplugDiscovery : public EngineFixture, public ::testing::Test {
protected:
    void SetUp() override { createEngine(Mode::Hotplug); }
    void TearDown() override { destroyEngineAndCheckBus(); }
};

}  // namespace wq::test
