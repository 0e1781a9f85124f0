// Opening, report framing and the bring-up handshake of the HID channel.
#include "tests/hid/hid_fixture.h"

#include <stdexcept>

namespace wq::test {
namespace {

// BringUp and Framing add nothing to HidFixture but a suite name each. A test here works on a
// channel, whose construction runs the whole handshake, or on an engine, whose steps the test
// calls one by one; both talk to the emulated device, whose recorded calls, log lines and clock
// sleeps are then compared.
class BringUp : public HidFixture {};
class Framing : public HidFixture {};

TEST_F(BringUp, ScriptOfANewChannel) {
    const DeviceId id = plug();
    // Stored before the channel is made, because construction already reads the configuration.
    hid.setConfigBlock(id, blockWithRange(8));
    auto channel = this->channel(id);
    ASSERT_TRUE(channel->isAttached());

    const std::vector<Bytes> expected{
        report({0x02, 0x55, 0xAA, 0x09}),        // no reply is read
        report({0x02, 0xFD, 0x66, 0x00, 0x02}),  // uuid
        report({0x02, 0x1C, 0x99}),              // version text
        report({0x02, 0x1B, 0x98}),              // static configuration
        report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01}),  // restore: mode
        report({0x02, 0xBD, 0xDF, 0x01}),                          // IMU-only stream
    };
    // The whole list is compared, so an extra, missing or reordered request fails as much as a
    // wrong byte.
    EXPECT_EQ(hid.writes(id), expected);
    const auto calls = hid.calls(id);
    ASSERT_EQ(calls.size(), 12u);  // open, hello, then five write + read pairs
    EXPECT_EQ(calls[0].kind, HidCall::Open);
    EXPECT_EQ(calls[1].kind, HidCall::Write);
    // A write right behind the hello's write shows that no read came between them; a read would
    // stand here and bring the total to 13.
    EXPECT_EQ(calls[2].kind, HidCall::Write);

    EXPECT_EQ(channel->uuid(), "EMULATED-UUID-0001");
    EXPECT_EQ(channel->deviceVersion(), "V2.3P5|GRAYFINCH|x|V1.3");
    EXPECT_EQ(channel->softwareVersion(), Version(2, 3, 5));
    // The version text is split at the bars: the first field gives 2.3.5, the last one, V1.3, has
    // no patch part and yields patch 0.
    EXPECT_EQ(channel->hardwareVersion(), Version(1, 3, 0));
    EXPECT_EQ(channel->codeName(), "GRAYFINCH");
    EXPECT_EQ(channel->hardware(), FqSlam::HID::GRAYFINCH);
    EXPECT_TRUE(logs.contains(kInfo, "Device Version: V2.3P5|GRAYFINCH|x|V1.3"));
    EXPECT_EQ(channel->getContext(), context);
    EXPECT_EQ(channel->getHandle(), handles.back());
    EXPECT_EQ(channel->getLogger()->name(), "wq-hid-sdk-logger");
}

TEST_F(BringUp, UuidIsReadAfterNineFailuresAndEmptyAfterTen) {
    const DeviceId id = plug();
    const Bytes uuidCommand{0xFD, 0x66, 0x00, 0x02};
    auto engine = this->engine(id);

    // Nine faults leave the tenth attempt to succeed; the ten below use up every attempt, so the
    // limit is pinned from both sides.
    hid.fail(id, uuidCommand, HidFault::NoReply, 9);
    EXPECT_TRUE(engine->readUuid());
    EXPECT_EQ(engine->uuid(), "EMULATED-UUID-0001");

    hid.clearCalls(id);
    hid.fail(id, uuidCommand, HidFault::WrongHeader, 10);
    EXPECT_FALSE(engine->readUuid());
    // The uuid read successfully above is dropped, not kept, once a later read fails.
    EXPECT_EQ(engine->uuid(), "");
    EXPECT_EQ(expectWriteReadPairs(id), 10u);
    EXPECT_TRUE(clock.sleeps().empty()) << "the uuid attempts follow each other without a pause";

    hid.fail(id, uuidCommand, HidFault::ShortReply, 10);
    EXPECT_FALSE(engine->readUuid());
}

