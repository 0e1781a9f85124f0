// Stream commands, camera controls and bulk OUT of the VSC engine against the emulated device:
// the exact setup packets and data stages, the stream flags, and when the threads run.
#include "tests/vsc/vsc_fixture.h"

#include <cstring>
#include <future>

namespace wq::test {
namespace {

using FqSlam::VSC;
using FqSlam::VSC_Private;

using vsc::probe;
// The expected data stage of requests that send a block with nothing filled in. It must stay above
// the tables: they copy it during static initialisation, which runs from top to bottom within a
// source file.
const Bytes kZeroProbe(26, 0);
// Expected where a request has no data stage at all, which differs from one of 26 zeros.
const Bytes kNoData;

// One stream command with the setup packet and data it must put on the bus. The operation takes
// the engine as an argument because the tables are built before a fixture exists.
struct RequestRow {
    const char* name;
    std::function<bool(VSC_Private&)> operation;
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    Bytes data;
    bool VSC_Private::*flag;  // set by a start, cleared by a stop (null: none)
    bool start;
};

// gtest finds this through the argument's type, so it must stay in the same namespace as
// RequestRow. Without it a failing test would print the row as raw bytes.
void PrintTo(const RequestRow& row, std::ostream* out) { *out << row.name; }

// The index tells the streams apart, and the two colour cameras have an index and a flag each.
// Audio and speaker use request 0x11 with value 0x575A, the others 0x01 with 0x0200. Stereo depth
// without a configuration has type 0x41 and no data, where the others have 0x43 and a data stage.
const std::vector<RequestRow> kStartRows = {
    {"startRgbStreaming camera 0", [](VSC_Private& e) { return e.startRgbStreaming(2, 1, 0); }, 0x43, 0x01, 0x0200, 3,
     probe(2, 1, 333333), &VSC_Private::m_rgb_enabled, true},
    {"startRgbStreaming camera 1", [](VSC_Private& e) { return e.startRgbStreaming(2, 1, 1); }, 0x43, 0x01, 0x0200, 23,
     probe(2, 1, 333333), &VSC_Private::m_rgb2_enabled, true},
    {"startTofStreaming", [](VSC_Private& e) { return e.startTofStreaming(4, 3); }, 0x43, 0x01, 0x0200, 5,
     probe(4, 3, 666666), &VSC_Private::m_tof_enabled, true},
    {"startAudioStreaming", [](VSC_Private& e) { return e.startAudioStreaming(); }, 0x43, 0x11, 0x575A, 6, kZeroProbe,
     &VSC_Private::m_audio_enabled, true},
    {"startSpeakerStreaming", [](VSC_Private& e) { return e.startSpeakerStreaming(); }, 0x43, 0x11, 0x575A, 7,
     kZeroProbe, &VSC_Private::m_speaker_enabled, true},
    {"startStereoDepthStreaming", [](VSC_Private& e) { return e.startStereoDepthStreaming(VSC::SGBM_TYPE(0x21), nullptr); },
     0x41, 0x01, 0x0200, 8, kNoData, &VSC_Private::m_sgbm_enabled, true},
    {"startEyetrackingStreaming", [](VSC_Private& e) { return e.startEyetrackingStreaming(); }, 0x43, 0x01, 0x0200, 12,
     probe(1, 1, 333333), &VSC_Private::m_eyetracking_enabled, true},
    {"startThermalStreaming", [](VSC_Private& e) { return e.startThermalStreaming(); }, 0x43, 0x01, 0x0200, 13,
     kZeroProbe, &VSC_Private::m_thermal_enabled, true},
    {"startStereoStreaming", [](VSC_Private& e) { return e.startStereoStreaming(); }, 0x43, 0x01, 0x0200, 14,
     probe(1, 1, 333333), &VSC_Private::m_stereo_enabled, true},
    {"startEdgeLocStreaming", [](VSC_Private& e) { return e.startEdgeLocStreaming(); }, 0x43, 0x01, 0x0200, 18,
     kZeroProbe, &VSC_Private::m_edge_loc_enabled, true},
    {"startStereoBStreaming", [](VSC_Private& e) { return e.startStereoBStreaming(); }, 0x43, 0x01, 0x0200, 20,
     probe(1, 1, 333333), &VSC_Private::m_stereo_b_enabled, true},
};

// Every stop is request 0x03 with value 0x575A on the index of its start. Stereo depth, thermal
// and edge localisation send no data, the others 26 zeros. Thermal and edge localisation keep type
// 0x43 even so, which means the type does not follow from the data.
const std::vector<RequestRow> kStopRows = {
    {"stopRgbStreaming camera 0", [](VSC_Private& e) { return e.stopRgbStreaming(0); }, 0x43, 0x03, 0x575A, 3,
     kZeroProbe, &VSC_Private::m_rgb_enabled, false},
    {"stopRgbStreaming camera 1", [](VSC_Private& e) { return e.stopRgbStreaming(1); }, 0x43, 0x03, 0x575A, 23,
     kZeroProbe, &VSC_Private::m_rgb2_enabled, false},
    {"stopTofStreaming", [](VSC_Private& e) { return e.stopTofStreaming(); }, 0x43, 0x03, 0x575A, 5, kZeroProbe,
     &VSC_Private::m_tof_enabled, false},
    {"stopAudioStreaming", [](VSC_Private& e) { return e.stopAudioStreaming(); }, 0x43, 0x03, 0x575A, 6, kZeroProbe,
     &VSC_Private::m_audio_enabled, false},
    {"stopSpeakerStreaming", [](VSC_Private& e) { return e.stopSpeakerStreaming(); }, 0x43, 0x03, 0x575A, 7,
     kZeroProbe, &VSC_Private::m_speaker_enabled, false},
    {"stopStereoDepthStreaming", [](VSC_Private& e) { return e.stopStereoDepthStreaming(VSC::SGBM_TYPE(0x21)); }, 0x41,
     0x03, 0x575A, 8, kNoData, &VSC_Private::m_sgbm_enabled, false},
    {"stopEyetrackingStreaming", [](VSC_Private& e) { return e.stopEyetrackingStreaming(); }, 0x43, 0x03, 0x575A, 12,
     kZeroProbe, &VSC_Private::m_eyetracking_enabled, false},
    {"stopThermalStreaming", [](VSC_Private& e) { return e.stopThermalStreaming(); }, 0x43, 0x03, 0x575A, 13, kNoData,
     &VSC_Private::m_thermal_enabled, false},
    {"stopStereoStreaming", [](VSC_Private& e) { return e.stopStereoStreaming(); }, 0x43, 0x03, 0x575A, 14, kZeroProbe,
     &VSC_Private::m_stereo_enabled, false},
    {"stopEdgeLocStreaming", [](VSC_Private& e) { return e.stopEdgeLocStreaming(); }, 0x43, 0x03, 0x575A, 18, kNoData,
     &VSC_Private::m_edge_loc_enabled, false},
    {"stopStereoBStreaming", [](VSC_Private& e) { return e.stopStereoBStreaming(); }, 0x43, 0x03, 0x575A, 20,
     kZeroProbe, &VSC_Private::m_stereo_b_enabled, false},
};

// Runs its tests for each start row with a fresh engine and bus, so no flag or recorded request
// carries over.
class RequestTable : public VscFixture, public ::testing::WithParamInterface<RequestRow> {};

// Uses EXPECT throughout, so one failure lists every field that differs.
void expectRequest(const ControlRecord& sent, const RequestRow& row) {
    EXPECT_EQ(sent.requestType, row.type);
    EXPECT_EQ(sent.request, row.request);
    EXPECT_EQ(sent.value, row.value);
    EXPECT_EQ(sent.index, row.index);
    EXPECT_EQ(sent.data, row.data);
}

// The engine is not started first: the command itself must bring up the threads, claim the
// interface, send exactly one request and then set its flag.
TEST_P(RequestTable, StartSendsItsRequestAndSetsItsFlag) {
    const RequestRow& row = GetParam();
    EXPECT_TRUE(row.operation(*engine));
    EXPECT_TRUE(engine->running());
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    expectRequest(sent[0], row);
    // Smart pointers have no ->* operator, hence the get() before the member pointer is applied.
    EXPECT_TRUE(engine.get()->*row.flag);
    EXPECT_EQ(bus.interfaces().claimed, std::set<int>{2});
}

// The flag may be set only after the device has accepted the request. A flag set too early would
// count as an enabled stream and keep the threads running for nothing.
TEST_P(RequestTable, StartAnsweredWithAStallFailsAndLeavesTheFlagClear) {
    const RequestRow& row = GetParam();
    bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_PIPE)});
    EXPECT_FALSE(row.operation(*engine));
    EXPECT_FALSE(engine.get()->*row.flag);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "libusb_control_transfer error: LIBUSB_ERROR_PIPE (-9) The control "
                                                  "request is not supported by the device."));
}

