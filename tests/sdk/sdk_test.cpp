// The SDK's entry points beyond the registry's bring-up: virtual devices, devices wrapped from a
// file descriptor and their detach, the current device, the USB device of a device, UTC time.
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/utc_time.h"
#include "tests/sdk/device_fixture.h"
#include "tests/support/registry_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

// The cast gives null for a null pointer and for a Device of another concrete type, so asserting
// the result also checks that the device is a DeviceImpl.
std::shared_ptr<DeviceImpl> implOf(const std::shared_ptr<Device>& device) {
    return std::dynamic_pointer_cast<DeviceImpl>(device);
}

using EntryPointsTest = RegistryFixture;

TEST_F(EntryPointsTest, VirtualQueriesKeepTheirOwnDriversWithoutTouchingTheBus) {
    // Starting from info gives the check after the call its meaning: trace can then only have been
    // set by getDevices.
    log::getLogger()->set_level(spdlog::level::info);
    const auto first = getDevices(2.0, "", nullptr, SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL);
    EXPECT_EQ(log::getLogger()->level(), spdlog::level::trace);
    const auto second = getDevices(2.0, "", nullptr, SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    const auto device = implOf(first.at("virtual-sn"));
    ASSERT_TRUE(device);
    EXPECT_EQ(second.at("virtual-sn"), first.at("virtual-sn"));
    // The map key "virtual-sn" and the serial the device reports are different texts, so one
    // cannot stand in for the other in a lookup.
    EXPECT_EQ(device->serial(), "NEMBRA123456789");
    EXPECT_EQ(device->deviceDriver()->deviceSupport(), DEVICE_SUPPORT_VIRTUAL);
    EXPECT_EQ(detail::currentDevice(), std::dynamic_pointer_cast<DeviceEx>(device));
    EXPECT_EQ(test::getUsbDevice(device), nullptr);

    // getDevicesUntilTimeout keeps a virtual device apart from the one getDevices gives: the
    // pointers differ between the two functions and repeat within each of them.
    const auto other = getDevicesUntilTimeout(2.0, "", SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other.at("virtual-sn"), first.at("virtual-sn")) << "a virtual driver of its own";
    EXPECT_EQ(getDevicesUntilTimeout(2.0, "", SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL).at("virtual-sn"),
              other.at("virtual-sn"));

    EXPECT_TRUE(getDevices(2.0, "", nullptr, SLAM_START_DEFAULT, static_cast<DeviceSupport>(2)).empty());
    EXPECT_TRUE(getDevicesUntilTimeout(2.0, "", SLAM_START_DEFAULT, static_cast<DeviceSupport>(-1)).empty());
    // Read last, so that the zero counts cover the virtual queries and the two cast-in support
    // values alike.
    EXPECT_EQ(bus.contextsCreated(), 0) << "no discovery";
    EXPECT_EQ(clock.sleeps().size(), 0u) << "no waiting";
}

TEST_F(EntryPointsTest, GetVirtualDeviceMakesOneOnlyWhenThereIsNoCurrentDevice) {
    const auto made = getVirtualDevice("");
    ASSERT_TRUE(implOf(made));
    EXPECT_EQ(implOf(made)->serial(), "virtual-sn");
    // A device made here has no driver behind it, unlike the one a virtual getDevices query
    // returns, so deviceDriver() can be null on a live device.
    EXPECT_FALSE(implOf(made)->deviceDriver());
    EXPECT_EQ(getVirtualDevice("other"), made);

    // Without the reset the device made above would still be current, and "probe" would be ignored
    // just as "other" was.
    detail::resetDeviceRegistry();
    EXPECT_EQ(implOf(getVirtualDevice("probe"))->serial(), "probe");

    // A real device found later becomes the current device and is what getVirtualDevice gives.
    startDiscovery();
    plug("SN-REAL", feature::edge);
    pass();
    const auto devices = getDevices(5.0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(getVirtualDevice("probe"), devices.at("SN-REAL"));
}

TEST_F(EntryPointsTest, UsbDeviceOfADeviceFollowsPlugAndUnplug) {
    startDiscovery();
    const auto id = plug("SN-USB", feature::edge);
    pass();
    const auto device = getDevices(5.0).at("SN-USB");
    EXPECT_NE(test::getUsbDevice(device), nullptr);
    // The test keeps its pointer across the unplug, so the device object lives on; what changes
    // after the next pass is the lookup, which then gives null.
    bus.unplug(id);
    pass();
    EXPECT_EQ(test::getUsbDevice(device), nullptr);
    EXPECT_EQ(test::getUsbDevice(nullptr), nullptr);
    EXPECT_EQ(test::getUsbDevice(std::make_shared<DeviceImpl>(nullptr, "virtual-sn")), nullptr);
}

// Wrapped descriptors. The discovery engine runs (startDiscovery) but no pass is made while a
// wrapped device is plugged, so only the wrapping registers it.
struct WrapCase {
    // Also becomes the suffix of the generated test name, so it has to be unique in the table and
    // made of characters GoogleTest accepts there.
    const char* name;
    // Each row breaks one condition: ForeignType the vendor id, UnknownDescriptor the descriptor
    // number, NoSerialNumber the serial text.
    uint16_t vendorId;
    std::string serial;  // USB serial text
    int wrappedFd;       // the descriptor the device carries; the test wraps 42
    std::string error;
    // GoogleTest finds this friend by argument-dependent lookup; without it a failing row would be
    // printed as raw bytes.
    friend void PrintTo(const WrapCase& row, std::ostream* out) { *out << row.name; }
};

class WrapTable : public RegistryFixture, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTable, UnusableDescriptorsGiveAnEmptyPointer) {
    const WrapCase& row = GetParam();
    startDiscovery();
    const auto before = detail::currentDevice();
    EmulatedDeviceSpec usb;
    usb.ports = {7};
    usb.vendorId = row.vendorId;
    usb.serialNumber = row.serial;
    usb.fileDescriptor = row.wrappedFd;
    EmulatedHidSpec face;
    face.uuid = row.serial;
    hid.plug(usb, face);
    EXPECT_EQ(getDevice(42), nullptr);
    EXPECT_TRUE(logs->contains(spdlog::level::err, row.error)) << row.error;
    EXPECT_EQ(detail::currentDevice(), before);
    EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, WrapTable,
    ::testing::Values(WrapCase{"ForeignType", 0x1234, "SN-FOREIGN", 42, "Cannot match usb device with fd=42"},
                      WrapCase{"UnknownDescriptor", 0x040E, "SN-ELSEWHERE", 43, "Cannot match usb device with fd=42"},
                      WrapCase{"NoSerialNumber", 0x040E, "", 42,
                               "Cannot match usb device with fd=42 because serial number is empty."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointsTest, WrappedDeviceComesUpAndItsDetachStopsDiscovery) {
    startDiscovery();
    plug("SN-OTHER", feature::edge);
    pass();
    EmulatedDeviceSpec usb;
    usb.ports = {7};
    usb.serialNumber = "SN-WRAPPED";
    usb.fileDescriptor = 42;
    EmulatedHidSpec face;
    face.uuid = "SN-WRAPPED";
    face.featureWord = feature::edge;
    const auto wrappedId = hid.plug(usb, face);

    // No pass() came between the plug and this call, so the second event and the new current
    // device result from the wrapping itself.
    const auto wrapped = getDevice(42);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->info().at("uuid"), "SN-WRAPPED");
    EXPECT_EQ(detail::currentDevice(), std::dynamic_pointer_cast<DeviceEx>(wrapped));
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events().back().device, wrapped);

    EXPECT_FALSE(detachDevice(99)) << "no device carries it";
    EXPECT_EQ(events().size(), 2u);

    // Stopping discovery joins its thread, which must not stay parked on its scan pause; the
    // passes it may make meanwhile must not find the wrapped device again on the bus.
    bus.unplug(wrappedId);
    discoveryClock.exemptParked(kScanPeriod);
    EXPECT_TRUE(detachDevice(42));
    const auto seen = events();
    // Two events existed before the detach; it adds two for the wrapped device and then one for
    // SN-OTHER, 2 + 3 = 5, and that order is checked as well.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].device, wrapped);
    EXPECT_EQ(seen[3].device, wrapped);
    EXPECT_EQ(seen[4].device->info().at("uuid"), "SN-OTHER");
    for (std::size_t i = 2; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, PLUG_EVENT_UNPLUGGED);
    }
}

