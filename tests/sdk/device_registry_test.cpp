// The device registry through the public entry points on emulated devices: bring-up with the
// channels the features ask for, plug events over unplug and replug, several devices, the waiting
// queries on the fake clock, description texts, calls from plug-event callbacks, a plug storm.
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "tests/sdk/device_fixture.h"
#include "tests/support/registry_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

// The fake clock tells sleeps apart by their length, so this must equal the interval the registry
// sleeps between two looks at its devices.
constexpr auto kPoll = 100ms;
constexpr uint32_t kFaceIdFeature = 1u << 12;  // the feature word's face identification bit

std::shared_ptr<DeviceDriver> driverOf(const std::shared_ptr<Device>& device) {
    // A null device, or one of another type, gives a null driver instead of a failure, so callers
    // check the result before using it.
    const auto impl = std::dynamic_pointer_cast<DeviceImpl>(device);
    return impl ? impl->deviceDriver() : nullptr;
}

// Two entries: the one for hardware version 1.3 carries `feChannel` and audio "UAC", the other
// (hardware 2.0) the opposite choices, so the chosen entry shows in both fields.
std::string twoEntryDescription(const std::string& feChannel) {
    // The channel name is pasted in as it is, without JSON escaping, so it must not contain quotes
    // or backslashes.
    return R"({"version": 1, "all": [)"
           R"({"version": 1, "hversion_filter": "1.3", "fe_channel": ")" +
           feChannel +
           R"(", "audio_channel": "UAC"},)"
           R"({"version": 1, "hversion_filter": "2.0", "fe_channel": "VSC", "audio_channel": "VSC"}]})";
}

int threadCount() {
    int count = 0;
    // Linux lists one directory per thread of the process here, so the number of entries is the
    // number of threads.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

using RegistryTest = RegistryFixture;

// One row of the bring-up table: the features and channel name that go in, and the channels
// expected to exist afterwards.
struct BringUpCase {
    const char* name;
    uint32_t features;
    std::string feChannel;
    bool uvc;
    bool vsc;
    bool edge;
    bool faceId = false;  // handed to the VSC channel built by bring-up
    // GoogleTest finds this function by its name and prints the row's short name on a failure, not
    // the raw bytes of the struct.
    friend void PrintTo(const BringUpCase& row, std::ostream* out) { *out << row.name; }
};

// The engine of a VSC channel that bring-up built (the facade keeps its accessor protected).
struct VscEngineAccess : FqSlam::VSC {
    using FqSlam::VSC::engine;
};

bool tofFaceId(const FqSlam::VSC& vsc) {
    // The using-declaration opens access to the name, but the member pointer still has the base
    // class type. That is why it can be applied to the plain channel object without casting it to
    // the helper type.
    return (vsc.*(&VscEngineAccess::engine))()->sonyTofSetup()->faceId;
}

class BringUpTable : public RegistryFixture, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUpTable, PlugUnplugReplugKeepsTheDeviceAndItsChannels) {
    const BringUpCase& row = GetParam();
    startDiscovery(twoEntryDescription(row.feChannel));
    auto id = plug("SN-ROW", row.features);
    pass();

    // With the poll held, a query that waited would never return.
    clock.hold(kPoll);
    // The query runs on its own thread so that this one can limit how long it waits for the
    // answer.
    auto query = std::async(std::launch::async, [&] {
        return getDevices(5.0, twoEntryDescription(row.feChannel), nullptr, SLAM_START_DEFAULT, DEVICE_SUPPORT_USB);
    });
    // This check must not end the test. The poll is released on the next line, and leaving before
    // that would block in the future's destructor, which waits for the thread.
    EXPECT_EQ(query.wait_for(kHangGuard), std::future_status::ready) << "a registered device is returned at once";
    clock.unhold(kPoll);
    const auto devices = query.get();
    ASSERT_EQ(devices.size(), 1u);
    const std::shared_ptr<Device> device = devices.at("SN-ROW");
    ASSERT_TRUE(device);
    EXPECT_EQ(detail::currentDevice(), std::dynamic_pointer_cast<DeviceEx>(device));

