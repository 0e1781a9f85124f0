// Mode, stream-start and auto-exposure commands, the accelerometer range, and the feature flags.
#include "tests/hid/hid_fixture.h"

#include <functional>

namespace wq::test {
namespace {

using FqSlam::HID;

class Modes : public HidFixture {};

// restore() is what an attach runs; the SDK reaches it through the channel's subclasses.
class RestorableHid : public HID {
public:
    // Passes the same 1 and 63 as the fixture's channel(), so a channel made here starts under the
    // same conditions as those in the other tests.
    RestorableHid(libusb_context* context, libusb_device_handle* handle) : HID(context, handle, 1, 63) {}
    using HID::restore;
};

// One row of the command table: `action` runs on a freshly opened channel, and `sent` lists the
// complete 63-byte reports it must write, in order. A report too many, a missing one or a stray
// non-zero byte in the padding fails the row.
struct CommandCase {
    const char* name;
    std::function<bool(HID&)> action;
    std::vector<Bytes> sent;
};

TEST_F(Modes, EachCommandGoesOutExactlyAndConsumesOneReply) {
    // With 6-DoF off, a mode report (19 95) is followed by BD DF; with it on, byte 3 of the mode
    // report becomes 1, byte 7 becomes 0, and A2 33 follows with the rotation in byte 4 and the
    // flip in byte 5. Each setter sends its pair at once, so two setters give four reports. The
    // auto-exposure row pins truncation to the low byte: 0x1FF goes out as FF, -1 as FF, 256 as 00
    // and 0x12345678 as 78.
    const CommandCase cases[] = {
        {"fresh restore", [](HID& h) { return static_cast<RestorableHid&>(h).restore(); },
         {report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"6-DoF with rotation 2",
         [](HID& h) { return h.setRotationOutput(HID::RotationOutput{2}) && h.setEdge6dofEnabled(true); },
         {report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01}), report({0x02, 0xBD, 0xDF, 0x01}),
          report({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00}), report({0x02, 0xA2, 0x33, 0x01, 0x02, 0x00})}},
        {"6-DoF flipped", [](HID& h) { return h.setEdge6dofEnabled(true) && h.setFlipMode(true); },
         {report({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00}), report({0x02, 0xA2, 0x33, 0x01, 0x00, 0x00}),
          report({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00}), report({0x02, 0xA2, 0x33, 0x01, 0x00, 0x01})}},
        {"UVC mode 3", [](HID& h) { return h.setUvcMode(3); },
         {report({0x02, 0x19, 0x95, 0x00, 0x03, 0x00, 0x00, 0x01}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"embedded algorithm 5", [](HID& h) { return h.setEmbeddedAlgoMode(5); },
         {report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x05}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"6-DoF off again", [](HID& h) { return h.setEdge6dofEnabled(true) && h.setEdge6dofEnabled(false); },
         {report({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00}), report({0x02, 0xA2, 0x33, 0x01, 0x00, 0x00}),
          report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"localisation on device", [](HID& h) { return h.setLocOnEdgeMode(true); },
         {report({0x02, 0x19, 0x95, 0x01, 0x03, 0x00, 0x00, 0x02}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"localisation on host", [](HID& h) { return h.setLocOnEdgeMode(false); },
         {report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x03}), report({0x02, 0xBD, 0xDF, 0x01})}},
        {"auto-exposure low bytes", [](HID& h) { return h.setAec(1, 0x1FF, -1, 256, 0x7F, 0x12345678); },
         {report({0x02, 0xE3, 0x22, 0x01, 0xFF, 0xFF, 0x00, 0x7F, 0x78})}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceId id = plug();
        // Has to be a RestorableHid, because the first row casts its HID& down to that type to
        // reach restore().
        RestorableHid channel(context, open(id));
        // Drops the traffic of the constructor, so that only the reports of the action are
        // compared.
        hid.clearCalls(id);
        EXPECT_TRUE(c.action(channel));
        EXPECT_EQ(hid.writes(id), c.sent);
        EXPECT_EQ(expectWriteReadPairs(id), c.sent.size());
        // Each pass plugs its device into port 1 again, so the channel lets go and the old device
        // leaves the bus before the next row starts with fresh state.
        channel.detachUsb();
        bus.unplug(id);
    }
}

// The UVC mode survives the replug but the algorithm does not: after setUvcMode(3) and
// setEmbeddedAlgoMode(5), the attach sends 03 in byte 4 and 01, not 05, in byte 7.
TEST_F(Modes, ReplugRestoresTheModeWithTheAlgorithmByteTiedToEdgeMode) {
    DeviceId id = plug();
    auto channel = this->channel(id);
    ASSERT_TRUE(channel->setUvcMode(3));
    ASSERT_TRUE(channel->setEmbeddedAlgoMode(5));
    channel->detachUsb();
    id = hid.replug(id);
    hid.clearCalls(id);
    ASSERT_TRUE(channel->attachUsb(context, open(id), 1, 63));
    const auto writes = hid.writes(id);
    // Attaching may write other reports first, so only the last two are checked. The assertion
    // also keeps size() - 2 from wrapping around.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], report({0x02, 0x19, 0x95, 0x00, 0x03, 0x00, 0x00, 0x01}));
    EXPECT_EQ(writes.back(), report({0x02, 0xBD, 0xDF, 0x01}));
}

TEST_F(Modes, FailedWritesAreReportedAndStopTheSequence) {
    const DeviceId id = plug();
    auto channel = this->channel(id);

    hid.clearCalls(id);
    // The trailing 1 limits the fault to one matching write. The next setUvcMode therefore gets
    // its mode report through and fails only at the stream start.
    hid.fail(id, {0x19, 0x95}, HidFault::WriteFails, 1);
    EXPECT_FALSE(channel->setUvcMode(1));
    EXPECT_TRUE(logs.contains(kError, "Failed to configure mode"));
    EXPECT_EQ(hid.writes(id).size(), 1u) << "no stream restart after a failed mode command";

    hid.fail(id, {0xBD, 0xDF}, HidFault::WriteFails, 1);
    EXPECT_FALSE(channel->setUvcMode(1));
    EXPECT_TRUE(logs.contains(kError, "IMU EDGE start command failed"));

    hid.fail(id, {0xA2, 0x33}, HidFault::WriteFails, 1);
    EXPECT_FALSE(channel->setEdge6dofEnabled(true));
    EXPECT_TRUE(logs.contains(kError, "6dof EDGE start command failed"));

    hid.fail(id, {0xE3, 0x22}, HidFault::WriteFails, 1);
    EXPECT_FALSE(channel->setAec(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(logs.contains(kError, "Fail to set AEC"));

    // A reply that cannot be read changes nothing.
    hid.fail(id, {}, HidFault::NoReply);
    // Contrast with setAccelRange and getFeatures, which need the content of the reply and fail
    // without it.
    EXPECT_TRUE(channel->setUvcMode(1));
}

TEST_F(Modes, AccelRangeIsStoredOnlyWhenItDiffers) {
    const DeviceId id = plug();
    std::array<uint8_t, 48> block = blockWithRange(2);
    block[14] = 0x05;  // NON_MAX_SUPRESSION_RANGE 5 shares the word
    block[28] = 205;
    hid.setConfigBlock(id, block);
    auto channel = this->channel(id);
    // 2 * 2047 / 2048 = 1.9990234375, which a float holds exactly, as it does the 8G value
    // 7.99609375; the comparisons below can therefore use plain equality.
    const float saturation = 2.0f * 2047.0f / 2048.0f;

    hid.clearCalls(id);
    EXPECT_TRUE(channel->setAccelRange(HID::AccelRange8G));
    const auto writes = hid.writes(id);
    // One report reads the block and one writes it back. The second is checked through its effect:
    // 8G is code 2, 2 << 6 = 0x80 in byte 15, while the 5 in byte 14 and the 205 in byte 28 must
    // stay as they were.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], report({0x02, 0x1B, 0x98}));
    std::array<uint8_t, 48> expected = block;
    expected[15] = 0x80;  // 0x8005
    EXPECT_EQ(hid.configBlock(id), expected);
    EXPECT_EQ(expectWriteReadPairs(id), 2u);

    hid.clearCalls(id);
    EXPECT_TRUE(channel->setAccelRange(HID::AccelRange8G));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({0x02, 0x1B, 0x98})}) << "nothing is sent";
    EXPECT_TRUE(logs.contains(kWarn, "Accelerometer already configured on 8G"));

    // Without the current block there is nothing to compare or modify, so the call fails and the
    // stored range stays at 8G, as the read below confirms.
    hid.fail(id, {0x1B, 0x98}, HidFault::NoReply, 1);
    EXPECT_FALSE(channel->setAccelRange(HID::AccelRange4G));

    // The threshold waits for the next bring-up; getAccelRange reads the stored range.
    auto engine = this->engine(id);
    float read = 0.f;
    EXPECT_TRUE(engine->getAccelRange(&read));
    EXPECT_EQ(read, 8.0f * 2047.0f / 2048.0f);
    // The device has held 8G since before this engine existed, so the 2G value is the engine's own
    // starting one: neither initUsb nor getAccelRange replaces it.
    EXPECT_EQ(engine->accelSaturation(), saturation);
}

class Features : public HidFixture {};

struct FeatureCase {
    uint32_t word;
    FqSlam::Features expected;
};

// Flags not named in `set` keep their default, and the tests compare the whole struct, so a flag
// raised by mistake fails as surely as a missing one.
FqSlam::Features flags(std::initializer_list<bool FqSlam::Features::*> set, int32_t code = 0) {
    FqSlam::Features features;
    features.code = code;
    for (auto member : set) {
        features.*member = true;
    }
    return features;
}

TEST_F(Features, FeatureWordGivesTheFlags) {
    using F = FqSlam::Features;
    // Bits 2 to 6 and 10 to 14 each raise one flag, in the order listed in the fourth row. Bit 16
    // raises both rgb2 and antiDistortion. gps and gpsDistance follow no single bit: 0x00010001
    // gives gps, yet 0xFFFF0380, which also has bit 16, does not.
    const FeatureCase cases[] = {
        {0x00008000, flags({&F::sonyTofIqOnly, &F::gps, &F::gpsDistance}, 7)},
        {0x00010001, flags({&F::edgeMode, &F::rgb2, &F::gps, &F::antiDistortion}, 7)},
        {0x00000002, flags({&F::mixedMode, &F::gpsDistance}, 7)},
        {0x00007C7C, flags({&F::stereo, &F::rgb, &F::tof, &F::ia, &F::sgbm, &F::eyetracking, &F::downsample,
                            &F::faceId, &F::fisheyeSwitch, &F::afRgb}, 7)},
        {0xFFFF0380, flags({&F::rgb2, &F::antiDistortion}, 7)},
    };
    const DeviceId id = plug();
    auto channel = this->channel(id);
    for (const FeatureCase& c : cases) {
        // The word changes under an open channel, and each call must send its own request, so a
        // cached answer would fail from the second row on.
        hid.setFeatures(id, 7, c.word);
        hid.clearCalls(id);
        EXPECT_TRUE(channel->getFeatures() == c.expected) << std::hex << c.word;
        EXPECT_EQ(hid.writes(id), std::vector<Bytes>{report({0x02, 0xDE, 0x62, 0x01})});
        EXPECT_EQ(expectWriteReadPairs(id), 1u);
    }
}

TEST_F(Features, InfoTextIsGolden) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    hid.setFeatures(id, 1, 0x0000104D);  // bits 0, 2, 3, 6, 12
    // Removes the lines logged while the channel was brought up, leaving the feature text as the
    // single entry.
    logs.clear();
    channel->getFeatures();
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, kInfo);
    EXPECT_EQ(logs.lines()[0].text,
              "Nembra device features:\n"
              "  Edge mode: ON\n"
              " Mixed mode: OFF\n"
              "     Stereo: ON\n"
              "        RGB: ON\n"
              "        ToF: OFF\n"
              "         IA: OFF\n"
              "       SGBM: ON\n"
              "eyetracking: OFF\n"
              "     faceID: ON");
}

TEST_F(Features, FailedRequestGivesZeroFlagsAndNoLog) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    // Code 3 and a word of all ones make any value that leaks from a failed exchange visible
    // against the zeroed struct.
    hid.setFeatures(id, 3, 0xFFFFFFFF);
    for (const HidFault fault : {HidFault::WriteFails, HidFault::NoReply, HidFault::ShortReply}) {
        hid.fail(id, {0xDE, 0x62}, fault, 1);
        logs.clear();
        EXPECT_TRUE(channel->getFeatures() == FqSlam::Features{});
        EXPECT_TRUE(logs.lines().empty());
    }
    // The reply's first bytes are not compared with the request.
    hid.fail(id, {0xDE, 0x62}, HidFault::WrongHeader, 1);
    EXPECT_EQ(channel->getFeatures().code, 3);
}

}  // namespace
}  // namespace wq::test
