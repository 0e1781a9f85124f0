// The uuid workaround that names default-type devices reporting the serial "0.0", alone and as
// USB discovery's serial-number override.
#include "tests/hid/hid_fixture.h"
#include "transport/usb/src/usb_private.h"

#include <stdexcept>

namespace wq::test {
namespace {

// Calls the serial workaround on hand-built device records, without USB discovery, except in the
// last test, which runs the real discovery loop.
class SerialWorkaround : public HidFixture {
protected:
    // Opens the handle first because the device pointer is looked up from it. Type and serial are
    // the only inputs a test varies.
    FqSlam::USB_Device record(DeviceId id, const std::string& serial, bool defaultType = true) {
        FqSlam::USB_Device device;
        device.vendorId = 0x040E;
        device.productId = 0xF408;
        device.isDefaultDevice = defaultType;
        device.serialNumber = serial;
        device.context = context;
        device.handle = open(id);
        device.device = bus.get_device(device.handle);
        return device;
    }
};

TEST_F(SerialWorkaround, ZeroZeroOnTheDefaultTypeBecomesTheUuidAfterOneSecond) {
    const DeviceId id = plug();
    const FqSlam::USB_Device device = record(id, "0.0");
    EXPECT_EQ(FqSlam::workaround_getNembraSerialNumberWithHid(&device), "EMULATED-UUID-0001");
    // The exact list also rules out any retry pause: the first uuid read is answered, so the
    // one-second wait is the only sleep.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::microseconds>{1000ms}));
    EXPECT_EQ(hid.openCount(), 0) << "the temporary channel closed its interface";
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({0x02, 0xFD, 0x66, 0x00, 0x02})});
}

// Both conditions are needed: "0.0" on another type and "SN42" on the default type each come back
// as they are. No sleep and no HID call may happen, so the decision precedes any traffic.
TEST_F(SerialWorkaround, OtherSerialsAndTypesKeepTheirSerial) {
    const DeviceId id = plug();
    const FqSlam::USB_Device foreign = record(id, "0.0", false);
    EXPECT_EQ(FqSlam::workaround_getNembraSerialNumberWithHid(&foreign), "0.0");
    const FqSlam::USB_Device named = record(id, "SN42");
    EXPECT_EQ(FqSlam::workaround_getNembraSerialNumberWithHid(&named), "SN42");
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(hid.calls(id).empty());
}

TEST_F(SerialWorkaround, NoUuidGivesTheDefaultAfterTenPauses) {
    const DeviceId id = plug();
    hid.fail(id, {0xFD, 0x66}, HidFault::NoReply);
    const FqSlam::USB_Device device = record(id, "0.0");
    EXPECT_EQ(FqSlam::HID::getUuidWorkaround(&device), "NEMBRA123456789");
    // Ten reads with ten pauses means that the last failed read is followed or preceded by a pause
    // like the others.
    EXPECT_EQ(clock.sleepCount(500ms), 10);
    EXPECT_EQ(hid.writes(id).size(), 100u) << "ten uuid reads of ten attempts each";
    EXPECT_TRUE(logs.contains(kWarn, "HID uuid is not a string, use default uuid: NEMBRA123456789"));
}

TEST_F(SerialWorkaround, UuidAnsweredOnTheThirdRead) {
    const DeviceId id = plug();
    // The 25 lost replies use up two reads of ten attempts and five attempts of the third, whose
    // sixth is answered. Hence two pauses.
    hid.fail(id, {0xFD, 0x66}, HidFault::NoReply, 25);
    const FqSlam::USB_Device device = record(id, "0.0");
    EXPECT_EQ(FqSlam::HID::getUuidWorkaround(&device), "EMULATED-UUID-0001");
    EXPECT_EQ(clock.sleepCount(500ms), 2);
}

TEST_F(SerialWorkaround, NullDeviceThrows) {
    for (auto function : {&FqSlam::HID::getUuidWorkaround, &FqSlam::workaround_getNembraSerialNumberWithHid}) {
        try {
            function(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid USB device, cannot get serial number.");
        }
    }
}

TEST_F(SerialWorkaround, DiscoveryWithTheOverrideRegistersTheDeviceUnderItsUuid) {
    clock.hold(100ms);  // the hot-plug loop's period: one step, one pass
    bus.setHotplugCapable(true);
    auto discovery = std::make_unique<FqSlam::USB_Private>();
    // Installed before start, so the loop's first pass already has it.
    discovery->setCustomSerialNumberOverride(&FqSlam::workaround_getNembraSerialNumberWithHid);
    discovery->start();
    ASSERT_TRUE(clock.waitParked(100ms));

    EmulatedDeviceSpec spec = usbSpec({2});
    spec.serialNumber = "0.0";
    EmulatedHidSpec face;
    face.uuid = "UUID-OF-DEVICE";
    // Counted before the plug, so an arrival delivered at once is not missed by the wait.
    const int delivered = bus.deliveredEvents();
    hid.plug(spec, face);
    // The fixture's own context never handles events, so wait for the discovery's arrival only.
    ASSERT_TRUE(bus.waitFor([&] { return bus.deliveredEvents() > delivered; }));
    ASSERT_TRUE(clock.step(100ms));

    const auto devices = discovery->getDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.begin()->first, "UUID-OF-DEVICE");
    EXPECT_NE(devices.begin()->second.handle, nullptr);
    // One long sleep shows that the workaround ran once for the one device.
    EXPECT_EQ(clock.sleepCount(1000ms), 1);
    // Releases the held sleeps before the discovery is destroyed, so its loop is not still parked
    // when it shuts down.
    clock.unholdAll();
    discovery.reset();
}

}  // namespace
}  // namespace wq::test
