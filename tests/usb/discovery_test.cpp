// USB discovery against the emulated bus, in hot-plug and in scan mode: registration by serial
// number, unplug and replug, conflicts, same-port swaps, the serial-number override and its port
// cache, restarts, recovery after an event-handling error, and devices behind hubs.
#include "tests/usb/engine_fixture.h"

#include <atomic>
#include <memory>

namespace wq::test {
namespace {

TEST_P(Discovery, RegistersTheDefaultTypeAndIgnoresOthersSilently) {
    bus.plug(device("SN-A", {4}));
    const auto foreign = bus.plug(foreignDevice("SN-F", {5}));
    start();

    ASSERT_EQ(plugs.size(), 1u);
    const USB_Device record = plugs.records()[0];
    EXPECT_EQ(record.vendorId, 0x040E);
    EXPECT_EQ(record.productId, 0xF408);
    EXPECT_TRUE(record.isDefaultDevice);
    EXPECT_EQ(record.fileDescriptor, -1);
    // Exactly the bytes the string read returned: the filler after them stays out.
    EXPECT_EQ(record.serialNumber, "SN-A");
    EXPECT_EQ(record.manufacturer, "Maker");
    EXPECT_EQ(record.product, "Tracker");
    EXPECT_NE(record.context, nullptr);
    EXPECT_NE(record.device, nullptr);
    EXPECT_NE(record.handle, nullptr);
    EXPECT_TRUE(logs.contains(kInfo, R"(New USB device registered (SN: "SN-A" manufacturer: "Maker" product: "Tracker"))"));
    EXPECT_EQ(engine->getPluggedDeviceCount(), 1);
    EXPECT_EQ(bus.stats(foreign).opens, 0);
    EXPECT_TRUE(logs.contains(kInfo, "libusb version: 1.0.26 (11724)"));
    if (mode == Mode::Scan) {
        EXPECT_TRUE(logs.contains(kInfo, "Usb hotplug not supported, using devices' list scanning (1 second loop)."));
    } else {
        EXPECT_EQ(logs.countPrefix("Libusb has detected a device hotplug. Context: 0x"), 1);
    }

    EXPECT_EQ(plugs.threadNames()[0], "wq_sdk_usb");
    EXPECT_TRUE(bus.waitFor([&] { return bus.eventThreadName() == "wq_sdk_usb_e"; }));

    logs.clear();
    bus.plug(foreignDevice("SN-G", {6}));
    pass();
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(plugs.size(), 1u);
}

TEST_P(Discovery, UnplugKeepsTheRecordAndAReplugReusesIt) {
    const auto first = bus.plug(device("SN-A"));
    start();
    const USB_Device plugged = plugs.records().at(0);

    bus.unplug(first);
    pass();
    ASSERT_EQ(unplugs.size(), 1u);
    const USB_Device gone = unplugs.records()[0];
    EXPECT_EQ(gone.serialNumber, "SN-A");
    EXPECT_EQ(gone.handle, plugged.handle);  // still set while the callbacks run
    EXPECT_EQ(gone.device, plugged.device);
    EXPECT_TRUE(logs.contains(kInfo, R"(USB device unplugged (SN: "SN-A" manufacturer: "Maker" product: "Tracker"))"));
    EXPECT_EQ(logs.countPrefix("Libusb has detected the unplug of device: 0x"), mode == Mode::Hotplug ? 1 : 0);
    const auto devices = engine->getDeviceList();
    ASSERT_EQ(devices.count("SN-A"), 1u);
    EXPECT_EQ(devices.at("SN-A").device, nullptr);
    EXPECT_EQ(devices.at("SN-A").handle, nullptr);
    EXPECT_EQ(devices.at("SN-A").context, nullptr);
    EXPECT_EQ(engine->getPluggedDeviceCount(), 0);
    EXPECT_EQ(bus.stats(first).openHandles, 0);

    const auto again = bus.plug(device("SN-A"));
    pass();
    ASSERT_EQ(plugs.size(), 2u);
    EXPECT_NE(plugs.records()[1].handle, nullptr);
    EXPECT_TRUE(logs.contains(kInfo, R"(Replug of registered USB device (SN: "SN-A" manufacturer: "Maker" product: "Tracker"))"));
    EXPECT_EQ(engine->getDeviceList().size(), 1u);
    EXPECT_EQ(bus.stats(again).openHandles, 1);
}

TEST_P(Discovery, SecondDeviceWithARegisteredSerialIsRefused) {
    bus.plug(device("SN-A", {1}));
    start();
    const USB_Device firstRecord = plugs.records().at(0);

    const auto twin = bus.plug(device("SN-A", {2}));
    pass();
    EXPECT_EQ(logs.count(kWarn, R"(Conflicting USB device serial number: "SN-A")"), 1);
    EXPECT_EQ(bus.stats(twin).opens, 1);
    EXPECT_EQ(bus.stats(twin).openHandles, 0);
    EXPECT_EQ(plugs.size(), 1u);
    EXPECT_EQ(engine->getDeviceList().at("SN-A").handle, firstRecord.handle);

    pass();  // a steady bus: the refused device is not tried again
    EXPECT_EQ(logs.count(kWarn, R"(Conflicting USB device serial number: "SN-A")"), 1);
    EXPECT_EQ(bus.stats(twin).opens, 1);
}

// A device replaced by another on the same port between two passes (in scan mode the list keeps
// its length) is not taken for the old one.
TEST_P(Discovery, SamePortSwapReportsTheOldDeviceGoneAndTheNewOnePlugged) {
    const auto old = bus.plug(device("SN-A", {3}));
    start();
    const auto replacement = bus.swap(old, device("SN-B", {3}));
    pass();

    EXPECT_EQ(unplugs.serials(), std::vector<std::string>{"SN-A"});
    EXPECT_EQ(plugs.serials(), (std::vector<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(bus.stats(replacement).opens, 1);
    EXPECT_EQ(bus.stats(old).openHandles, 0);
    EXPECT_FALSE(isConnected("SN-A"));
    EXPECT_TRUE(isConnected("SN-B"));

    pass();
    EXPECT_EQ(bus.stats(replacement).opens, 1);
    EXPECT_EQ(plugs.size(), 2u);
    EXPECT_EQ(unplugs.size(), 1u);
}

TEST_P(Discovery, OverrideNamesEachPortOnce) {
    // The engine may call the override again while the fixture stops it, after this body: what
    // the override reaches lives as long as the override.
    const auto calls = std::make_shared<std::atomic<int>>(0);
    engine->setCustomSerialNumberOverride([calls](const USB_Device* record) {
        ++*calls;
        EXPECT_NE(record->handle, nullptr);  // open, strings read
        return "OVR-" + record->serialNumber;
    });
    bus.plug(device("SN-A", {1}));
    start();
    EXPECT_EQ(plugs.serials(), std::vector<std::string>{"OVR-SN-A"});
    EXPECT_EQ(*calls, 1);

    bus.plug(device("SN-B", {2}));
    pass();
    pass();
    // In scan mode the growing list reopened the first device; its name came from the cache.
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(plugs.serials(), (std::vector<std::string>{"OVR-SN-A", "OVR-SN-B"}));
    EXPECT_EQ(logs.countPrefix("Conflicting"), 0);
}

TEST_P(Discovery, EmptyOverrideResultRegistersUnderAnEmptySerialNotCached) {
    const auto calls = std::make_shared<std::atomic<int>>(0);
    engine->setCustomSerialNumberOverride([calls](const USB_Device*) {
        ++*calls;
        return std::string();
    });
    const auto a = bus.plug(device("SN-A"));
    start();
    EXPECT_EQ(plugs.serials(), std::vector<std::string>{""});
    EXPECT_EQ(engine->getDeviceList().count(""), 1u);

    pass();
    if (mode == Mode::Scan) {
        // Nothing cached for the port: opened and named again, then refused as already registered.
        EXPECT_EQ(*calls, 2);
        EXPECT_EQ(bus.stats(a).opens, 2);
    } else {
        EXPECT_EQ(*calls, 1);
    }
    EXPECT_EQ(bus.stats(a).openHandles, 1);
    EXPECT_EQ(plugs.size(), 1u);
}

TEST_P(Discovery, StopOnAStoppedEngineDoesNothingAndStartRestarts) {
    engine->stop();
    EXPECT_FALSE(engine->started());
    EXPECT_EQ(bus.contextsCreated(), 0);

    const auto a = bus.plug(device("SN-A"));
    start();
    EXPECT_TRUE(engine->started());
    restartEngine();
    EXPECT_EQ(unplugs.serials(), std::vector<std::string>{"SN-A"});
    EXPECT_EQ(plugs.serials(), (std::vector<std::string>{"SN-A", "SN-A"}));
    EXPECT_TRUE(logs.contains(kInfo, R"(Replug of registered USB device (SN: "SN-A" manufacturer: "Maker" product: "Tracker"))"));
    EXPECT_EQ(bus.contextsCreated(), 2);
    EXPECT_EQ(bus.liveContexts(), 1);
    EXPECT_EQ(bus.stats(a).openHandles, 1);
}

TEST_P(Discovery, EventErrorClosesEverythingAndRediscoversOnANewContext) {
    bus.plugAll({device("SN-A", {1}), device("SN-B", {2})});
    start();
    ASSERT_EQ(plugs.size(), 2u);

    bus.failHandleEvents(1);
    ASSERT_TRUE(bus.waitFor([&] { return logs.contains(kError, "Error handling USB events: LIBUSB_ERROR_IO"); }));
    ASSERT_TRUE(clock.step(period()));
    EXPECT_EQ(unplugs.serials(), (std::vector<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(plugs.size(), 4u);
    EXPECT_EQ(logs.countPrefix("Replug of registered USB device"), 2);
    EXPECT_EQ(bus.contextsCreated(), 2);
    EXPECT_EQ(engine->getPluggedDeviceCount(), 2);
}

// Two devices on port 3 of two different hubs: the whole port chain keeps their keys apart.
TEST_P(Discovery, DevicesBehindTwoHubsKeepTheirOwnSerials) {
    struct Calls {
        std::mutex mutex;
        std::map<std::string, int> bySerial;  // by descriptor serial
    };
    const auto overrideCalls = std::make_shared<Calls>();
    engine->setCustomSerialNumberOverride([overrideCalls](const USB_Device* record) {
        std::lock_guard lock(overrideCalls->mutex);
        ++overrideCalls->bySerial[record->serialNumber];
        return "OVR-" + record->serialNumber;
    });
    const auto callsFor = [overrideCalls](const std::string& serial) {
        std::lock_guard lock(overrideCalls->mutex);
        return overrideCalls->bySerial[serial];
    };
    const auto a = bus.plug(device("SN-A", {1, 3}));
    const auto b = bus.plug(device("SN-B", {2, 3}));
    start();
    bus.plug(device("SN-C", {4}));
    pass();
    pass();
    EXPECT_EQ(engine->getPluggedDeviceCount(), 3);
    EXPECT_TRUE(isConnected("OVR-SN-A"));
    EXPECT_TRUE(isConnected("OVR-SN-B"));
    EXPECT_EQ(callsFor("SN-A"), 1);
    EXPECT_EQ(callsFor("SN-B"), 1);
    EXPECT_EQ(logs.countPrefix("Conflicting"), 0);

    // A restart after a same-port swap during the outage: the newcomer is not given the old serial.
    stopEngine();
    const auto newcomer = bus.swap(a, device("SN-D", {1, 3}));
    restartEngine();
    EXPECT_TRUE(isConnected("OVR-SN-D"));
    EXPECT_FALSE(isConnected("OVR-SN-A"));
    EXPECT_TRUE(isConnected("OVR-SN-B"));
    EXPECT_EQ(callsFor("SN-D"), 1);
    EXPECT_EQ(callsFor("SN-B"), 1);  // unchanged port: named from the cache
    EXPECT_EQ(bus.stats(newcomer).openHandles, 1);
    EXPECT_EQ(bus.stats(b).openHandles, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, Discovery, ::testing::Values(Mode::Hotplug, Mode::Scan), modeName);

TEST_F(ScanDiscovery, SteadyBusIsNotReopenedAndAGrowingListReopensOnce) {
    const auto a = bus.plug(device("SN-A", {1}));
    start();
    pass();
    pass();
    EXPECT_EQ(bus.stats(a).opens, 1);

    const auto b = bus.plug(device("SN-B", {2}));
    pass();
    EXPECT_EQ(bus.stats(a).opens, 2);  // reopened once, recognised, second handle closed
    EXPECT_EQ(bus.stats(a).openHandles, 1);
    EXPECT_EQ(plugs.serials(), (std::vector<std::string>{"SN-A", "SN-B"}));
    EXPECT_EQ(logs.countPrefix("Conflicting"), 0);

    pass();
    EXPECT_EQ(bus.stats(a).opens, 2);
    EXPECT_EQ(bus.stats(b).opens, 1);
}

TEST_F(HotplugDiscovery, CallbackRegistrationRacesWithAPlugStorm) {
    start();
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            const int plugId = engine->registerPlugCallback([](USB_Device) {});
            const int unplugId = engine->registerUnPlugCallback([](USB_Device) {});
            engine->getPluggedDeviceCount();
            engine->unregisterPlugCallback(plugId);
            engine->unregisterUnPlugCallback(unplugId);
            engine->numSlots();
        }
    });
    constexpr int kCycles = 30;
    for (int i = 0; i < kCycles; ++i) {
        const auto id = bus.plug(device("SN-" + std::to_string(i % 3), {static_cast<uint8_t>(1 + i % 3)}));
        pass();
        bus.unplug(id);
        pass();
    }
    done = true;
    churn.join();
    EXPECT_EQ(plugs.size(), static_cast<std::size_t>(kCycles));
    EXPECT_EQ(unplugs.size(), static_cast<std::size_t>(kCycles));
    EXPECT_EQ(engine->numSlots(), 2u);
}

}  // namespace
}  // namespace wq::test
