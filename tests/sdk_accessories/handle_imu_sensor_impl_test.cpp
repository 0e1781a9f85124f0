// The hand controllers' IMU stream on a device from getDevices: the report filter on the HID
// reader thread, the subscription following the callbacks, the switch commands byte for byte with
// their confirmation, and the stream destroyed with its device object while reports flow.
#include "sdk/sensors/handle_imu_sensor_impl.h"

#include "tests/sdk_accessories/accessory_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/hid_reports.h"
#include "transport/hid/include/hid.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;

// Report `head` with bytes 3..62 patterned from `seed`, so that each report's payload is its own.
reports::Report patterned(std::initializer_list<uint8_t> head, uint8_t seed) {
    reports::Report r = reports::withHeader(head);
    for (std::size_t i = 3; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return r;
}

std::array<uint8_t, 60> payloadOf(const reports::Report& r) {
    std::array<uint8_t, 60> p{};
    std::copy(r.begin() + 3, r.begin() + 63, p.begin());
    return p;
}

struct Received {
    std::mutex mutex;
    std::vector<std::array<uint8_t, 60>> payloads;
    void add(const HandleImu& imu) {
        std::lock_guard lock(mutex);
        payloads.push_back(imu.data);
    }
    std::vector<std::array<uint8_t, 60>> get() {
        std::lock_guard lock(mutex);
        return payloads;
    }
};

class HandleImuStream : public HandleImuFixture {};

TEST_F(HandleImuStream, OnlyControllerReportsReachTheCallbacksWithTheirPayload) {
    EXPECT_EQ(device->handleImuSensor(), controller);  // one stream per device object
    Received got;
    ASSERT_GE(controller->registerCallback([&](const HandleImu& imu) { got.add(imu); }), 0);
    const auto first = patterned({0x01, 0xAF, 0x71}, 1);
    const auto second = patterned({0x01, 0xAF, 0x71}, 2);
    feed({first, patterned({0x01, 0xAF, 0x72}, 3), patterned({0x01, 0xAE, 0x71}, 4),
          patterned({0x02, 0xAF, 0x71}, 5), second});
    EXPECT_EQ(got.get(), (std::vector<std::array<uint8_t, 60>>{payloadOf(first), payloadOf(second)}));
}

// Removal: false while others remain and for unknown ids; the last removal gives the HID
// channel's unsubscription result and ends delivery; a new first callback subscribes again.
TEST_F(HandleImuStream, TheSubscriptionFollowsTheFirstAndLastCallback) {
    // Keeps the reader running (and every report consumed) while the stream is not subscribed.
    const auto channel = driverOf(device)->hid();
    const int keeper = channel->registerUnhandledCallback([](const std::shared_ptr<FqSlam::hid_raw>&) {});
    Received a, b;
    const int idA = controller->registerCallback([&](const HandleImu& imu) { a.add(imu); });
    const int idB = controller->registerCallback([&](const HandleImu& imu) { b.add(imu); });
    EXPECT_NE(idA, idB);
    EXPECT_TRUE(logs->contains(Level::debug, "Register handle IMU callback #" + std::to_string(idB) + "."));
    feed({patterned({0x01, 0xAF, 0x71}, 1)});

    struct Step {
        int id;
        bool result;
        std::size_t aAfter, bAfter;  // payloads held after the next report
    };
    const Step steps[] = {
        {idA, false, 1, 2},       // removed, b remains
        {idA, false, 1, 3},       // unknown now
        {idB + 7, false, 1, 4},   // never handed out
        {idB, true, 1, 4},        // the last: unsubscribed, nothing delivered any more
        {idB, false, 1, 4},
    };
    uint8_t seed = 2;
    for (const Step& step : steps) {
        EXPECT_EQ(controller->unregisterCallback(step.id), step.result) << "id " << step.id;
        feed({patterned({0x01, 0xAF, 0x71}, seed++)});
        EXPECT_EQ(a.get().size(), step.aAfter) << "id " << step.id;
        EXPECT_EQ(b.get().size(), step.bAfter) << "id " << step.id;
    }
    EXPECT_TRUE(logs->contains(Level::debug, "Unregister handle IMU callback #" + std::to_string(idA) + "."));

    Received c;
    const int idC = controller->registerCallback([&](const HandleImu& imu) { c.add(imu); });
    feed({patterned({0x01, 0xAF, 0x71}, 9)});
    EXPECT_EQ(c.get().size(), 1u);
    EXPECT_TRUE(controller->unregisterCallback(idC));
    EXPECT_TRUE(channel->unregisterUnhandledCallback(keeper));
}

// The commands as written: the mode report, then the confirmation requests that were needed.
std::vector<Bytes> switchWrites(bool start, int requests) {
    std::vector<Bytes> writes{report({0x02, 0x55, 0xAA, 0x09, uint8_t(start ? 0x02 : 0x00)})};
    writes.insert(writes.end(), requests, report({0x02, 0x55, 0xAA, uint8_t(start ? 0x01 : 0x02)}));
    return writes;
}

// The device confirms with 01 55 AA 01 (start) or 01 55 AA 02 (stop), whatever follows; replies
// that are missing or garbled are asked again, ten times in all.
TEST_F(HandleImuStream, StartAndStopAreConfirmedByTheDevice) {
    hid.setReply(id, {0x55, 0xAA, 0x01}, {0x01, 0x55, 0xAA, 0x01, 0x3C, 0x99});
    hid.setReply(id, {0x55, 0xAA, 0x02}, {0x01, 0x55, 0xAA, 0x02, 0x01});
    struct Case {
        const char* name;
        bool start;
        HidFault fault;
        int faults;  // confirmation replies that meet the fault before the device's answer
        bool result;
        int requests;
    };
    const Case cases[] = {
        {"confirmed at the third request", true, HidFault::NoReply, 2, true, 3},
        {"confirmed at the tenth request", true, HidFault::WrongHeader, 9, true, 10},
        {"never answered", true, HidFault::NoReply, 10, false, 10},
        {"stop confirmed at once", false, HidFault::NoReply, 0, true, 1},
        {"stop garbled throughout", false, HidFault::WrongHeader, 12, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes command = c.start ? Bytes{0x55, 0xAA, 0x01} : Bytes{0x55, 0xAA, 0x02};
        hid.fail(id, command, c.fault, c.faults);
        hid.clearCalls(id);
        EXPECT_EQ(c.start ? controller->start() : controller->stop(), c.result);
        EXPECT_EQ(hid.writes(id), switchWrites(c.start, c.requests));
        hid.fail(id, command, c.fault, 0);
    }
    EXPECT_TRUE(logs->contains(Level::debug, "Start handle IMU wq::HandleImuSensorImpl::start"));
    EXPECT_TRUE(logs->contains(Level::debug, "Stop handle IMU wq::HandleImuSensorImpl::stop"));
}

// Replies that begin like a confirmation but not this one's: the plain acknowledgement 01 55 AA,
// then the stop's confirmation given to a start.
TEST_F(HandleImuStream, StartIsNotConfirmedByOtherReplies) {
    EXPECT_FALSE(controller->start());
    EXPECT_EQ(hid.writes(id), switchWrites(true, 10));
    hid.setReply(id, {0x55, 0xAA, 0x01}, {0x01, 0x55, 0xAA, 0x02});
    hid.clearCalls(id);
    EXPECT_FALSE(controller->start());
    EXPECT_EQ(hid.writes(id), switchWrites(true, 10));
}

// Without callbacks the commands still go out; the reports then reach nobody (and nothing fails).
TEST_F(HandleImuStream, StartWithoutCallbacksStillSendsItsCommands) {
    hid.setReply(id, {0x55, 0xAA, 0x01}, {0x01, 0x55, 0xAA, 0x01});
    EXPECT_TRUE(controller->start());
    EXPECT_EQ(hid.writes(id).size(), 2u);
    hid.inject(id, patterned({0x01, 0xAF, 0x71}, 1));
    EXPECT_EQ(hid.queuedReports(id), 1u);  // no reader runs: nothing subscribed
}

// The virtual device has no HID channel: callbacks are registered but never subscribed, the last
// removal is false, and the commands fail.
TEST(HandleImuStreamVirtual, WithoutHidChannelNothingIsSubscribedOrSent) {
    const auto devices = getDevices(2.0, "", nullptr, SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL);
    const auto device = std::dynamic_pointer_cast<DeviceEx>(devices.at("virtual-sn"));
    ASSERT_TRUE(device);
    const auto controller = device->handleImuSensor();
    const int callbackId = controller->registerCallback([](const HandleImu&) {});
    EXPECT_GE(callbackId, 0);
    EXPECT_FALSE(controller->unregisterCallback(callbackId));
    EXPECT_FALSE(controller->start());
    EXPECT_FALSE(controller->stop());
    detail::resetDeviceRegistry();
}

// A device object of its own on the device's driver is destroyed while controller reports flow:
// its stream goes with it (perhaps on the reader thread, which may hold it for one delivery) and
// no report reaches its callback afterwards. Under ASan a delivery into the freed stream fails.
TEST_F(HandleImuStream, DestroyedWithItsDeviceObjectWhileReportsFlow) {
    const auto driver = driverOf(device);
    const auto channel = driver->hid();
    ASSERT_TRUE(channel);
    // Keeps the reader running once the stream has ended its subscription.
    std::atomic<int> read{0};
    const int keeper = channel->registerUnhandledCallback([&](const std::shared_ptr<FqSlam::hid_raw>&) { ++read; });

    std::atomic<int> calls{0};
    std::weak_ptr<HandleImuSensor> weak;
    auto second = std::make_shared<DeviceImpl>(driver, "SN-HANDLE");
    {
        const auto stream = second->handleImuSensor();
        weak = stream;
        ASSERT_GE(stream->registerCallback([&](const HandleImu&) { ++calls; }), 0);
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        uint8_t seed = 0;
        while (feeding) {
            hid.inject(id, patterned({0x01, 0xAF, 0x71}, seed++));
            if (!hid.waitReportsConsumed(id)) break;
        }
    });
    EXPECT_TRUE(eventually([&] { return calls.load() >= 5; }));
    second.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    const int callsAtDestruction = calls.load();
    const int readAtDestruction = read.load();
    EXPECT_TRUE(eventually([&] { return read.load() >= readAtDestruction + 20; }));
    feeding = false;
    feeder.join();
    EXPECT_EQ(calls.load(), callsAtDestruction);
    EXPECT_TRUE(channel->unregisterUnhandledCallback(keeper));
}

}  // namespace
}  // namespace wq::test