TEST_F(BringUp, UuidTextStopsAtZeroOrAfterFortyEightCharacters) {
    const DeviceId id = plug();
    auto engine = this->engine(id);
    // Ten digits follow the 48 letters, so any character taken past the limit would show up in the
    // result.
    const std::string long58 = std::string(48, 'U') + "0123456789";
    hid.setUuid(id, long58);
    EXPECT_TRUE(engine->readUuid());
    EXPECT_EQ(engine->uuid(), std::string(48, 'U'));

    // Exactly 48 characters leave no terminating zero within the limit; the text must end by
    // length alone.
    hid.setUuid(id, std::string(48, 'W'));
    EXPECT_TRUE(engine->readUuid());
    EXPECT_EQ(engine->uuid(), std::string(48, 'W'));

    // Shorter than the uuid before it: nothing of the 48 W characters may remain behind the new
    // text.
    hid.setUuid(id, "SHORT");
    EXPECT_TRUE(engine->readUuid());
    EXPECT_EQ(engine->uuid(), "SHORT");
}

TEST_F(BringUp, FiftyVersionFailuresWithVirtualPausesThenTheWarning) {
    const DeviceId id = plug();
    // Given no count, the fault lasts for all 50 attempts. A channel without a version still
    // attaches, with an empty text and a default Version.
    hid.fail(id, {0x1C, 0x99}, HidFault::NoReply);
    auto channel = this->channel(id);
    EXPECT_TRUE(channel->isAttached());

    int versionRequests = 0;
    for (const Bytes& written : hid.writes(id)) {
        versionRequests += written == report({0x02, 0x1C, 0x99}) ? 1 : 0;
    }
    EXPECT_EQ(versionRequests, 50);
    EXPECT_EQ(clock.sleepCount(100ms), 49) << "a pause between two attempts";
    // The total equals the count of 100 ms pauses, so no other bring-up step sleeps. The clock is
    // virtual, and the 4.9 seconds cost no real time.
    EXPECT_EQ(clock.sleeps().size(), 49u);
    EXPECT_EQ(logs.count(kWarn, "Failed to read version"), 50);
    EXPECT_TRUE(logs.contains(kWarn, "Failed to get device version"));
    EXPECT_EQ(channel->deviceVersion(), "");
    EXPECT_EQ(channel->softwareVersion(), Version());
}

TEST_F(BringUp, VersionAnsweredAfterRetries) {
    const DeviceId id = plug();
    // Three failed writes give three pauses and the fourth attempt succeeds. A failed write is
    // logged as a request failure, unlike the missing reply in the test above.
    hid.fail(id, {0x1C, 0x99}, HidFault::WriteFails, 3);
    auto channel = this->channel(id);
    EXPECT_EQ(logs.count(kWarn, "Failed to request version"), 3);
    EXPECT_EQ(clock.sleepCount(100ms), 3);
    EXPECT_EQ(channel->softwareVersion(), Version(2, 3, 5));
}

TEST_F(BringUp, SaturationFollowsTheConfiguredAccelerometerRange) {
    for (const int range : {2, 4, 8, 16}) {
        // The range doubles as the port number, which gives each of the four devices a port of its
        // own.
        const DeviceId id = plug({static_cast<uint8_t>(range)});
        hid.setConfigBlock(id, blockWithRange(range));
        auto engine = this->engine(id);
        engine->init();
        // Full scale is 2048 steps and the largest reading 2047 of them: a 2 g range saturates at
        // 1.9990234375.
        EXPECT_EQ(engine->accelSaturation(), static_cast<float>(range) * 2047.0f / 2048.0f) << range << " g";
    }
    EXPECT_EQ(8.0f * 2047.0f / 2048.0f, 7.99609375f);
}

