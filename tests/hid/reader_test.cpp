// The reader thread's life: started by the first callback, kept by any callback, ended by the last
// unregistration (also from inside a callback), restarted by attach and restore, and its back-off
// on a detached channel.
#include "tests/hid/reader_fixture.h"
#include "tests/support/thread_names.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

namespace wq::test {
namespace {

// Threads of this process with the OS name "wq_sdk_hid".
int readerThreads() {
    const auto names = threadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), "wq_sdk_hid"));
}

bool waitReaderThreads(EmulatedUsbBus& bus, int expected) {
    return bus.waitFor([expected] { return readerThreads() == expected; });
}

class Reader : public ReaderFixture {};

TEST_F(Reader, FirstCallbackStartsTheNamedThread) {
    openChannel();
    EXPECT_EQ(readerThreads(), 0);
    std::atomic<bool> called{false};
    std::string threadName;
    EXPECT_EQ(hidChannel->registerImu128Callback([&](const auto&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        called = true;
    }),
              1);
    EXPECT_EQ(readerThreads(), 1);
    feed({rep::rawImu()});
    ASSERT_TRUE(called.load());
    EXPECT_EQ(threadName, "wq_sdk_hid");
}

TEST_F(Reader, IdsCountPerKindFromOneAndAreNotReused) {
    openChannel();
    auto& c = *hidChannel;
    EXPECT_EQ(c.registerImuCallback([](const auto&) {}), 1);
    EXPECT_EQ(c.registerImuCallback([](const auto&) {}), 2);
    EXPECT_EQ(c.registerPoseCallback([](const auto&) {}), 1);
    EXPECT_EQ(c.registerGPSDataCallback([](const Bytes&) {}), 1);
    EXPECT_TRUE(c.unregisterImuCallback(2));
    EXPECT_FALSE(c.unregisterImuCallback(2));
    EXPECT_FALSE(c.unregisterPoseCallback(2)) << "ids of another kind";
    EXPECT_EQ(c.registerImuCallback([](const auto&) {}), 3);
    EXPECT_FALSE(c.unregisTerterrestrialMagnetismDataCallback(1));
}

// Every kind keeps the reader: a remaining GPS callback still gets its records.
TEST_F(Reader, AnyRemainingCallbackKeepsTheReader) {
    openChannel();
    recordAll();
    auto& c = *hidChannel;
    const int imu = c.registerImuCallback([](const auto&) {});
    const int gps = c.registerGPSDataCallback([](const Bytes&) {});
    ASSERT_TRUE(c.unregisterUnhandledCallback(1));
    ASSERT_TRUE(c.unregisterImu128Callback(1));
    ASSERT_TRUE(c.unregisterImuCallback(1));
    ASSERT_TRUE(c.unregisterPoseCallback(1));
    ASSERT_TRUE(c.unregisterEventCallback(1));
    ASSERT_TRUE(c.unregisterDeviceStatusCallback(1));
    ASSERT_TRUE(c.unregisterGPSDistanceDataCallback(1));
    ASSERT_TRUE(c.unregisTerterrestrialMagnetismDataCallback(1));
    ASSERT_TRUE(c.unregisterImuCallback(imu));
    EXPECT_EQ(readerThreads(), 1);
    feed({rep::gpsHalf(2, {1, 2, 3})});
    EXPECT_EQ(received().gps.size(), 1u);

    ASSERT_TRUE(c.unregisterGPSDataCallback(1));
    ASSERT_TRUE(c.unregisterGPSDataCallback(gps));
    // A joined thread can show in /proc for a moment after the join.
    EXPECT_TRUE(waitReaderThreads(bus, 0)) << "the last unregistration joins the reader";
}

TEST_F(Reader, CallbackRemovingTheLastCallbackEndsTheReader) {
    openChannel();
    std::atomic<int> calls{0};
    std::atomic<int> id{0};
    id = hidChannel->registerImu128Callback([&](const auto&) {
        ++calls;
        hidChannel->unregisterImu128Callback(id);
    });
    hid.inject(device, {rep::rawImu()});
    ASSERT_TRUE(bus.waitFor([&] { return calls.load() == 1; }));
    EXPECT_TRUE(waitReaderThreads(bus, 0));
    hid.inject(device, {rep::rawImu()});
    EXPECT_EQ(hid.queuedReports(device), 1u) << "nobody reads any more";

    // A new registration from this thread joins the old reader and starts another.
    std::atomic<int> later{0};
    hidChannel->registerImu128Callback([&](const auto&) { ++later; });
    ASSERT_TRUE(hid.waitReportsConsumed(device));
    EXPECT_EQ(later.load(), 1);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(readerThreads(), 1);
}