INSTANTIATE_TEST_SUITE_P(Starts, RequestTable, ::testing::ValuesIn(kStartRows));

class StopTable : public VscFixture, public ::testing::WithParamInterface<RequestRow> {};

// Stops the stream twice: first while the CNN stream is still on, when the threads must go on,
// then as the last stream, when they must end and release the interface.
TEST_P(StopTable, StopSendsItsRequestClearsItsFlagAndStopsTheThreadsWhenNothingIsLeft) {
    const RequestRow& row = GetParam();
    ASSERT_TRUE(engine->startCnnStreaming());  // a counted stream that sends nothing keeps the threads
    ASSERT_TRUE(engine->start());
    // Set by hand instead of through a start, so the stop's request is the one control transfer on
    // record.
    engine.get()->*row.flag = true;
    EXPECT_TRUE(row.operation(*engine));
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    expectRequest(sent[0], row);
    EXPECT_FALSE(engine.get()->*row.flag);
    EXPECT_TRUE(engine->running());

    // The last counted stream's stop ends both threads.
    engine.get()->*row.flag = true;
    // The CNN stream goes first. The row's flag is still set at that point, so the threads keep
    // running and its own stop is the one that ends them.
    ASSERT_TRUE(engine->stopCnnStreaming());
    EXPECT_TRUE(row.operation(*engine));
    EXPECT_FALSE(engine->running());
    EXPECT_TRUE(bus.interfaces().claimed.empty());
}

