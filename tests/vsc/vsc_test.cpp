// The VSC facade on the emulated device: binding, the attach errors, replug restore of the open
// streams, and what a detached channel refuses.
#include "tests/vsc/vsc_device_fixture.h"

#include "tests/support/vsc_payloads.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <functional>
#include <stdexcept>

namespace wq::test {
namespace {

using FqSlam::VSC;
using FqSlam::VSC_Private;

constexpr auto kError = spdlog::level::err;

using vsc::probe;

// A test name from a row's description.
struct {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
} const rowName;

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
    EXPECT_FALSE(vsc.engine()->sonyTofSetup()->faceId);
    vsc.setSonyTofFaceID(true);
    EXPECT_TRUE(vsc.engine()->sonyTofSetup()->faceId);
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
    rowName);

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


// ---- settings ----------------------------------------------------------------------------------

namespace settings {

Bytes withInt32(Bytes block, std::size_t offset, int32_t value) {
    std::memcpy(block.data() + offset, &value, 4);
    return block;
}

struct ControlRow {
    const char* name;
    std::function<bool(VSC&)> set;
    bool result;
    std::vector<Request> sent;
    const char* error;  // logged at error level, or null
};

void PrintTo(const ControlRow& row, std::ostream* out) { *out << row.name; }

Request exposureBlock(uint16_t index, uint8_t camera, int32_t gain, int32_t time_us) {
    return {0x43, 0x12, 0x0200, index, withInt32(withInt32(controlBlock({camera, 5}), 2, gain), 6, time_us)};
}

Request compensation(uint16_t index, uint8_t camera, uint8_t byte11) {
    Bytes block = controlBlock({camera, 10});
    block[11] = byte11;
    return {0x43, 0x12, 0x0200, index, block};
}

const std::vector<ControlRow> kControlRows = {
    {"AWB 9 is refused", [](VSC& v) { return v.setRgbAwb(9, 0); }, false, {}, "AWB not support: 9"},
    {"AWB 3 becomes the transfer mode",
     [](VSC& v) { return v.setRgbAwb(3, 0) && v.updateVSCTransferMode(); }, true,
     {cameraControl(3, {0, 7, 3}), cameraControl(14, {14, 7, 3})}, nullptr},
    {"AWB accepts a negative mode", [](VSC& v) { return v.setRgbAwb(-1, 3); }, true, {cameraControl(23, {3, 7, 0xFF})},
     nullptr},
    {"compensation -9 in byte 11", [](VSC& v) { return v.setRgbCompensation(-9, 1); }, true, {compensation(5, 1, 0)},
     nullptr},
    {"compensation 9 on colour camera 1", [](VSC& v) { return v.setRgbCompensation(9, 3); }, true,
     {compensation(23, 3, 18)}, nullptr},
    {"compensation 10 is refused", [](VSC& v) { return v.setRgbCompensation(10, 1); }, false, {},
     "compensation not support: 10"},
    {"frame rate 60 is clamped to 30", [](VSC& v) { return v.setRgbFrameRate(60, 0); }, true,
     {cameraControl(3, {0, 20, 30})}, nullptr},
    {"frame rate 1 is raised to 6", [](VSC& v) { return v.setRgbFrameRate(1, 0); }, true, {cameraControl(3, {0, 20, 6})},
     nullptr},
    {"resolution 3 is code 4", [](VSC& v) { return v.setRgbResolution(VSC::RgbResolution(3), 0); }, true,
     {cameraControl(3, {0, 33, 4})}, nullptr},
    {"resolution 5 is code 8", [](VSC& v) { return v.setRgbResolution(VSC::RgbResolution(5), 3); }, true,
     {cameraControl(23, {3, 33, 8})}, nullptr},
    {"resolution 9 is code 0", [](VSC& v) { return v.setRgbResolution(VSC::RgbResolution(9), 0); }, true,
     {cameraControl(3, {0, 33, 0})}, nullptr},
    {"ToF mode", [](VSC& v) { return v.setTofMode(2); }, true, {cameraControl(5, {1, 0, 2})}, nullptr},
    {"automatic exposure", [](VSC& v) { return v.setRgbExposure(0, 5, 1.5f, 0); }, true, {cameraControl(3, {0, 6})},
     nullptr},
    {"manual exposure: gain and truncated µs", [](VSC& v) { return v.setRgbExposure(1, 7, 12.3456f, 3); }, true,
     {exposureBlock(23, 3, 7, 12345)}, nullptr},
    {"manual exposure: negative values pass through", [](VSC& v) { return v.setRgbExposure(1, -2, -1.5f, 0); }, true,
     {exposureBlock(3, 0, -2, -1500)}, nullptr},
    {"exposure mode 2 is refused", [](VSC& v) { return v.setRgbExposure(2, 7, 1.0f, 0); }, false, {},
     "Aec mode value error : 2"},
    {"exposure time NaN is refused", [](VSC& v) { return v.setRgbExposure(1, 7, std::nanf(""), 0); }, false, {},
     "exposure time out of range: nan"},
    {"exposure time beyond 32 bits is refused", [](VSC& v) { return v.setRgbExposure(1, 7, 3e6f, 0); }, false, {},
     "exposure time out of range: 3000000"},
};

class VscControlSettings : public VscDeviceFixture, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(VscControlSettings, SendTheirBlockOrRefuse) {
    const ControlRow& row = GetParam();
    VSC vsc(hid);
    bus.clearControlTransfers();
    logs.clear();
    EXPECT_EQ(row.set(vsc), row.result);
    EXPECT_EQ(requests(), row.sent);
    if (row.error != nullptr) {
        EXPECT_EQ(logs.count(kError, row.error), 1);
    } else {
        for (const auto& line : logs.lines()) {
            EXPECT_NE(line.level, kError) << line.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VscControlSettings, ::testing::ValuesIn(kControlRows), rowName);

TEST_F(VscBinding, SonyTofExposureOnlyWhileToFStreamsAndFFForAutomatic) {
    VSC vsc(hid);
    bus.clearControlTransfers();
    EXPECT_FALSE(vsc.setSonyTofExposure(1, 2.5f));  // running, ToF not open
    ASSERT_TRUE(vsc.startTofStreaming(1, 1));
    bus.clearControlTransfers();
    logs.clear();
    EXPECT_TRUE(vsc.setSonyTofExposure(1, 2.5f));
    EXPECT_TRUE(vsc.setSonyTofExposure(0, 2.5f));
    EXPECT_FALSE(vsc.setSonyTofExposure(1, std::numeric_limits<float>::infinity()));
    Bytes automatic = controlBlock({5, 2});
    std::fill(automatic.begin() + 10, automatic.begin() + 14, 0xFF);
    EXPECT_EQ(requests(), (std::vector<Request>{{0x43, 0x12, 0x0200, 5, withInt32(controlBlock({5, 2}), 10, 2500)},
                                                {0x43, 0x12, 0x0200, 5, automatic}}));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "set sony tof exposure devID:5 cmd:2, exp_abs:2500"));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "set sony tof exposure devID:5 cmd:2, exp_abs:-1"));
    EXPECT_TRUE(logs.contains(kError, "exposure time out of range: inf"));
    vsc.detachUsb();
    EXPECT_FALSE(vsc.setSonyTofExposure(0, 0.0f));  // flag kept, engine stopped
}