// Replacing itself from inside the callback keeps the reader going.
TEST_F(Reader, CallbackReplacingItselfKeepsTheReader) {
    openChannel();
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<int> id{0};
    id = hidChannel->registerImu128Callback([&](const auto&) {
        ++first;
        hidChannel->unregisterImu128Callback(id);
        hidChannel->registerImu128Callback([&](const auto&) { ++second; });
    });
    feed({rep::rawImu(), rep::rawImu(), rep::rawImu()});
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 2);
    EXPECT_EQ(readerThreads(), 1);
}

TEST_F(Reader, ChannelDestroyedByItsOwnCallback) {
    openChannel();
    std::atomic<bool> destroyed{false};
    hidChannel->registerImu128Callback([&](const auto&) {
        if (!destroyed) {
            hidChannel.reset();
            destroyed = true;
        }
    });
    hid.inject(device, {rep::rawImu(), rep::rawImu()});
    ASSERT_TRUE(bus.waitFor([&] { return destroyed.load(); }));
    EXPECT_TRUE(waitReaderThreads(bus, 0));
    EXPECT_EQ(hid.openCount(), 0);
}

TEST_F(Reader, DeliveryResumesAfterUnplugAndReplug) {
    openChannel();
    recordAll();
    feed({rep::rawImu({1})});
    ASSERT_EQ(received().imu128.size(), 1u);

    const DeviceId replugged = hid.replug(device);
    hidChannel->detachUsb();  // what the SDK does on unplug
    EXPECT_TRUE(waitReaderThreads(bus, 0));
    ASSERT_TRUE(hidChannel->attachUsb(context, open(replugged), 1, 63));
    EXPECT_EQ(readerThreads(), 1) << "attach restarts the reader for the remaining callbacks";
    device = replugged;
    feed({rep::rawImu({2})});
    const Received r = received();
    ASSERT_EQ(r.imu128.size(), 2u);
    EXPECT_EQ(r.imu128[1].data[2], 2);
}

TEST_F(Reader, RestoreStartsTheReaderForRegisteredCallbacks) {
    openChannel();
    hidChannel->registerGPSDistanceDataCallback([](const Bytes&) {});
    hidChannel->detachUsb();
    EXPECT_EQ(readerThreads(), 0);
    hidChannel->restore();
    EXPECT_EQ(readerThreads(), 1);
}

// A reader registered while detached waits 10 ms between checks and says so once per second.
TEST_F(Reader, DetachedReaderBacksOff) {
    openChannel();
    hidChannel->detachUsb();
    logs.clear();
    clock.hold(10ms);
    hidChannel->registerImuCallback([](const auto&) {});
    ASSERT_TRUE(clock.waitParked(10ms));
    EXPECT_EQ(logs.count(kError, "No HID available to run!"), 1);
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(clock.step(10ms));
    }
    EXPECT_EQ(logs.count(kError, "No HID available to run!"), 1);
    ASSERT_TRUE(clock.step(10ms));
    EXPECT_EQ(logs.count(kError, "No HID available to run!"), 2);
    clock.exemptParked(10ms);
    hidChannel.reset();
}

// After the device left without a detach, reads fail: the loop backs off instead of spinning.
TEST_F(Reader, ReadErrorsBackOff) {
    openChannel();
    hidChannel->registerImuCallback([](const auto&) {});
    clock.hold(10ms);
    bus.unplug(device);
    ASSERT_TRUE(clock.waitParked(10ms));
    ASSERT_TRUE(clock.step(10ms));
    EXPECT_GE(clock.sleepCount(10ms), 2);
    clock.exemptParked(10ms);
    hidChannel.reset();
}

}  // namespace
}  // namespace wq::test