TEST_F(BringUp, UnreadableConfigurationKeepsTheSaturation) {
    const DeviceId id = plug();
    hid.setConfigBlock(id, blockWithRange(16));
    auto engine = this->engine(id);
    engine->init();
    ASSERT_EQ(engine->accelSaturation(), 16.0f * 2047.0f / 2048.0f);
    // The device now holds a different range, so a value still at 16 g can only be the one kept
    // from the first init.
    hid.setConfigBlock(id, blockWithRange(4));
    // One fault is enough to lose the configuration: a second attempt would have succeeded and set
    // the 4 g value.
    hid.fail(id, {0x1B, 0x98}, HidFault::NoReply, 1);
    engine->init();
    EXPECT_EQ(engine->accelSaturation(), 16.0f * 2047.0f / 2048.0f);
    EXPECT_TRUE(logs.contains(kWarn, "Failed to get device configuration (accel range)"));
}

TEST_F(BringUp, NullContextHandleOrDeviceThrow) {
    const DeviceId id = plug();
    libusb_device_handle* handle = open(id);
    // Returns the exception's text, or a marker if construction succeeds. Null arguments throw,
    // whereas a bad report length or an absent interface leaves a detached channel, as the next
    // tests show.
    auto message = [&](libusb_context* c, libusb_device_handle* h) {
        try {
            FqSlam::HID channel(c, h, 1, 63);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message(nullptr, handle), "Invalid libusb_context");
    EXPECT_EQ(message(context, nullptr), "Invalid libusb_device_handle");
    // Both pointers are valid here; it is the lookup of the device behind the handle that fails,
    // once.
    bus.failGetDevice(1);
    EXPECT_EQ(message(context, handle), "Invalid libusb_device");
}

TEST_F(BringUp, ReportLengthOutsideOneToOneHundredTwentyEightStaysDetached) {
    const DeviceId id = plug();
    // Zero and -1 lie below the accepted range and 129 just above it; 128, the largest accepted
    // length, follows after the loop.
    for (const int length : {0, -1, 129}) {
        auto channel = this->channel(id, length);
        EXPECT_FALSE(channel->isAttached());
        EXPECT_TRUE(logs.contains(kError, "Invalid HID report length: " + std::to_string(length)));
    }
    EXPECT_TRUE(hid.writes(id).empty());
    auto channel = this->channel(id, 128);
    EXPECT_TRUE(channel->isAttached());
    EXPECT_EQ(hid.writes(id).front().size(), 128u);
}

TEST_F(BringUp, NoInterfaceMeansDetached) {
    const DeviceId id = bus.plug(usbSpec({1}));  // a USB device without a HID face
    auto channel = this->channel(id);
    EXPECT_FALSE(channel->isAttached());
    EXPECT_TRUE(logs.contains(kError, "Failed to open HID, the device must have left in the mean time."));
    // A detached channel stays usable as an object: write and read return false and log instead of
    // touching a device.
    EXPECT_FALSE(channel->write({0x02, 0x01}));
    EXPECT_TRUE(logs.contains(kError, "No HID available to write"));
    uint8_t buffer[63];
    EXPECT_FALSE(channel->read(buffer, 63));
    EXPECT_TRUE(logs.contains(kError, "No HID available to read"));
}

TEST_F(BringUp, DetachKeepsIdentityAndAttachRefreshesIt) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    channel->detachUsb();
    EXPECT_FALSE(channel->isAttached());
    // Detaching closes the interface, while the uuid read earlier stays available.
    EXPECT_EQ(hid.openCount(), 0);
    EXPECT_EQ(channel->uuid(), "EMULATED-UUID-0001");
    // Changed while detached, so that the new text can only come from a fresh read during
    // attachUsb.
    hid.setUuid(id, "SECOND");
    EXPECT_TRUE(channel->attachUsb(context, handles.back(), 1, 63));
    EXPECT_EQ(channel->uuid(), "SECOND");
}

TEST_F(Framing, CommandsArePaddedOrCutToTheReportLength) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    // Drops the handshake's writes, so that the indices below count only this test's.
    hid.clearCalls(id);

    EXPECT_TRUE(channel->write({0x02, 0x11, 0x22}));
    // The values run from 2 to 129 without a repeat, so a cut at the wrong place or a shifted copy
    // cannot go unnoticed.
    Bytes full(128);
    for (std::size_t i = 0; i < full.size(); ++i) {
        full[i] = static_cast<uint8_t>(i + 2);
    }
    EXPECT_TRUE(channel->write(full.data(), 128));
    const auto writes = hid.writes(id);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], report({0x02, 0x11, 0x22}));
    EXPECT_EQ(writes[1], Bytes(full.begin(), full.begin() + 63));
}