    const auto info = device->info();
    EXPECT_EQ(info.at("uuid"), "SN-ROW");
    EXPECT_EQ(info.at("version"), "V2.3P5|GRAYFINCH|x|V1.3");
    // The hardware version comes from the last field of the version text, V1.3 without its letter.
    // It is also what selects the description entry filtered on 1.3.
    EXPECT_EQ(info.at("hardwareVersion"), "1.3");

    const std::shared_ptr<DeviceDriver> driver = driverOf(device);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->description().fe_channel, row.feChannel);
    // UAC stands in the 1.3 entry alone, so this proves the choice even in the rows where both
    // entries name the same channel VSC.
    EXPECT_EQ(driver->description().audio_channel, "UAC");
    // These copies keep the channels alive over the replug. The comparisons at the end are then
    // between living objects, and a rebuilt channel cannot pass by landing at an old address.
    const auto hidChannel = driver->hid();
    const auto uvc = driver->uvc();
    const auto vsc = driver->vsc();
    const auto edge = driver->edge();
    EXPECT_TRUE(hidChannel);
    EXPECT_EQ(static_cast<bool>(uvc), row.uvc);
    EXPECT_EQ(static_cast<bool>(vsc), row.vsc);
    EXPECT_EQ(static_cast<bool>(edge), row.edge);
    if (vsc) {
        EXPECT_EQ(tofFaceId(*vsc), row.faceId) << "the features' face identification";
    }
    EXPECT_EQ(hidOpens(id), 1);

    bus.unplug(id);
    pass();
    // The device object outlives the unplug. What it loses is its USB device, and the channel held
    // above reports itself detached.
    EXPECT_EQ(test::getUsbDevice(device), nullptr);
    EXPECT_FALSE(hidChannel->isAttached());
    // Replugging returns the id to use from here on, and the open count that follows is asked for
    // that id: one open for this connection.
    id = hid.replug(id);
    pass();
    EXPECT_EQ(hidOpens(id), 1);
    EXPECT_TRUE(hidChannel->isAttached());
    EXPECT_NE(test::getUsbDevice(device), nullptr);

    const auto seen = events();
    ASSERT_EQ(seen.size(), 3u);
    const PlugEventType expected[] = {PLUG_EVENT_PLUGGED, PLUG_EVENT_UNPLUGGED, PLUG_EVENT_PLUGGED};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i]) << "event " << i;
        EXPECT_EQ(seen[i].device, device) << "event " << i;
    }
    // Re-attached, not rebuilt.
    EXPECT_EQ(driver->hid(), hidChannel);
    EXPECT_EQ(driver->uvc(), uvc);
    EXPECT_EQ(driver->vsc(), vsc);
    EXPECT_EQ(driver->edge(), edge);
    EXPECT_EQ(driverOf(getDevices(5.0).at("SN-ROW")), driver);
}