struct HidRow {
    const char* name;
    std::function<bool(VSC&)> set;
    std::vector<Bytes> writes;
};

TEST_F(VscBinding, HidSettingsWriteTheirCommandAndDropOneReplyEach) {
    const std::vector<HidRow> rows = {
        {"ToF frame rate 17 is 15", [](VSC& v) { return v.setTofFramerate(17); }, {{2, 0x10, 0xF5, 0, 15}}},
        {"ToF frame rate 3 is 5", [](VSC& v) { return v.setTofFramerate(3); }, {{2, 0x10, 0xF5, 0, 5}}},
        {"ToF frame rate 100 is 30", [](VSC& v) { return v.setTofFramerate(100); }, {{2, 0x10, 0xF5, 0, 30}}},
        {"ToF stream mode 7 is sent as 2", [](VSC& v) { return v.setTofStreamMode(VSC::TofStreamMode(7)); },
         {{2, 0x10, 0xF5, 0x0D, 2}}},
        {"ToF stream mode 3 is sent as is", [](VSC& v) { return v.setTofStreamMode(VSC::TofStreamMode(3)); },
         {{2, 0x10, 0xF5, 0x0D, 3}}},
        {"distance mode after the frame rate", [](VSC& v) { return v.setTofDistanceMode(3, 22); },
         {{2, 0x10, 0xF5, 0, 20}, {2, 0x10, 0xF5, 5, 3}}},
        {"ToF library mode", [](VSC& v) { return v.setSonyTofLibMode(4); }, {{2, 0xFE, 0x58, 6, 4}}},
    };
    TestVsc vsc(hid);
    for (const HidRow& row : rows) {
        SCOPED_TRACE(row.name);
        hidFace.clearCalls(deviceId);
        const int pauses = clock.sleepCount(1s);
        EXPECT_TRUE(row.set(vsc));
        EXPECT_EQ(hidWrites(), row.writes);
        EXPECT_EQ(clock.sleepCount(1s) - pauses, static_cast<int>(row.writes.size()) - 1);
    }
    EXPECT_EQ(vsc.engine()->m_tof_stream_mode, 3);
    EXPECT_EQ(vsc.engine()->m_sonytoflib_mode, 4);
    // The stream mode is stored as given, and only when written.
    EXPECT_TRUE(vsc.setTofStreamMode(VSC::TofStreamMode(7)));
    EXPECT_EQ(vsc.engine()->m_tof_stream_mode, 7);
    hidFace.fail(deviceId, {0x10, 0xF5, 0x0D}, HidFault::WriteFails, 1);
    EXPECT_FALSE(vsc.setTofStreamMode(VSC::TofStreamMode(1)));
    EXPECT_EQ(vsc.engine()->m_tof_stream_mode, 7);
    // Both distance-mode writes must succeed.
    hidFace.fail(deviceId, {0x10, 0xF5, 0x05}, HidFault::WriteFails, 1);
    EXPECT_FALSE(vsc.setTofDistanceMode(1, 30));
}