TEST_F(Framing, SizeErrorsNameTheFirstFourBytes) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    hid.clearCalls(id);
    Bytes big(129, 0);
    big[0] = 2, big[1] = 253, big[2] = 102, big[3] = 7;
    EXPECT_FALSE(channel->write(big.data(), 129));
    EXPECT_TRUE(logs.contains(kError, "HID write size error: 2 253 102 7"));
    // For a negative size or a null pointer the message shows four zeros, since there are no bytes
    // to quote.
    EXPECT_FALSE(channel->write(big.data(), -1));
    EXPECT_FALSE(channel->write(nullptr, 3));
    EXPECT_EQ(logs.count(kError, "HID write size error: 0 0 0 0"), 2);

    EXPECT_FALSE(channel->read(big.data(), 129));
    // The read error quotes the caller's buffer as it was passed in, not data from the device.
    EXPECT_TRUE(logs.contains(kError, "HID read size error: 2 253 102 7"));
    EXPECT_FALSE(channel->read(big.data(), 0));
    EXPECT_FALSE(channel->read(big.data(), -5));
    // Zero and negative read sizes take another path than too large ones: a warning without bytes.
    EXPECT_EQ(logs.count(kWarn, "Invalid size to read"), 2);
    EXPECT_TRUE(hid.calls(id).empty()) << "nothing reaches the device";
}

TEST_F(Framing, ReadsCopyWhatTheCallerAskedFor) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    hid.setFeatures(id, 9, 0x04030201);
    ASSERT_TRUE(channel->write({0x02, 0xDE, 0x62, 0x01}));
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_TRUE(channel->read(buffer, 6));
    // Six bytes end in the middle of the little-endian value 01 02 03 04; the last two buffer
    // bytes keep their fill.
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x01, 0xDE, 0x62, 9, 1, 2, 0xEE, 0xEE}));

    hid.fail(id, {}, HidFault::ShortReply, 1);
    EXPECT_FALSE(channel->read(buffer, 6));
}

TEST_F(Framing, EngineReadRefusesMoreThan256BytesBeforeTouchingTheBuffer) {
    const DeviceId id = plug();
    auto engine = this->engine(id);
    // Larger than the refused size, so that even a full 257-byte fill would stay inside the vector
    // and show in the comparison.
    Bytes buffer(300, 0xEE);
    EXPECT_FALSE(engine->read(buffer.data(), 257));
    EXPECT_TRUE(logs.contains(kWarn, "Invalid size to read"));
    EXPECT_EQ(buffer, Bytes(300, 0xEE));
}

TEST_F(Framing, ReadToNullLengths) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    hid.clearCalls(id);
    EXPECT_TRUE(channel->readToNull(-1));  // 128 requested; the device's 63-byte report is a whole report
    // A length of 200 is logged as an error but still read; 300 is refused before any call.
    EXPECT_TRUE(channel->readToNull(200));
    EXPECT_TRUE(logs.contains(kError, "HID_Private::readToNull: 200"));
    EXPECT_FALSE(channel->readToNull(300));
    const auto calls = hid.calls(id);
    ASSERT_EQ(calls.size(), 2u) << "the 300-byte read never reaches the device";
    EXPECT_EQ(calls[0].result, 63);

    // The fault lets the write through and removes the device afterwards, so the next read and the
    // write after it both fail.
    hid.fail(id, {}, HidFault::UnplugAfterWrite, 1);
    EXPECT_TRUE(channel->write({0x02, 0x42}));
    EXPECT_FALSE(channel->readToNull(63)) << "the device left between write and read";
    EXPECT_FALSE(channel->write({0x02, 0x42}));
}

}  // namespace
}  // namespace wq::test
