// The VSC facade on the emulated device: binding, the attach errors, replug restore of the open
// streams, and what a detached channel refuses.
#include "tests/vsc/vsc_device_fixture.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstring>
#include <set>
#include <functional>
#include <stdexcept>

namespace wq::test {
namespace {

using FqSlam::VSC;
using FqSlam::VSC_Private;

constexpr auto kError = spdlog::level::err;

Bytes probe(uint8_t format, uint8_t frame, uint32_t interval) {
    Bytes bytes(26, 0);
    bytes[2] = format;
    bytes[3] = frame;
    std::memcpy(bytes.data() + 4, &interval, 4);
    return bytes;
}

const Request kTransferMode2 = cameraControl(14, {14, 7, 2});

class VscBinding : public VscDeviceFixture {};

TEST_F(VscBinding, BindingSendsTransferModeToTheStereoInterfaceAndStartsTheEngine) {
    TestVsc vsc(hid);
    EXPECT_EQ(requests(), std::vector<Request>{kTransferMode2});
    EXPECT_TRUE(vsc.engine()->running());
    EXPECT_EQ(vsc.getContext(), device.context);
    EXPECT_EQ(vsc.getHandle(), device.handle);
    EXPECT_EQ(vsc.hid(), hid);
    EXPECT_TRUE(bus.waitFor([&] { return vsc.getVscThreadId() != 0; }));  // written by the publisher when it starts
    EXPECT_EQ(bus.interfaces().claimed, std::set<int>{2});
    // Firmware 2.3.5 is newer than 0.8.2: colour payloads carry their header.
    EXPECT_TRUE(vsc.engine()->m_rgb_codec_header);
    EXPECT_STREQ(VSC::version(), "4.0.0-1");
}

class VscOldFirmware : public VscDeviceFixture {
    EmulatedHidSpec hidSpec() const override {
        EmulatedHidSpec spec;
        spec.versionText = "V0.8P2|GRAYFINCH|x|V1.3";
        return spec;
    }
};

TEST_F(VscOldFirmware, FirmwareUpToZeroEightTwoReadsColourWithoutHeader) {
    TestVsc vsc(hid);
    EXPECT_FALSE(vsc.engine()->m_rgb_codec_header);
}

TEST_F(VscBinding, AttachErrorsThrowTheirTextAndLeaveTheChannelDetached) {
    struct Row {
        const char* text;
        std::function<void(VSC&)> attach;
    };
    const std::vector<Row> rows = {
        {"Invalid libusb context", [](VSC& v) { v.attachUsb(std::shared_ptr<FqSlam::HID>()); }},
        {"Invalid libusb context", [&](VSC& v) { v.attachUsb(nullptr, device.handle); }},
        {"Invalid libusb handle", [&](VSC& v) { v.attachUsb(device.context, nullptr); }},
        {"Failed to get device",
         [&](VSC& v) {
             bus.failGetDevice(1);
             v.attachUsb(hid);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TestVsc vsc(hid);
        ASSERT_TRUE(vsc.startStereoStreaming());
        bus.clearControlTransfers();
        try {
            row.attach(vsc);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.text);
        }
        EXPECT_EQ(vsc.getHandle(), nullptr);
        EXPECT_FALSE(vsc.engine()->running());
        EXPECT_TRUE(vsc.engine()->m_stereo_enabled);
        logs.clear();
        EXPECT_FALSE(vsc.setTofMode(1));
        EXPECT_TRUE(logs.contains(kError, "VSC channel has no device"));
        EXPECT_TRUE(requests().empty());
    }
    EXPECT_THROW(VSC(nullptr, device.handle), std::runtime_error);
}

TEST_F(VscBinding, ADetachedChannelFailsAtOnceWithoutTouchingTheClosedHandle) {
    TestVsc vsc(hid);
    ASSERT_TRUE(vsc.startStereoStreaming());
    ASSERT_NO_FATAL_FAILURE(replug(vsc));  // the old handle is closed now; the new one is not bound
    const auto stats = bus.stats(deviceId);
    logs.clear();
    EXPECT_FALSE(vsc.startRgbStreaming(1, 1, 0));
    EXPECT_FALSE(vsc.setRgbFrameRate(30, 0));
    EXPECT_FALSE(vsc.engine()->running());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(bus.stats(deviceId).calls, stats.calls);
    EXPECT_EQ(logs.count(kError, "VSC channel has no device"), 2);
    EXPECT_TRUE(vsc.engine()->m_stereo_enabled);  // kept for the next attach
}

TEST_F(VscBinding, AReplugSendsTheLastTransferModeAgain) {
    VSC vsc(hid);
    ASSERT_TRUE(vsc.setRgbAwb(3, 0));
    EXPECT_EQ(requests().back(), cameraControl(3, {0, 7, 3}));
    ASSERT_NO_FATAL_FAILURE(replug(vsc));
    vsc.attachUsb(hid);
    EXPECT_EQ(requests(), std::vector<Request>{cameraControl(14, {14, 7, 3})});
}

TEST_F(VscBinding, WithoutHidTheChannelBindsOnContextAndHandleAndHidSettingsRefuse) {
    testing::internal::CaptureStdout();
    TestVsc vsc(device.context, device.handle);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("VSC without HID support\n"));
    EXPECT_EQ(requests(), std::vector<Request>{kTransferMode2});
    EXPECT_TRUE(vsc.engine()->running());
    EXPECT_EQ(vsc.hid(), nullptr);
    hidFace.clearCalls(deviceId);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vsc.setIrEnabled(true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No HID in VSC\n");
    EXPECT_TRUE(hidFace.calls(deviceId).empty());
}

TEST_F(VscBinding, IrIsOneHidCommandFollowedByOneReplyRead) {
    VSC vsc(hid);
    for (const bool on : {true, false}) {
        hidFace.clearCalls(deviceId);
        EXPECT_TRUE(vsc.setIrEnabled(on));
        const auto calls = hidFace.calls(deviceId);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, HidCall::Write);
        EXPECT_EQ(Bytes(calls[0].bytes.begin(), calls[0].bytes.begin() + 5), (Bytes{2, 0x10, 0xF5, 2, on ? uint8_t(1) : uint8_t(0)}));
        EXPECT_EQ(calls[1].kind, HidCall::GetInputReport);
        EXPECT_EQ(calls[1].requested, 63u);
    }
    hidFace.fail(deviceId, {0x10, 0xF5, 0x02}, HidFault::WriteFails, 1);
    EXPECT_FALSE(vsc.setIrEnabled(true));
}

TEST_F(VscBinding, FaceIdentificationIsKeptForTheToFProcessing) {
    TestVsc vsc(hid);
    EXPECT_FALSE(vsc.engine()->m_sony_tof_face_id);
    vsc.setSonyTofFaceID(true);
    EXPECT_TRUE(vsc.engine()->m_sony_tof_face_id);
}

// ---- replug restore ----------------------------------------------------------------------------

FqSlam::sgbm_config customSgbm() {
    FqSlam::sgbm_config config;
    config.enable_point_cloud = 1;
    config.baseline = 0.12f;
    config.device_param5 = 42;
    return config;
}

Bytes sgbmBytes(const FqSlam::sgbm_config& config) {
    Bytes bytes(sizeof config);
    std::memcpy(bytes.data(), &config, sizeof config);
    return bytes;
}

struct RestoreRow {
    const char* name;
    std::function<void(VSC&)> open;        // before the replug
    std::vector<ControlAnswer> answers;    // for the requests after the replug
    std::vector<Request> expected;         // after the transfer mode
};

void PrintTo(const RestoreRow& row, std::ostream* out) { *out << row.name; }

const Request kColour0 = {0x43, 0x01, 0x0200, 3, probe(2, 1, 333333)};
const Request kColour1 = {0x43, 0x01, 0x0200, 23, probe(2, 1, 333333)};
const Request kTof = {0x43, 0x01, 0x0200, 5, probe(4, 3, 666666)};
const Request kStereo = {0x43, 0x01, 0x0200, 14, probe(1, 1, 333333)};
const Request kStereoB = {0x43, 0x01, 0x0200, 20, probe(1, 1, 333333)};
const Request kEyes = {0x43, 0x01, 0x0200, 12, probe(1, 1, 333333)};
const Request kSgbm = {0x41, 0x01, 0x0200, 8, sgbmBytes(customSgbm())};
const Request kAudio = {0x43, 0x11, 0x575A, 6, Bytes(26, 0)};
const Request kSpeaker = {0x43, 0x11, 0x575A, 7, Bytes(26, 0)};
const Request kThermal = {0x43, 0x01, 0x0200, 13, Bytes(26, 0)};
const Request kEdgeLoc = {0x43, 0x01, 0x0200, 18, Bytes(26, 0)};

void openAll(VSC& v) {
    const auto sgbm = customSgbm();
    // Opened in an order unlike the restore order.
    ASSERT_TRUE(v.startEdgeLocStreaming());
    ASSERT_TRUE(v.startThermalStreaming());
    ASSERT_TRUE(v.startSpeakerStreaming());
    ASSERT_TRUE(v.startAudioStreaming());
    ASSERT_TRUE(v.startStereoDepthStreaming(VSC::SGBM_TYPE(0x21), &sgbm));
    ASSERT_TRUE(v.startEyetrackingStreaming());
    ASSERT_TRUE(v.startStereoBStreaming());
    ASSERT_TRUE(v.startStereoStreaming());
    ASSERT_TRUE(v.startTofStreaming(4, 3));
    ASSERT_TRUE(v.startRgbStreaming(2, 1, 1));
    ASSERT_TRUE(v.startRgbStreaming(2, 1, 0));
    ASSERT_TRUE(v.startCnnStreaming());
}

class VscRestore : public VscDeviceFixture, public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(VscRestore, AttachAfterReplugRestartsExactlyTheOpenStreams) {
    const RestoreRow& row = GetParam();
    TestVsc vsc(hid);
    row.open(vsc);
    VSC_Private& e = *vsc.engine();
    const std::vector<bool> flags = {e.m_cnn_enabled, e.m_rgb_enabled, e.m_rgb2_enabled, e.m_tof_enabled,
                                     e.m_stereo_enabled, e.m_stereo_b_enabled, e.m_eyetracking_enabled,
                                     e.m_sgbm_enabled, e.m_audio_enabled, e.m_speaker_enabled,
                                     e.m_thermal_enabled, e.m_edge_loc_enabled};
    ASSERT_NO_FATAL_FAILURE(replug(vsc));
    EXPECT_FALSE(e.running());
    bus.scriptControl(row.answers);
    vsc.attachUsb(hid);
    std::vector<Request> expected{kTransferMode2};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(requests(), expected);
    EXPECT_TRUE(e.running());
    // A failed restart keeps its flag for the next replug.
    EXPECT_EQ((std::vector<bool>{e.m_cnn_enabled, e.m_rgb_enabled, e.m_rgb2_enabled, e.m_tof_enabled,
                                 e.m_stereo_enabled, e.m_stereo_b_enabled, e.m_eyetracking_enabled, e.m_sgbm_enabled,
                                 e.m_audio_enabled, e.m_speaker_enabled, e.m_thermal_enabled, e.m_edge_loc_enabled}),
              flags);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VscRestore,
    ::testing::Values(
        RestoreRow{"nothing open", [](VSC&) {}, {}, {}},
        RestoreRow{"colour camera 1 with its indexes", [](VSC& v) { ASSERT_TRUE(v.startRgbStreaming(2, 1, 1)); }, {},
                   {kColour1}},
        RestoreRow{"ToF with its indexes at 15 fps", [](VSC& v) { ASSERT_TRUE(v.startTofStreaming(4, 3)); }, {}, {kTof}},
        RestoreRow{"stereo depth with the kept block",
                   [](VSC& v) {
                       const auto sgbm = customSgbm();
                       ASSERT_TRUE(v.startStereoDepthStreaming(VSC::SGBM_TYPE(0x21), &sgbm));
                   },
                   {},
                   {kSgbm}},
        RestoreRow{"CNN sends nothing", [](VSC& v) { ASSERT_TRUE(v.startCnnStreaming()); }, {}, {}},
        RestoreRow{"every stream in the restore order", openAll, {},
                   {kColour0, kColour1, kTof, kStereo, kStereoB, kEyes, kSgbm, kAudio, kSpeaker, kThermal, kEdgeLoc}},
        RestoreRow{"one failing restart leaves the others restarted", openAll,
                   {ControlAnswer::count(26), ControlAnswer::count(26), ControlAnswer::code(LIBUSB_ERROR_PIPE)},
                   {kColour0, kColour1, kTof, kStereo, kStereoB, kEyes, kSgbm, kAudio, kSpeaker, kThermal, kEdgeLoc}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST_F(VscBinding, AnUnclaimableInterfaceRestartsNothingAndKeepsTheFlags) {
    TestVsc vsc(hid);
    ASSERT_NO_FATAL_FAILURE(openAll(vsc));
    ASSERT_NO_FATAL_FAILURE(replug(vsc));
    bus.failClaim(kAlways);
    logs.clear();
    vsc.attachUsb(hid);
    EXPECT_EQ(requests(), std::vector<Request>{kTransferMode2});
    EXPECT_FALSE(vsc.engine()->running());
    EXPECT_EQ(logs.count(kError, "VSC restore: engine not started"), 1);
    VSC_Private& e = *vsc.engine();
    EXPECT_TRUE(e.m_cnn_enabled && e.m_rgb_enabled && e.m_rgb2_enabled && e.m_tof_enabled && e.m_stereo_enabled &&
                e.m_stereo_b_enabled && e.m_eyetracking_enabled && e.m_sgbm_enabled && e.m_audio_enabled &&
                e.m_speaker_enabled && e.m_thermal_enabled && e.m_edge_loc_enabled);
    // Once the interface can be claimed, the next attach restores them.
    bus.failClaim(0);
    ASSERT_NO_FATAL_FAILURE(replug(vsc));
    vsc.attachUsb(hid);
    EXPECT_EQ(requests().size(), 12u);
}

}  // namespace
}  // namespace wq::test
