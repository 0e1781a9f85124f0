// The auto-exposure commands, driven through an edge channel's aecControl() on the emulated device.
#include "tests/edge/edge_fixture.h"

#include <climits>
#include <functional>
#include <limits>

namespace wq::test {
namespace {

using FqSlam::AECControl;

// Bytes 0 to 2 are the command's header and the settings start at byte 3. The copy does not check
// the length, so the list must fit in the report.
Bytes aec(std::initializer_list<uint8_t> bytes3to8) {
    Bytes request = report({0x02, 0xE3, 0x22});
    std::copy(bytes3to8.begin(), bytes3to8.end(), request.begin() + 3);
    return request;
}

// The action returns true only if every command in it succeeded; sent lists the expected reports
// in call order, one per command.
struct AecCase {
    const char* name;
    std::function<bool(AECControl&)> action;
    std::vector<Bytes> sent;
};

class AutoExposure : public EdgeFixture {};

// Byte 3 is 0 for automatic and 1 for manual. Automatic reports carry the two brightness values
// scaled by 40 / 255, then integration time and damping; manual ones carry gain and time as
// little-endian 16-bit values in 1/256 steps. The time limit 65.792 × 256 = 16842.75 is cut to
// 16842 = 0x41CA, sent as 0xCA, 0x41.
TEST_F(AutoExposure, RequestsFollowTheSwitchAndTheStoredSettings) {
    const AecCase cases[] = {
        {"defaults, automatic", [](AECControl& a) { return a.enable(); }, {aec({0, 0, 11, 11, 50, 25})}},
        {"defaults, manual: gain 2816, time 655", [](AECControl& a) { return a.disable(); },
         {aec({1, 0, 0x00, 0x0B, 0x8F, 0x02})}},
        {"brightness clamped and stored", [](AECControl& a) { return a.setTartgetBrightness(300, -5) && a.configure(); },
         {aec({0, 0, 40, 0, 50, 25}), aec({0, 0, 40, 0, 50, 25})}},
        {"exposure time clamped to 65.792", [](AECControl& a) { return a.disable() && a.setManualExposureTime(100.f); },
         {aec({1, 0, 0x00, 0x0B, 0x8F, 0x02}), aec({1, 0, 0x00, 0x0B, 0xCA, 0x41})}},
        {"gain clamped to 24", [](AECControl& a) { return a.disable() && a.setManualExposureGain(30.f); },
         {aec({1, 0, 0x00, 0x0B, 0x8F, 0x02}), aec({1, 0, 0x00, 0x18, 0x8F, 0x02})}},
        {"damping and integration clamped", [](AECControl& a) {
             // Damping 2 is limited to 1 and sent as 50, which the two later reports repeat
             // because it was stored. The chain stops at the first command that returns false.
             return a.setDampingFactor(2.f) && a.setMaxIntegrationTime(-1.f) && a.setMaxIntegrationTime(30.f);
         },
         {aec({0, 0, 11, 11, 50, 50}), aec({0, 0, 11, 11, 0, 50}), aec({0, 0, 11, 11, 255, 50})}},
        {"NaN through the setters is the lower bound",
         [](AECControl& a) { return a.setDampingFactor(kNaN) && a.setMaxIntegrationTime(kNaN); },
         {aec({0, 0, 11, 11, 50, 0}), aec({0, 0, 11, 11, 0, 0})}},
        {"configure: low bytes of saturated values",
         [](AECControl& a) { return a.configure(true, INT_MAX, INT_MIN, kNaN, kInf, 0.f, 0.f); },
         // INT_MAX × 40 / 255 = 336860179 (low byte 0x13); INT_MIN × 40 / 255 = -336860180 (0xEC).
         {aec({0, 0, 0x13, 0xEC, 0xFF, 0x00})}},
        {"configure: manual low 16 bits", [](AECControl& a) { return a.configure(false, 0, 0, 0.f, 0.f, kNaN, 300.f); },
         // 300 × 256 = 76800 = 0x12C00.
         {aec({1, 0, 0x00, 0x2C, 0x00, 0x00})}},
        {"configure: negative infinity", [](AECControl& a) { return a.configure(false, 0, 0, 0.f, 0.f, -kInf, kInf); },
         {aec({1, 0, 0xFF, 0xFF, 0x00, 0x00})}},
    };
    // Settings persist between commands, so each case opens the edge again: the expected bytes
    // count from the defaults.
    for (const AecCase& c : cases) {
        SCOPED_TRACE(c.name);
        openEdge();
        EXPECT_TRUE(c.action(edge->aecControl()));
        EXPECT_EQ(sent(), c.sent);
    }
}

// A setting is kept only once its report was written. The brightness of 0 is refused, so the next
// configure() still sends the default 11, 11.
TEST_F(AutoExposure, FailedWriteKeepsThePreviousSettings) {
    openEdge();
    hid.fail(device, {0xE3, 0x22}, HidFault::WriteFails, 1);
    EXPECT_FALSE(edge->aecControl().setTartgetBrightness(0, 0));
    // Drops the failed attempt from the record, so that sent() holds only the report of
    // configure().
    hid.clearCalls(device);
    EXPECT_TRUE(edge->aecControl().configure());
    EXPECT_EQ(sent(), (std::vector<Bytes>{aec({0, 0, 11, 11, 50, 25})}));
}

TEST_F(AutoExposure, CommandsFollowTheEdgeChannelThroughDetachAndAttach) {
    openEdge();
    AECControl& control = edge->aecControl();
    // Full brightness is sent as 40, 40, which sets the stored values apart from the default 11,
    // 11 after the new device is attached.
    ASSERT_TRUE(control.setTartgetBrightness(255, 255));
    edge->detachUsb();
    hid.clearCalls(device);
    EXPECT_FALSE(control.enable());
    // This damping must not be stored either: it would be sent as 50, but the report after
    // attaching still ends in 25.
    EXPECT_FALSE(control.setDampingFactor(1.f));
    EXPECT_TRUE(hid.calls(device).empty());

    auto [replugged, channel] = otherDevice();
    edge->attachUsb(channel);
    EXPECT_TRUE(control.configure());
    // The reference taken before the detach now reaches the new device with the brightness stored
    // earlier, and the old device receives nothing more.
    EXPECT_EQ(sent(replugged), (std::vector<Bytes>{aec({0, 0, 40, 40, 50, 25})}));
    EXPECT_TRUE(hid.calls(device).empty());
}

}  // namespace
}  // namespace wq::test