TEST_P(StopTable, StopRefusesWhileNotRunningAndAFailedStopKeepsItsFlag) {
    const RequestRow& row = GetParam();
    // With the flag set, the refusal can come only from the engine not running.
    engine.get()->*row.flag = true;
    EXPECT_FALSE(row.operation(*engine));
    EXPECT_TRUE(bus.controlTransfers().empty());

    ASSERT_TRUE(engine->start());
    bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_IO)});
    EXPECT_FALSE(row.operation(*engine));
    // The stream counts as on until the device has accepted the stop, so the caller can try again
    // and the threads stay up meanwhile.
    EXPECT_TRUE(engine.get()->*row.flag);
    EXPECT_TRUE(engine->running());
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTable, ::testing::ValuesIn(kStopRows));

// The engine runs because of stereo, so these stops are refused for want of their own flags. They
// must send nothing and must not end the threads.
TEST_F(VscFixture, StopsOfFlaggedStreamsRefuseWithoutTheirFlag) {
    ASSERT_TRUE(engine->startStereoStreaming());
    // Removes the record of the stereo start, so an empty list below means that no stop was sent.
    bus.clearControlTransfers();
    EXPECT_FALSE(engine->stopTofStreaming());
    EXPECT_FALSE(engine->stopAudioStreaming());
    EXPECT_FALSE(engine->stopRgbStreaming(0));
    EXPECT_FALSE(engine->stopCnnStreaming());
    EXPECT_TRUE(bus.controlTransfers().empty());
    EXPECT_TRUE(engine->running());
}