TEST(UtcTime, BreaksCalendarTimeDownInUtc) {
    // 1614834367 is 18690 days of 86400 s, which lead to 2021-03-04, plus 18367 s = 5 * 3600 + 6 *
    // 60 + 7.
    const DateTime t = detail::utcDateTime(1614834367);  // 2021-03-04 05:06:07 UTC
    EXPECT_EQ((std::array<int, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::array<int, 6>{2021, 3, 4, 5, 6, 7}));

    // The current time against the standard library's calendar, within one second.
    getUTCTIme(nullptr);
    const std::time_t before = std::time(nullptr);
    DateTime now;
    getUTCTIme(&now);
    const std::time_t after = std::time(nullptr);
    const auto civil = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
        std::chrono::system_clock::from_time_t(before)));
    // The two reads bracket getUTCTIme. If the second changed between them, the result could
    // belong to either one, so the fields are compared only when both reads agree.
    if (before == after) {
        EXPECT_EQ(now.year, static_cast<int>(civil.year()));
        EXPECT_EQ(now.month, static_cast<int>(static_cast<unsigned>(civil.month())));
        EXPECT_EQ(now.day, static_cast<int>(static_cast<unsigned>(civil.day())));
        // time_t counts no leap seconds, so the remainder by 86400 is the second of the UTC day.
        EXPECT_EQ(now.hour * 3600 + now.minute * 60 + now.second, static_cast<int>(before % 86400));
    }
}

}  // namespace
}  // namespace wq::test