// The rows show that the channel name is not the whole rule. Eye tracking and the second colour
// camera get the VSC channel although UVC is named, stereo over VSC gets both channels, and a
// device with just the edge feature gets neither.
INSTANTIATE_TEST_SUITE_P(
    Features, BringUpTable,
    ::testing::Values(BringUpCase{"EdgeOnly", feature::edge, "UVC", false, false, true},
                      BringUpCase{"StereoMixedUvc", feature::stereo | feature::mixed, "UVC", true, false, false},
                      BringUpCase{"ColourVsc", feature::rgb, "VSC", false, true, false},
                      BringUpCase{"TofWithFaceIdVsc", feature::tof | kFaceIdFeature, "VSC", false, true, false, true},
                      BringUpCase{"EyeTrackingOnly", feature::eyetracking, "UVC", false, true, false},
                      BringUpCase{"SecondColourOnly", feature::rgb2, "UVC", false, true, false},
                      BringUpCase{"StereoOverVsc", feature::stereo, "VSC", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, TwoDevicesAreEachBoundToTheirOwnInterface) {
    startDiscovery();
    const auto a = plug("SN-A", feature::edge, "V2.3P5|GRAYFINCH|x|V1.3");
    const auto b = plug("SN-B", feature::edge, "V2.4P1|GRAYFINCH|x|V1.4");
    pass();

    const auto devices = getDevices(5.0);
    ASSERT_EQ(devices.size(), 2u);
    // Of several devices, the current one is the one brought up last.
    EXPECT_EQ(detail::currentDevice(), std::dynamic_pointer_cast<DeviceEx>(devices.at("SN-B")));
    EXPECT_EQ(devices.at("SN-A")->info().at("version"), "V2.3P5|GRAYFINCH|x|V1.3");
    EXPECT_EQ(devices.at("SN-B")->info().at("version"), "V2.4P1|GRAYFINCH|x|V1.4");
    EXPECT_EQ(hidOpens(a), 1);
    EXPECT_EQ(hidOpens(b), 1);

    // Counting from here keeps the check independent of how many events the two bring-ups
    // produced.
    const std::size_t before = events().size();
    bus.unplug(a);
    pass();
    const auto seen = events();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().device, devices.at("SN-A"));
    EXPECT_EQ(seen.back().type, PLUG_EVENT_UNPLUGGED);
    // Unplugging one device must leave the channel of the other attached, which would fail if the
    // two shared an interface.
    EXPECT_TRUE(driverOf(devices.at("SN-B"))->hid()->isAttached());
    // Unplugged devices stay in the result.
    EXPECT_EQ(getDevices(5.0).size(), 2u);
}

// The registry's waits on the fake clock: the 100 ms poll is held, so the test sees each pass.
struct WaitCase {
    const char* name;
    double timeout;
    int polls;           // polls parked before the action
    bool deviceArrives;  // else the stop flag is set
    friend void PrintTo(const WaitCase& row, std::ostream* out) { *out << row.name; }
};

class WaitTable : public RegistryFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTable, ReturnsAfterTheGivenPolls) {
    const WaitCase& row = GetParam();
    startDiscovery();
    // The hold comes before the thread starts, so that already its first poll is caught and the
    // count is exact.
    clock.hold(kPoll);
    // The flag is a plain bool because the query takes a pointer to one. The waiting thread looks
    // at it meanwhile, so the test sets it through an atomic reference.
    bool stop = false;
    std::map<std::string, std::shared_ptr<Device>> result;
    std::thread waiter([&] { result = getDevices(row.timeout, "", &stop); });
    ASSERT_TRUE(clock.waitParked(kPoll));
    // The loop starts at 1 because the first poll is already parked. For three polls it steps
    // twice, which leaves the third one parked when the action happens.
    for (int i = 1; i < row.polls; ++i) {
        ASSERT_TRUE(clock.step(kPoll));
    }
    if (row.deviceArrives) {
        plug("SN-LATE", feature::edge);
        // The device is fully registered while the waiter is still parked, so the poll that is
        // released next is the one that finds it.
        pass();  // the next scan pass brings it up
    } else {
        std::atomic_ref<bool>(stop).store(true);
    }
    clock.unhold(kPoll);
    waiter.join();
    // An equal count means that the waiter returned right after the poll during which the action
    // happened, without another round.
    EXPECT_EQ(clock.sleepCount(kPoll), row.polls);
    EXPECT_EQ(result.size(), row.deviceArrives ? 1u : 0u);
}