TEST_F(VscBinding, StereoDepthConfigurationIsKeptOnlyFromASuccessfulStart) {
    VSC vsc(hid);
    const auto type = VSC::SGBM_TYPE(0x21);
    const auto custom = customSgbm();
    EXPECT_TRUE(vsc.setSgbmConfig(type, &custom));
    EXPECT_EQ(sgbmBytes(vsc.getSgbmConfig(type)), sgbmBytes(custom));
    EXPECT_EQ(requests().back(), kSgbm);
    EXPECT_TRUE(vsc.setSgbmConfig(type, nullptr));  // no data stage; the kept block stays
    EXPECT_TRUE(requests().back().data.empty());
    EXPECT_EQ(sgbmBytes(vsc.getSgbmConfig(type)), sgbmBytes(custom));
    bus.failControl(1);
    const FqSlam::sgbm_config defaults;
    EXPECT_FALSE(vsc.setSgbmConfig(type, &defaults));
    EXPECT_EQ(sgbmBytes(vsc.getSgbmConfig(type)), sgbmBytes(custom));
}

TEST_F(VscBinding, ObjectDetectionSourceIsStoredAndFollowsTheColourResolution) {
    TestVsc vsc(hid);
    ASSERT_TRUE(vsc.setRgbResolution(VSC::RgbResolution(1), 0));
    bus.clearControlTransfers();
    EXPECT_TRUE(vsc.setObjectDetectionSource(VSC::RGB));
    EXPECT_EQ(vsc.getObjectDetectionSource(), VSC::RGB);
    EXPECT_EQ(requests(), (std::vector<Request>{{0x43, 0x01, 0x0200, 9, {2, 0, 0, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ(vsc.engine()->cnnSourceSize(), (FqSlam::SourceSize{1280, 720}));
    ASSERT_TRUE(vsc.setRgbResolution(VSC::RgbResolution(2), 0));
    EXPECT_EQ(vsc.engine()->cnnSourceSize(), (FqSlam::SourceSize{640, 480}));
    EXPECT_TRUE(vsc.setObjectDetectionSource(VSC::TOF));
    ASSERT_TRUE(vsc.setRgbResolution(VSC::RgbResolution(1), 0));
    EXPECT_EQ(vsc.engine()->cnnSourceSize(), (FqSlam::SourceSize{224, 172}));
}

}  // namespace settings

}  // namespace
}  // namespace wq::test