TEST_F(VscFixture, StartStereoStreamingStartsTheThreadsWithTheProbe) {
    ASSERT_TRUE(engine->startStereoStreaming());
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestType, 0x43);
    EXPECT_EQ(sent[0].index, 14);
    EXPECT_EQ(sent[0].data, probe(1, 1, 333333));
    EXPECT_EQ(sent[0].timeout_ms, 2000u);
    // The id may not be set yet when the start returns, so a first look is followed by polling.
    EXPECT_TRUE(engine->getVscThreadId() > 0 || eventually([&] { return engine->getVscThreadId() > 0; }));
}

// The engine starts before the camera index is checked, so the call returns false and yet leaves
// the threads running.
TEST_F(VscFixture, UnsupportedColourCameraStartsTheEngineButSendsNothing) {
    EXPECT_FALSE(engine->startRgbStreaming(1, 1, 2));
    EXPECT_TRUE(engine->running());
    EXPECT_TRUE(bus.controlTransfers().empty());
    EXPECT_TRUE(logs.contains(spdlog::level::err, "Unsupport color camera index!"));
}

// With a configuration the request has type 0x43 and carries the struct byte for byte; with a null
// pointer it has type 0x41 and no data.
TEST_F(VscFixture, StereoDepthWithAConfigurationSendsItsEightyTwoBytesAndKeepsThem) {
    FqSlam::sgbm_config config;
    config.baseline = 0.12f;
    config.disparity_confidence_threshold = 7;
    ASSERT_TRUE(engine->startStereoDepthStreaming(VSC::SGBM_TYPE(0x03), &config));
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestType, 0x43);
    ASSERT_EQ(sent[0].data.size(), 82u);
    EXPECT_EQ(std::memcmp(sent[0].data.data(), &config, 82), 0);
    // Byte 28 is the confidence threshold. It shows the value set above and not the default of
    // 200.
    EXPECT_EQ(sent[0].data[28], 7);
    EXPECT_EQ(engine->m_sgbm_config.baseline, 0.12f);

    // Without a block the kept configuration stays.
    ASSERT_TRUE(engine->startStereoDepthStreaming(VSC::SGBM_TYPE(0x03), nullptr));
    EXPECT_EQ(engine->m_sgbm_config.baseline, 0.12f);
}

// The struct goes to the device as it lies in memory, so its layout is part of the protocol.
// Padding after the single byte at 28 would move the floats that start at 29.
TEST_F(VscFixture, SgbmConfigDefaultsAreTheDevicesLayout) {
    const FqSlam::sgbm_config config;
    Bytes bytes(82);
    std::memcpy(bytes.data(), &config, 82);
    float zoom;
    // Fields are copied out because some sit at odd offsets, where reading through a float pointer
    // is not allowed.
    std::memcpy(&zoom, bytes.data() + 4, 4);
    EXPECT_EQ(zoom, 3.5f);
    EXPECT_EQ(bytes[28], 200);
    float h0, h8;
    std::memcpy(&h0, bytes.data() + 29, 4);
    // The float eight places after the first: 29 + 8 * 4 = 61.
    std::memcpy(&h8, bytes.data() + 29 + 32, 4);
    EXPECT_EQ(h0, 1.0f);
    EXPECT_EQ(h8, 1.0f);
    uint16_t last;
    // The last two bytes of the 82, so a field added or removed before them shows here.
    std::memcpy(&last, bytes.data() + 80, 2);
    EXPECT_EQ(last, 100);
}

// The pause is counted on the test clock. None may come from the start, and the stop adds exactly
// one.
TEST_F(VscFixture, StopTofStreamingWaitsHalfASecondBeforeItsRequest) {
    ASSERT_TRUE(engine->startTofStreaming(1, 1));
    EXPECT_EQ(clock.sleepCount(500ms), 0);
    ASSERT_TRUE(engine->stopTofStreaming());
    EXPECT_EQ(clock.sleepCount(500ms), 1);
}