// Eighty polls are 8 s of fake time, longer than the 5 s used in the other rows. A time-out of
// zero means no deadline here, so such a query ends with a device or with the stop flag.
INSTANTIATE_TEST_SUITE_P(Waiting, WaitTable,
                         ::testing::Values(WaitCase{"DeviceAfterThreePolls", 5.0, 3, true},
                                           WaitCase{"TimeOutZeroWaitsPastAnyDeadline", 0.0, 80, true},
                                           WaitCase{"StopFlagWithinOnePoll", 0.0, 2, false},
                                           WaitCase{"StopFlagWithTimeOut", 5.0, 4, false},
                                           // Time-outs no integer holds: NaN and hugely negative
                                           // ones mean "none", +infinity has no deadline.
                                           WaitCase{"NanTimeOutWaitsPastAnyDeadline", std::nan(""), 80, true},
                                           WaitCase{"HugeNegativeTimeOutWaitsUntilStopped", -1e300, 80, false},
                                           WaitCase{"InfiniteTimeOutWaitsPastAnyDeadline",
                                                    std::numeric_limits<double>::infinity(), 80, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, NoDeviceGivesAnEmptyMapAfterTheTimeOut) {
    startDiscovery();
    const int64_t start_us = clock.now_us();
    EXPECT_TRUE(getDevices(5.0).empty());
    // 5 s divided into polls of 100 ms gives 50 sleeps, and the clock moves by exactly their sum.
    EXPECT_EQ(clock.sleepCount(kPoll), 50);
    EXPECT_EQ(clock.now_us() - start_us, 5000000);

    // The until-time-out query sleeps once, then returns what there is.
    const int64_t again_us = clock.now_us();
    EXPECT_TRUE(getDevicesUntilTimeout(2.5).empty());
    // This query does not poll: it asks for one sleep of the whole 2.5 s, even if a device were to
    // come earlier.
    EXPECT_EQ(clock.sleepCount(2500ms), 1);
    EXPECT_EQ(clock.now_us() - again_us, 2500000);

    // NaN and negative time-outs, however large, do not sleep.
    const int64_t none_us = clock.now_us();
    for (const double timeout : {std::nan(""), -1e300, -std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(getDevicesUntilTimeout(timeout).empty()) << timeout;
    }
    // An unchanged clock after all three calls shows that none of them slept, not even for a
    // rounded or wrapped duration.
    EXPECT_EQ(clock.now_us(), none_us);
}

// One description text with the error it has to cause. The discovery flag tells whether devices
// are still looked for in spite of that error.
struct DescriptionCase {
    const char* name;
    std::string json;
    std::string error;  // followed by the text
    bool discovery;
    friend void PrintTo(const DescriptionCase& row, std::ostream* out) { *out << row.name; }
};

class DescriptionTable : public RegistryFixture, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionTable, BadTextsAreReportedAndStopDiscoveryUnlessOnlyTheListIsMissing) {
    const DescriptionCase& row = GetParam();
    if (!row.discovery) {
        EXPECT_TRUE(getDevicesUntilTimeout(0.0, row.json).empty());
        EXPECT_TRUE(logs->contains(spdlog::level::err, row.error + row.json));
        // The text is judged before the USB context is created, so a refused one leaves the bus
        // untouched.
        EXPECT_EQ(bus.contextsCreated(), 0) << "no discovery";
    }
    // A valid text (or the one without a list) brings discovery up.
    const std::string json = row.discovery ? row.json : twoEntryDescription("VSC");
    startDiscovery(json);
    plug("SN-DESC", feature::edge);
    pass();
    const auto devices = getDevices(5.0, json);
    ASSERT_EQ(devices.size(), 1u);
    const DeviceDescription chosen = driverOf(devices.begin()->second)->description();
    if (row.discovery) {
        EXPECT_TRUE(logs->contains(spdlog::level::err, row.error + row.json));
        // Without a list there is no entry to choose, so the device gets the values of a
        // default-constructed description.
        const DeviceDescription defaults;
        EXPECT_EQ(chosen.fe_channel, defaults.fe_channel);
        EXPECT_EQ(chosen.audio_channel, defaults.audio_channel);
        EXPECT_EQ(chosen.hversion_filter, "");
    } else {
        EXPECT_EQ(chosen.fe_channel, "VSC");
        EXPECT_EQ(chosen.audio_channel, "UAC");
    }
}

// One bad entry spoils the whole list: in the first row the number 5 is enough, although a proper
// object follows it. Text that does not parse and text that parses to something other than an
// object give the same message.
INSTANTIATE_TEST_SUITE_P(
    Texts, DescriptionTable,
    ::testing::Values(
        DescriptionCase{"FirstEntryANumber", R"({"version": 1, "all": [5, {"version": 1}]})",
                        "JSON classes value is not a object. JSON string:\n", false},
        DescriptionCase{"VersionAsText", R"({"version": "1", "all": []})",
                        "JSON has no valid member 'version'. JSON string:\n", false},
        DescriptionCase{"NotAnObject", R"([{"version": 1}])", "JSON is not an object. JSON string:\n", false},
        DescriptionCase{"NotJson", "version: 1", "JSON is not an object. JSON string:\n", false},
        // About 10^5 levels of nesting, which once overflowed the stack of the recursive parse, and
        // the first level beyond the 64 allowed.
        DescriptionCase{"DeepNesting", std::string(100000, '['), "JSON is not an object. JSON string:\n", false},
        DescriptionCase{"NestingOf65Levels",
                        R"({"version": 1, "all": [{"version": 1, "x": )" + std::string(63, '[') + std::string(63, ']') +
                            "}]}",
                        "JSON is not an object. JSON string:\n", false},
        DescriptionCase{"NoList", R"({"version": 1})", "JSON has no valid member 'all'. JSON string:\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, PlugEventCallbacksCannotQueryButMayUnregister) {
    startDiscovery();
    // Each refused call adds a 0, an empty map, a null device, false and a negative id alike, so
    // five zeros mean five refusals.
    std::vector<std::size_t> nested;
    std::atomic<int> calls{0};
    registerPlugEventCallback([&](std::shared_ptr<Device>, PlugEventType) {
        nested.push_back(getDevices(0.1).size());
        nested.push_back(getDevicesUntilTimeout(0.1).size());
        nested.push_back(getDevice(7) ? 1u : 0u);
        nested.push_back(detachDevice(7) ? 1u : 0u);
        nested.push_back(registerPlugEventCallback([](std::shared_ptr<Device>, PlugEventType) {}) < 0 ? 0u : 1u);
    });
    // The variable exists before the registration so that the callback can refer to it. The
    // callback reads it when the plug event arrives, which is after the id has been assigned.
    int selfId = -1;
    selfId = registerPlugEventCallback([&](std::shared_ptr<Device>, PlugEventType) {
        ++calls;
        // Removing a callback is allowed while that same callback is running, unlike the five
        // operations above.
        EXPECT_TRUE(unregisterHotplugCallback(selfId));
    });
    const auto id = plug("SN-NEST", feature::edge);
    pass();
    // This is compared before the unplug, because the first callback stays registered and adds
    // five more entries on the next event.
    EXPECT_EQ(nested, (std::vector<std::size_t>{0, 0, 0, 0, 0}));
    // The log uses the registry's own names, so getDevice and detachDevice appear as wrapDevice
    // and unwrapDevice.
    for (const char* operation :
         {"getDevices", "getDevicesUntilTimeout", "wrapDevice", "unwrapDevice", "registerPlugCallback"}) {
        EXPECT_TRUE(logs->contains(spdlog::level::err, std::string("Refused ") + operation +
                                                           "() from inside a plug-event callback"))
            << operation;
    }
    bus.unplug(id);
    pass();
    // There were two events, plug and unplug, but the callback had removed itself during the
    // first.
    EXPECT_EQ(calls, 1) << "unregistered from inside its own call";
    EXPECT_EQ(events().size(), 2u);
    // Outside a callback the same query works.
    EXPECT_EQ(getDevicesUntilTimeout(0.0).size(), 1u);
    // Its id is no longer known, so removing it a second time answers false.
    EXPECT_FALSE(unregisterHotplugCallback(selfId));
}

TEST_F(RegistryTest, ABringUpWithoutHidInterfaceIsAbortedWithoutEvent) {
    startDiscovery();
    // This device is put on the USB bus directly, without a HID interface to go with it, so
    // discovery sees it but cannot finish the bring-up.
    EmulatedDeviceSpec usb;
    usb.ports = {9};
    usb.serialNumber = "SN-NOHID";
    const auto id = bus.plug(usb);
    pass();
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Abort registering that device. It can happen if the device "
                                                    "has left in the mean time."));
    EXPECT_TRUE(events().empty());
    // The entry exists but its driver is gone: the engine keeps the USB record, the registry
    // reports nothing open, and the unplug finds the entry expired.
    const auto devices = getDevicesUntilTimeout(0.0);
    ASSERT_EQ(devices.size(), 0u) << "an expired entry is left out of the device map";
    bus.unplug(id);
    pass();
    // The unplug has to cope with an entry whose driver has expired: it logs a warning and raises
    // no event for a device that was not announced.
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Cannot remove unmanaged device with id [SN-NOHID]"));
    EXPECT_TRUE(events().empty());
}

TEST_F(RegistryTest, VisionOnlyStartModeSwitchesHostSlamOnForLaterBringUps) {
    startDiscovery();
    // Discovery already runs, so this call just records the start mode. The flag stays off until
    // the next bring-up applies it, as the two checks around the plug show.
    EXPECT_TRUE(getDevicesUntilTimeout(0.0, "", SLAM_START_VISION_ONLY).empty());
    EXPECT_FALSE(DevicePrivate::s_slamVisionOnlyEnabled);
    plug("SN-SLAM", feature::edge);
    pass();
    EXPECT_TRUE(DevicePrivate::s_slamVisionOnlyEnabled);
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "create DevicePrivate SN-SLAM"));
    // This must come before the reset. The discovery thread may be parked in its held sleep, and
    // joining it there would not return.
    discoveryClock.exemptParked(kScanPeriod);  // the teardown joins the discovery thread
    detail::resetDeviceRegistry();
    // The reset restores both the flag and the recorded start mode, so a later test does not
    // inherit them.
    EXPECT_FALSE(DevicePrivate::s_slamVisionOnlyEnabled);
    EXPECT_EQ(m_slamStartMode.load(), SLAM_START_DEFAULT);
}

