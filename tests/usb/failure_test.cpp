// What discovery and wrapping do when libusb calls fail, driven by the emulated bus's fault knobs:
// the exact log line, what is skipped, what is retried, and that no handle or reference leaks.
#include "tests/usb/engine_fixture.h"

#include <functional>
#include <tuple>

namespace wq::test {
namespace {

using DeviceId = EmulatedUsbBus::DeviceId;

struct OpenFailure {
    const char* name;
    std::function<void(EmulatedUsbBus&, DeviceId)> inject;  // fails the first attempt only
    spdlog::level::level_enum hotplugLevel;
    spdlog::level::level_enum scanLevel;
    const char* message;
};

void PrintTo(const OpenFailure& row, std::ostream* out) { *out << row.name; }

const OpenFailure kOpenFailures[] = {
    // In hot-plug mode the arrival handler reads the descriptor first and only warns.
    {"Descriptor", [](EmulatedUsbBus& bus, DeviceId id) { bus.failDescriptor(id, 1); }, kWarn, kError,
     "Libusb failed to get device descriptor: LIBUSB_ERROR_IO (-1)"},
    {"Open", [](EmulatedUsbBus& bus, DeviceId id) { bus.failOpen(id, 1); }, kError, kError,
     "Libusb failed to open device: LIBUSB_ERROR_ACCESS (-3)"},
    {"OpenWithoutHandle", [](EmulatedUsbBus& bus, DeviceId id) { bus.failOpen(id, 1, LIBUSB_SUCCESS); },
     kError, kError, "Libusb failed to open device: LIBUSB_SUCCESS (0)"},
    {"SerialString", [](EmulatedUsbBus& bus, DeviceId id) { bus.failString(id, 3, 1); }, kError, kError,
     "Libusb failed to get serial number: LIBUSB_ERROR_PIPE (-9)"},
    {"ManufacturerString", [](EmulatedUsbBus& bus, DeviceId id) { bus.failString(id, 1, 1); }, kError, kError,
     "Libusb failed to get manufacturer: LIBUSB_ERROR_PIPE (-9)"},
    {"ProductString", [](EmulatedUsbBus& bus, DeviceId id) { bus.failString(id, 2, 1); }, kError, kError,
     "Libusb failed to get product: LIBUSB_ERROR_PIPE (-9)"},
};

class OpenFailures : public EngineFixture,
                     public ::testing::TestWithParam<std::tuple<Mode, OpenFailure>> {
protected:
    void SetUp() override { createEngine(std::get<0>(GetParam())); }
    void TearDown() override { destroyEngineAndCheckBus(); }
};

TEST_P(OpenFailures, DeviceIsSkippedAndRetriedOnlyByTheScan) {
    const OpenFailure& row = std::get<1>(GetParam());
    const auto id = bus.plug(device("SN-A"));
    row.inject(bus, id);
    start();

    EXPECT_TRUE(logs.contains(mode == Mode::Hotplug ? row.hotplugLevel : row.scanLevel, row.message))
        << row.message;
    EXPECT_EQ(plugs.size(), 0u);
    EXPECT_TRUE(engine->getDeviceList().empty());
    EXPECT_EQ(bus.stats(id).openHandles, 0);

    pass();
    // A notification is not repeated; the next scan pass tries again.
    EXPECT_EQ(plugs.size(), mode == Mode::Scan ? 1u : 0u);
    EXPECT_EQ(bus.stats(id).openHandles, mode == Mode::Scan ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OpenFailures,
    ::testing::Combine(::testing::Values(Mode::Hotplug, Mode::Scan), ::testing::ValuesIn(kOpenFailures)),
    [](const ::testing::TestParamInfo<std::tuple<Mode, OpenFailure>>& info) {
        return std::string(std::get<0>(info.param) == Mode::Hotplug ? "Hotplug" : "Scan") +
               std::get<1>(info.param).name;
    });

// A failing notification registration drops both notifications of that type; other types go on.
TEST_F(HotplugDiscovery, NotificationRegistrationFailureDropsThatTypeOnly) {
    const struct {
        libusb_hotplug_event event;
        const char* message;
    } rows[] = {
        {LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, "Error creating an USB unplug callback: LIBUSB_ERROR_NO_MEM"},
        {LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, "Error creating a USB hotplug callback: LIBUSB_ERROR_NO_MEM"},
    };
    engine->addDeviceType(0x1234, 0x5678);
    bus.plug(device("SN-A", {1}));
    bus.plug(foreignDevice("SN-X", {2}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // The default type registers first, so its registration takes the fault.
        bus.failHotplugRegistration(row.event, 1);
        start();
        EXPECT_TRUE(logs.contains(kError, row.message));
        EXPECT_EQ(bus.hotplugCallbackCount(), 2);  // the second type's two notifications
        EXPECT_TRUE(isConnected("SN-X"));
        EXPECT_FALSE(isConnected("SN-A"));
        stopEngine();
        EXPECT_EQ(bus.hotplugCallbackCount(), 0);
    }
}

TEST_F(ScanDiscovery, InitFailureEndsTheThreadAndWrapGivesUpWithoutAContext) {
    bus.failInit(kAlways);
    const USB_Device record = engine->wrapDevice(5);  // starts the engine, then waits for a context
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(record.context, nullptr);
    EXPECT_EQ(clock.sleepCount(100ms), 31);
    // Virtual waits take no time: the discovery thread may not have tried yet.
    ASSERT_TRUE(bus.waitFor([&] { return logs.contains(kError, "Failed to init libusb: LIBUSB_ERROR_OTHER"); }));
    EXPECT_TRUE(engine->started());  // the thread ended, the engine still counts as started
    engine->stop();
    EXPECT_FALSE(engine->started());
    EXPECT_TRUE(logs.contains(kError, "Libusb failed to wrap device with file descriptor: LIBUSB_ERROR_NOT_FOUND (-5)"));
    EXPECT_EQ(bus.contextsCreated(), 0);
    EXPECT_TRUE(engine->getDeviceList().empty());
}

TEST_F(ScanDiscovery, FailedWrapReturnsANullHandleAndRegistersNothing) {
    constexpr int kFd = 42;
    const auto wrapped = bus.plug(foreignDevice("SN-W", {7}, kFd));
    const struct {
        std::function<void()> inject;
        int fd;
        const char* message;
    } rows[] = {
        {[] {}, 99, "Libusb failed to wrap device with file descriptor: LIBUSB_ERROR_IO (-1)"},
        {[&] { bus.failGetDevice(1); }, kFd, "Failed to get device with file descriptor"},
        {[&] { bus.failDescriptor(wrapped, 1); }, kFd, "Libusb failed to get device descriptor: LIBUSB_ERROR_IO (-1)"},
        {[&] { bus.failString(wrapped, 3, 1); }, kFd, "Libusb failed to get serial number: LIBUSB_ERROR_PIPE (-9)"},
    };
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        row.inject();
        const USB_Device record = engine->wrapDevice(row.fd);
        EXPECT_EQ(record.handle, nullptr);
        EXPECT_EQ(record.device, nullptr);
        EXPECT_TRUE(logs.contains(kError, row.message));
        EXPECT_TRUE(engine->getDeviceList().empty());
        EXPECT_EQ(bus.openHandleCount(), 0);
    }
    EXPECT_NE(engine->wrapDevice(kFd).handle, nullptr);  // nothing left over from the failures
}

}  // namespace
}  // namespace wq::test