// Both streams must count when another stream's stop decides whether to end the threads. Thermal
// is paired with colour, edge localisation with stereo, and the second part also starts the engine
// again after a full stop.
TEST_F(VscFixture, ThermalAndEdgeLocalisationKeepTheThreadsRunning) {
    ASSERT_TRUE(engine->startThermalStreaming());
    ASSERT_TRUE(engine->startRgbStreaming(1, 1, 0));
    ASSERT_TRUE(engine->stopRgbStreaming(0));
    EXPECT_TRUE(engine->running());
    ASSERT_TRUE(engine->stopThermalStreaming());
    EXPECT_FALSE(engine->running());

    ASSERT_TRUE(engine->startEdgeLocStreaming());
    ASSERT_TRUE(engine->startStereoStreaming());
    ASSERT_TRUE(engine->stopStereoStreaming());
    EXPECT_TRUE(engine->running());
    EXPECT_TRUE(engine->anyStreamEnabled());
}

// A request without an answer costs one wait of 2000 ms on the test clock, then fails with the
// time-out code, and the start reports false.
TEST_F(VscFixture, AHangingRequestGivesUpAfterItsTimeOut) {
    ASSERT_TRUE(engine->start());
    bus.scriptControl({ControlAnswer::hang()});
    EXPECT_FALSE(engine->startStereoStreaming());
    EXPECT_EQ(clock.sleepCount(2000ms), 1);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "libusb_control_transfer error: LIBUSB_ERROR_TIMEOUT (-7)"));
}

// Parameter and raw control requests need no running engine and must not start one either.
TEST_F(VscFixture, RequestsGoOutWhileNotRunningWithADebugLine) {
    FqSlam::audio_arg_t parameters;
    parameters.bytes[0] = 1;
    parameters.bytes[1] = 4;
    parameters.bytes[2] = 9;
    EXPECT_TRUE(engine->setAudioParameters(&parameters));
    EXPECT_FALSE(engine->running());
    auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, 0x11);
    // Audio parameters share request 0x11 and index 6 with the audio start; the value, 0x575B
    // instead of 0x575A, tells them apart.
    EXPECT_EQ(sent[0].value, 0x575B);
    EXPECT_EQ(sent[0].index, 6);
    EXPECT_EQ(sent[0].data, Bytes(std::begin(parameters.bytes), std::end(parameters.bytes)));
    EXPECT_FALSE(engine->setAudioParameters(nullptr));

    Bytes data{1, 2, 3};
    // Returns the number of bytes transferred, or the libusb error code as it came. The first
    // argument selects request 0x01 with value 0x0200 or request 0x03 with value 0x575A.
    EXPECT_EQ(engine->sendControl(true, FqSlam::CNN_INDEX, data.data(), 3), 3);
    bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_PIPE)});
    EXPECT_EQ(engine->sendControl(false, FqSlam::CNN_INDEX, nullptr, 0), LIBUSB_ERROR_PIPE);
    sent = bus.controlTransfers();
    // One request from before and two from sendControl: the call with a null pointer added none.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].request, 0x01);
    EXPECT_EQ(sent[1].value, 0x0200);
    EXPECT_EQ(sent[2].request, 0x03);
    EXPECT_EQ(sent[2].value, 0x575A);
    EXPECT_EQ(sent[2].timeout_ms, 2000u);
    EXPECT_TRUE(logs.contains(spdlog::level::debug, "sendControl VSC not in running"));
}