#if defined(__SANITIZE_ADDRESS__)
// Code built with AddressSanitizer runs several times slower, so it gets a tenth of the cycles.
constexpr int kStormCycles = 100;
#else
constexpr int kStormCycles = 1000;
#endif

TEST_F(RegistryTest, PlugStormKeepsOneDriverAndDeviceAndReleasesEverything) {
    startDiscovery();
    // Detached channels and the discovery engine log on every cycle: keep the run quiet.
    logs.reset();
    log::getLogger()->set_level(spdlog::level::warn);
    auto id = plug("SN-STORM", feature::stereo | feature::edge);
    pass();
    const auto devices = getDevices(5.0);
    ASSERT_EQ(devices.size(), 1u);
    const std::weak_ptr<Device> device = devices.begin()->second;
    // A weak pointer does not keep the driver alive, so a driver that was replaced during the
    // storm would fail the comparison at the end.
    const std::weak_ptr<DeviceDriver> driver = driverOf(devices.begin()->second);

    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread control([&] {
        // Queries run all through the storm, so registry reads overlap with attaching and
        // detaching. The device stays registered while unplugged, which means every device
        // returned must still carry its serial.
        while (!done) {
            for (const auto& [serial, each] : getDevices(0.1)) {
                if (each) {
                    EXPECT_EQ(each->info().at("uuid"), "SN-STORM");
                }
            }
            ++queries;
        }
    });

    int threadsAfterFirstCycle = 0;
    for (int cycle = 0; cycle < kStormCycles; ++cycle) {
        // The device is already plugged when the loop begins, so the first cycle has just the
        // unplug. Over all cycles that gives one plug and one unplug each.
        if (cycle > 0) {
            id = hid.replug(id);
            pass();
        }
        bus.unplug(id);
        pass();
        if (cycle == 0) {
            // The baseline is taken after a complete cycle, with the device unplugged and the
            // control thread running. The last count is taken in the same state, so a difference
            // means threads left behind by the cycles.
            threadsAfterFirstCycle = threadCount();
        }
    }
    const int threadsAfterLastCycle = threadCount();  // the control thread still runs, as before
    done = true;
    control.join();
    EXPECT_GT(queries, 0);

    const auto seen = events();
    // With 1000 cycles this is 2000 events. They must strictly alternate, plug at even and unplug
    // at odd positions, with none lost or doubled.
    ASSERT_EQ(seen.size(), 2u * kStormCycles);
    const std::shared_ptr<Device> same = device.lock();
    ASSERT_TRUE(same);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].type, i % 2 == 0 ? PLUG_EVENT_PLUGGED : PLUG_EVENT_UNPLUGGED) << "event " << i;
        ASSERT_EQ(seen[i].device, same) << "event " << i;
    }
    EXPECT_EQ(driverOf(same), driver.lock());
    // The storm ends with an unplug, so no handle, device reference or HID connection may remain,
    // although the device object itself still exists.
    EXPECT_EQ(bus.openHandleCount(), 0);
    EXPECT_EQ(bus.referenceCount(), 0);
    EXPECT_EQ(hid.openCount(), 0);
    EXPECT_EQ(threadsAfterLastCycle, threadsAfterFirstCycle);
    logs = std::make_unique<LogCapture>(log::getLogger());
}

}  // namespace
}  // namespace wq::test
