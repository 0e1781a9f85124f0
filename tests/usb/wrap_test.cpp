// Wrapping a device from an open file descriptor and unwrapping it; the callback identifiers; and
// calls into the engine from inside its own callbacks.
#include "tests/usb/engine_fixture.h"

#include <future>

namespace wq::test {
namespace {

constexpr int kFd = 42;

TEST_P(Discovery, WrappedDeviceIsRegisteredWithoutPlugCallbackAndUnwrapsOnTheCallersThread) {
    // A foreign type: discovery leaves it alone, wrapping checks no type.
    const auto wrapped = bus.plug(foreignDevice("SN-W", {7}, kFd));
    start();
    const USB_Device record = engine->wrapDevice(kFd);
    ASSERT_NE(record.handle, nullptr);
    EXPECT_NE(record.context, nullptr);
    EXPECT_EQ(record.fileDescriptor, kFd);
    EXPECT_EQ(record.serialNumber, "SN-W");
    EXPECT_FALSE(record.isDefaultDevice);
    EXPECT_EQ(plugs.size(), 0u);
    EXPECT_EQ(engine->getDeviceList().at("SN-W").fileDescriptor, kFd);

    pass();  // the scan does not list it, which does not make it leave
    EXPECT_TRUE(isConnected("SN-W"));

    USB_Device out;
    ASSERT_TRUE(engine->unwrapDevice(kFd, out));
    EXPECT_EQ(out.serialNumber, "SN-W");
    EXPECT_EQ(unplugs.size(), 1u);
    EXPECT_EQ(unplugs.threadIds().at(0), std::this_thread::get_id());
    EXPECT_EQ(bus.stats(wrapped).openHandles, 0);

    // The record keeps its descriptor: found again, nothing left to close.
    EXPECT_TRUE(engine->unwrapDevice(kFd, out));
    EXPECT_EQ(unplugs.size(), 1u);
    EXPECT_FALSE(engine->unwrapDevice(7, out));

    // Wrapped again, the record that was left takes the new handle (and closes it on unwrap).
    EXPECT_NE(engine->wrapDevice(kFd).handle, nullptr);
    EXPECT_TRUE(isConnected("SN-W"));
    ASSERT_TRUE(engine->unwrapDevice(kFd, out));
    EXPECT_EQ(bus.stats(wrapped).openHandles, 0);
}

TEST_P(Discovery, WrappingADeviceDiscoveryAlreadyOpenedHandsOutItsRecord) {
    auto spec = device("SN-A");
    spec.fileDescriptor = kFd;
    const auto a = bus.plug(spec);
    start();
    const USB_Device record = engine->wrapDevice(kFd);
    EXPECT_EQ(record.handle, plugs.records().at(0).handle);
    EXPECT_EQ(bus.stats(a).openHandles, 1);
}

TEST_F(ScanDiscovery, WrapOnAStoppedEngineStartsItAndWaitsForTheContext) {
    bus.plug(foreignDevice("SN-W", {7}, kFd));
    clock.hold(100ms);
    auto wrapping = std::async(std::launch::async, [&] { return engine->wrapDevice(kFd); });
    ASSERT_TRUE(clock.waitParked(100ms));    // started, pausing before it looks for the context
    ASSERT_TRUE(clock.waitParked(period()));  // the discovery thread has made its context
    clock.unhold(100ms);
    const USB_Device record = wrapping.get();
    EXPECT_NE(record.handle, nullptr);
    EXPECT_TRUE(engine->started());
    EXPECT_EQ(clock.sleepCount(100ms), 1);
}

TEST_F(ScanDiscovery, CallbackIdentifiersCountFromOnePerListAndAreNeverReused) {
    FqSlam::USB_Private fresh;
    const auto ignore = [](USB_Device) {};
    EXPECT_EQ(fresh.registerPlugCallback(ignore), 1);
    EXPECT_EQ(fresh.registerUnPlugCallback(ignore), 1);
    EXPECT_EQ(fresh.registerPlugCallback(ignore), 2);
    EXPECT_EQ(fresh.numSlots(), 3u);
    EXPECT_FALSE(fresh.unregisterPlugCallback(99));
    EXPECT_TRUE(fresh.unregisterPlugCallback(1));
    EXPECT_FALSE(fresh.unregisterPlugCallback(1));
    EXPECT_FALSE(fresh.unregisterUnPlugCallback(2));
    EXPECT_EQ(fresh.numSlots(), 2u);
    EXPECT_EQ(fresh.registerPlugCallback(ignore), 3);
}

TEST_F(ScanDiscovery, UnregisteredCallbackIsNotCalled) {
    CallbackLog extra;
    const int id = engine->registerPlugCallback(extra.callback());
    ASSERT_TRUE(engine->unregisterPlugCallback(id));
    bus.plug(device("SN-A"));
    start();
    EXPECT_EQ(plugs.size(), 1u);
    EXPECT_EQ(extra.size(), 0u);
}

// These calls would deadlock or join the discovery thread from itself.
TEST_F(ScanDiscovery, CallsFromInsideACallbackAreRefused) {
    std::size_t listed = 99;
    int counted = 99;
    USB_Device wrapped;
    bool unwrapped = true;
    engine->registerPlugCallback([&](USB_Device) {
        listed = engine->getDeviceList().size();
        counted = engine->getPluggedDeviceCount();
        engine->stop();
        engine->start();
        wrapped = engine->wrapDevice(kFd);
        USB_Device out;
        unwrapped = engine->unwrapDevice(kFd, out);
    });
    bus.plug(device("SN-A"));
    start();
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(wrapped.handle, nullptr);
    EXPECT_FALSE(unwrapped);
    EXPECT_TRUE(engine->started());
    for (const char* call : {"getDeviceList", "getPluggedDeviceCount", "stop", "start", "wrapDevice", "unwrapDevice"}) {
        EXPECT_EQ(logs.count(kError, std::string("Refused ") + call + "() from inside a callback of the same USB engine"), 1)
            << call;
    }
    EXPECT_TRUE(isConnected("SN-A"));
}

TEST_F(ScanDiscovery, FacadeForwardsToTheEngine) {
    engine.reset();
    CallbackLog facadePlugs;
    {
        FqSlam::USB usb(false);
        EXPECT_EQ(usb.registerPlugCallback(facadePlugs.callback()), 1);
        bus.plug(device("SN-A"));
        usb.start();
        ASSERT_TRUE(clock.waitParked(period()));
        EXPECT_EQ(usb.getPluggedDeviceCount(), 1);
        EXPECT_EQ(usb.getDeviceList().count("SN-A"), 1u);
        clock.unholdAll();
    }
    EXPECT_EQ(facadePlugs.size(), 1u);
}

}  // namespace
}  // namespace wq::test