TEST_F(VscFixture, CameraControlMapsTheSelectorToItsIndex) {
    // Selectors 0 to 3 are translated (3 becomes index 23), while 13 and 14 already are the index.
    const std::vector<std::pair<uint8_t, uint16_t>> selectors{{0, 3}, {1, 5}, {2, 9}, {3, 23}, {14, 14}, {13, 13}};
    for (const auto& [selector, index] : selectors) {
        FqSlam::wqusb_data_t data;
        data.bytes[0] = selector;
        data.bytes[1] = 33;
        data.bytes[2] = 4;
        // A mark far behind the bytes in use, to show that the block is sent whole and unchanged.
        data.bytes[25] = 0xAB;
        bus.clearControlTransfers();
        ASSERT_TRUE(engine->camControl(&data));
        const auto sent = bus.controlTransfers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].requestType, 0x43);
        EXPECT_EQ(sent[0].request, 0x12);
        EXPECT_EQ(sent[0].value, 0x0200);
        EXPECT_EQ(sent[0].index, index) << "selector " << int{selector};
        EXPECT_EQ(sent[0].data, Bytes(std::begin(data.bytes), std::end(data.bytes)));
    }
    EXPECT_FALSE(engine->camControl(nullptr));

    bus.clearControlTransfers();
    // The thermal mode travels as a camera control: selector 13, then 9, then the mode itself.
    ASSERT_TRUE(engine->setThermalMode(VSC::ThermalMode(2)));
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, 13);
    EXPECT_EQ(sent[0].data[0], 13);
    EXPECT_EQ(sent[0].data[1], 9);
    EXPECT_EQ(sent[0].data[2], 2);
}

// The source size is kept on the host and changes even when the transfer fails, so the caller sees
// the new size either way.
TEST_F(VscFixture, ObjectDetectionSourceSendsEightBytesAndSetsTheSourceSize) {
    bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_IO)});
    EXPECT_TRUE(engine->setObjectDetectionSource(VSC::TOF));  // true whatever the transfer gave
    EXPECT_TRUE(logs.contains(spdlog::level::err, "setObjectDetectionSource failed: LIBUSB_ERROR_IO (-1)"));
    EXPECT_EQ(engine->cnnSourceSize(), (FqSlam::SourceSize{224, 172}));
    // For the colour source the size follows the stored resolution, here 2 for 640 by 480. For TOF
    // it is 224 by 172.
    engine->m_rgb_resolution = 2;
    EXPECT_TRUE(engine->setObjectDetectionSource(VSC::RGB));
    EXPECT_EQ(engine->cnnSourceSize(), (FqSlam::SourceSize{640, 480}));
    const auto sent = bus.controlTransfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].index, 9);
    EXPECT_EQ(sent[1].data, (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(VSC_Private::size(VSC::RgbResolution(5)), (FqSlam::SourceSize{3840, 2160}));
    // A value outside the known resolutions gives 0 by 0.
    EXPECT_EQ(VSC_Private::size(VSC::RgbResolution(9)), (FqSlam::SourceSize{0, 0}));
}

TEST_F(VscFixture, EdgeLocalisationUploadIsOneFramedBlockBetweenOpenAndClose) {
    // The memory comes from new[], so the pointer needs the array deleter; the default one would
    // call plain delete.
    auto bytes = std::shared_ptr<int8_t>(new int8_t[100], std::default_delete<int8_t[]>());
    for (int i = 0; i < 100; ++i) {
        bytes.get()[i] = static_cast<int8_t>(i);
    }
    ASSERT_TRUE(engine->sendEdgeLocData({bytes, 100}));
    const auto out = bus.bulkOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].endpoint, 0x01);
    EXPECT_EQ(out[0].timeout_ms, 5000u);
    ASSERT_EQ(out[0].data.size(), 116u);
    // The header is laid out like a model's: first byte 0x13, which is 19 like the index of the
    // two requests, then the size at byte 4, where 0x64 is 100. Adding the 100 data bytes makes
    // the 116.
    EXPECT_EQ(Bytes(out[0].data.begin(), out[0].data.begin() + 16),
              (Bytes{0x13, 0xFF, 0x01, 0x00, 0x64, 0, 0, 0, 0x6F, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(out[0].data[16 + 99], 99);
    const auto sent = bus.controlTransfers();
    // The opening request carries 26 zeros, the closing one no data. The failed call further down
    // is refused for its null pointer, although its size is positive.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].index, 19);
    EXPECT_EQ(sent[0].request, 0x01);
    EXPECT_EQ(sent[0].data, kZeroProbe);
    EXPECT_EQ(sent[1].index, 19);
    EXPECT_EQ(sent[1].request, 0x03);
    EXPECT_TRUE(sent[1].data.empty());

    EXPECT_FALSE(engine->sendEdgeLocData({nullptr, 5}));
    EXPECT_TRUE(logs.contains(spdlog::level::warn, "sendEdgeLocData nullptr, buffer size: 5"));
}

TEST_F(VscFixture, BulkOutGoesInChunksAndStopsAtAShortOne) {
    // Three full chunks and one byte, so the fourth transfer is as short as it can be.
    const unsigned length = 3 * 1048576 + 1;
    std::vector<uint8_t> frame(length, 0x5A);
    EXPECT_EQ(engine->vsc_send(reinterpret_cast<FqSlam::Internal_frame_t_2*>(frame.data()), length), 0);
    auto out = bus.bulkOut();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].data.size(), 1048576u);
    EXPECT_EQ(out[3].data.size(), 1u);

    bus.clearBulkOut();
    // The first transfer reports 10 bytes too few: 1048576 - 10 = 1048566. The libusb status is
    // still 0, so the engine must compare lengths to notice. It then sends nothing more and
    // returns 1, and the log names the total length, not that of the chunk.
    bus.shortBulkOut(1, 10);
    EXPECT_EQ(engine->vsc_send(reinterpret_cast<FqSlam::Internal_frame_t_2*>(frame.data()), length), 1);
    EXPECT_EQ(bus.bulkOut().size(), 1u);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "[vsc_send] vsc transfer fails 0, actual len[1048566], expect len[3145729]\n"));
}

// A bulk transfer that fills its last packet gives the receiver no sign of its end, so 2048 bytes
// are followed by an empty transfer. 2000 bytes end in a short packet and need none.
TEST_F(VscFixture, SpeakerBlocksOfWholeKilobytesEndWithAZeroLengthPacket) {
    std::vector<uint8_t> samples(2048, 3);
    EXPECT_EQ(engine->vsc_speaker_transfer(samples.data(), 2048), 0);
    auto out = bus.bulkOut();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data.size(), 2048u);
    EXPECT_TRUE(out[1].data.empty());

    bus.clearBulkOut();
    EXPECT_EQ(engine->vsc_speaker_transfer(samples.data(), 2000), 0);
    EXPECT_EQ(bus.bulkOut().size(), 1u);

    // A null pointer and a length of 0 give the same code, -11.
    EXPECT_EQ(engine->vsc_speaker_transfer(nullptr, 10), -11);
    EXPECT_EQ(engine->vsc_speaker_transfer(samples.data(), 0), -11);
    bus.failBulkOut(1, LIBUSB_ERROR_PIPE);
    // The libusb code is passed on unchanged, here -9.
    EXPECT_EQ(engine->vsc_speaker_transfer(samples.data(), 2000), LIBUSB_ERROR_PIPE);
    EXPECT_TRUE(logs.contains(spdlog::level::info, "vsc speaker transfer failed: -9, actual len: 0, expected len: 2000"));
}

TEST_F(VscFixture, NullRequestIsRefused) {
    EXPECT_FALSE(engine->send_cmd(nullptr, nullptr, 0));
    // The cast selects the overload that takes a probe; both overloads have to refuse a null
    // request before the bus sees anything.
    EXPECT_FALSE(engine->send_cmd(nullptr, static_cast<FqSlam::Internal_probe_t*>(nullptr)));
    EXPECT_TRUE(bus.controlTransfers().empty());
}

// The claim fails on every pass, so the start runs into its limit of 3000 ms, measured on the test
// clock as 3000000 microseconds. The stream request must not be sent, and neither the running
// state nor the flag may remain set.
TEST_F(VscFixture, AnUnclaimableInterfaceFailsTheStartAfterThreeVirtualSeconds) {
    bus.failClaim(kAlways);
    const int64_t before = clock.now_us();
    EXPECT_FALSE(engine->startStereoStreaming());
    EXPECT_GE(clock.now_us() - before, 3000000);
    EXPECT_TRUE(bus.controlTransfers().empty());
    EXPECT_TRUE(logs.contains(spdlog::level::err, "VSC reader did not start within 3000 ms"));
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(engine->m_stereo_enabled);
}

}  // namespace
}  // namespace wq::test
