// The engine's raw ToF step: on the recording processor (the calls, their order and arguments,
// recreation, failures and refusals) and with the stand-in processor on the emulated device (depth
// and IR from known maps, rotation, two engines at once, set-up changes while frames flow).
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/tof_frames.h"
#include "tests/vsc/vsc_fixture.h"
#include "transport/vsc/src/platform/tof_data_path.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace wq::test {
namespace {

using namespace wq::test::tof;
using Call = RecordingTofDataPath::Call;
using FqSlam::tof;
using spdlog::level::debug;
using spdlog::level::err;

// Builds the record the engine receives for one raw frame: the serialised header and payload in a
// buffer of its own, with dataSize counting both. The header is 16 bytes, so the fixture's 24-byte
// payload gives a dataSize of 40. The default host time of 77 is what the first test looks for in
// the published records.
std::shared_ptr<FqSlam::sony_tof> sonyFrame(const RawFrame& frame, int64_t host_us = 77) {
    auto record = std::make_shared<FqSlam::sony_tof>();
    const Bytes bytes = rawFrameBytes(frame);
    record->hostTimestamp = host_us;
    record->data = FqSlam::copyToByteBuffer(bytes.data(), bytes.size());
    record->dataSize = static_cast<uint32_t>(bytes.size());
    return record;
}

// dataSize counts bytes while the values are 16 bits wide, so 24 bytes give 12 values. It has to
// be even, because the copy takes all dataSize bytes into a vector sized by the halved count.
std::vector<uint16_t> valuesOf(const tof& record) {
    std::vector<uint16_t> values(record.dataSize / 2);
    std::memcpy(values.data(), record.data.get(), record.dataSize);
    return values;
}

// Counts up from first, so iota(12, 100) is 100 to 111. The cast wraps past 65535.
std::vector<uint16_t> iota(std::size_t n, uint16_t first) {
    std::vector<uint16_t> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = static_cast<uint16_t>(first + i);
    }
    return values;
}

// ---- the step on the recording processor, called as the publisher would -------------------------

class TofGlue : public testing::Test {
protected:
    // Members are destroyed in reverse order of declaration. The engine therefore goes before the
    // recording processor and the USB backend it was built on, and the destroy call it makes for a
    // live processor still finds its target. Keep engine below path and pathScope.
    EmulatedUsbBus bus;
    ScopedUsbBackend usbScope{bus};
    RecordingTofDataPath path;
    ScopedTofDataPath pathScope{path};
    LogCapture logs{wq::vsc::log::getLogger()};
    FqSlam::VSC_Private engine;
    Collector<std::shared_ptr<const tof>> received;
    const Bytes calibration{0x4D, 0x50, 1, 2, 3};  // the recording processor does not read it
    // The payload that follows the 16-byte header. The recorded input buffers are compared with
    // exactly these 24 bytes, so the header must have been cut off before the processor is called.
    const Bytes raw = Bytes(24, 0xAB);

    void SetUp() override {
        // Some expected log lines are written at trace and debug level and would be filtered out
        // at info, the level TearDown sets again.
        wq::vsc::log::logger().set_level(spdlog::level::trace);
        engine.m_tof_signal.connect(received.slot());
        // A frame's format is an index into the uid list, so formats 0, 1 and 2 select 700, 701
        // and 702.
        engine.initSonyTof(42, calibration.data(), calibration.size(), "bundle.bin", {700, 701, 702});
        // A 4 by 3 image whose depth runs from 0 to 11 and whose IR runs from 100 to 111, so the
        // two images cannot be mistaken for each other and any moved pixel shows.
        path.setOutput(4, 3, iota(12, 0), iota(12, 100));
    }
    void TearDown() override { wq::vsc::log::logger().set_level(spdlog::level::info); }

    // Runs the step; what it printed on the standard error stream.
    std::string step(uint8_t format, uint8_t mode, uint64_t deviceTime = 5) {
        // Runs in the calling thread, so everything the step prints is captured by the time it
        // returns, and tests can look at the calls and records without waiting.
        testing::internal::CaptureStderr();
        engine.processSonyTof(sonyFrame({format, mode, deviceTime, raw}));
        return testing::internal::GetCapturedStderr();
    }

    // The ten calls of one creation, in order. In a fresh recording their positions are also the
    // record indexes used below: 0 is Create, 1 to 8 are the property setters, 9 is Configure and
    // 10 the first processing call. When an older processor is destroyed first, each index moves
    // up by one.
    static std::vector<Call> createSequence() {
        return {Call::Create, Call::SetCompletementEmbedded, Call::SetFiltering, Call::SetConsoleLog,
                Call::SetInt16Depth, Call::SetFloatDepth, Call::SetConfidenceFiltering, Call::SetTransformationMode,
                Call::SetUidConfirm, Call::Configure};
    }
};

TEST_F(TofGlue, TheFirstFrameCreatesAndConfiguresThenPublishesDepthAndIr) {
    // Every byte of the device time differs, so a wrong byte order or a truncated field would
    // change the value expected in the records.
    EXPECT_EQ(step(1, 1, 0x0102030405060708), "");
    std::vector<Call> expected = createSequence();
    expected.push_back(Call::Process);
    EXPECT_EQ(path.calls(), expected);
    const auto records = path.records();
    EXPECT_EQ(records[0].softwareId, 42);
    EXPECT_EQ(records[0].text, "");
    EXPECT_EQ(records[0].calibration, calibration);
    // Values of the eight setters in the order of createSequence, from SetCompletementEmbedded
    // with 0 to SetUidConfirm with 1. Each setter must also carry the handle that Create recorded.
    const int32_t values[8] = {0, 1, 0, 1, 1, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i + 1)].value, values[i]) << i;
        EXPECT_EQ(records[static_cast<std::size_t>(i + 1)].handle, records[0].handle);
    }
    // Format 1 picks the second entry of {700, 701, 702}.
    EXPECT_EQ(records[9].uid, 701);
    EXPECT_TRUE(records[9].filter.empty());
    EXPECT_FALSE(records[9].filterFlag);
    // In mode 1 the payload goes in as the second input buffer and the first is left out. Mode 0,
    // tested below, uses both in turn.
    EXPECT_FALSE(records[10].firstGiven);
    EXPECT_TRUE(records[10].secondGiven);
    EXPECT_EQ(records[10].second, raw);
    EXPECT_TRUE(logs.contains(debug, "toflib_api_create 42 701 77 5 bundle.bin"));
    // The 77 here is 0x4D, the first calibration byte. It equals the default host time of
    // sonyFrame by coincidence.
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "got sony header fmt:1  calib[0]:77 uid_list.size:3"));
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "call iu_456: 1 datalen: 24"));
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "got depth, len: 24"));

    const auto out = received.values();
    ASSERT_EQ(out.size(), 2u);
    // One frame yields two records, depth first as kind 0 and then IR as kind 2. Both carry the
    // times of the frame they came from, and their size is 4 × 3 values of 2 bytes, 24 in all.
    EXPECT_EQ(out[0]->kind, 0u);
    EXPECT_EQ(out[1]->kind, 2u);
    for (const auto& record : out) {
        EXPECT_EQ(record->hostTimestamp, 77);
        EXPECT_EQ(record->deviceTimestamp, 0x0102030405060708u);
        EXPECT_EQ(record->height, 3u);
        EXPECT_EQ(record->width, 4u);
        EXPECT_EQ(record->dataSize, 24u);
    }
    EXPECT_EQ(valuesOf(*out[0]), iota(12, 0));
    EXPECT_EQ(valuesOf(*out[1]), iota(12, 100));

    // Clearing forgets the recorded calls but not the live handles, which is why liveHandles can
    // still report the processor further down.
    path.clear();
    step(1, 2);  // same format, new mode: destroy, then create again, then process
    expected = {Call::Destroy};
    for (Call call : createSequence()) {
        expected.push_back(call);
    }
    expected.push_back(Call::Process);
    EXPECT_EQ(path.calls(), expected);
    EXPECT_TRUE(logs.contains(debug, "toflib_api_distory"));
    path.clear();
    step(1, 2);  // nothing changed: the processor stays
    EXPECT_EQ(path.calls(), std::vector<Call>{Call::Process});
    // Two creations and one destruction leave one handle, so the change of mode leaked nothing.
    EXPECT_EQ(path.liveHandles(), 1);
}

// Modes 0 to 2 go through Process and modes 3 to 6 through MixModeProcess. Face ID is on in some
// cases of both groups, to show that it swaps height and width in the first group and has no
// effect in the second.
TEST_F(TofGlue, ProcessingCallByMode) {
    struct Case {
        uint8_t mode;
        bool faceId;
        std::vector<Call> calls;
        // Compared for the mix modes alone: modes 3 and 4 ask for 5, modes 5 and 6 for 3. The
        // zeros in the other rows are not checked.
        uint8_t subMode;
        uint32_t height, width;
    };
    const Case cases[] = {
        {0, false, {Call::Process, Call::Process}, 0, 3, 4},
        {1, true, {Call::Process}, 0, 4, 3},
        {2, false, {Call::Process}, 0, 3, 4},
        {3, true, {Call::MixModeProcess}, 5, 3, 4},  // mix mode stays unrotated
        {4, false, {Call::MixModeProcess}, 5, 3, 4},
        {5, true, {Call::MixModeProcess}, 3, 3, 4},
        {6, false, {Call::MixModeProcess}, 3, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        engine.setSonyTofFaceId(c.faceId);
        step(0, c.mode);  // creates for this mode
        path.clear();
        // Read after the creating step, because that frame publishes its two records as well. The
        // second step then shows the processing calls without the creation around them.
        const std::size_t before = received.size();
        step(0, c.mode);
        EXPECT_EQ(path.calls(), c.calls);
        const auto records = path.records();
        // Mode 0 hands the same payload over twice, first as the first buffer and then as the
        // second, yet still publishes a single depth and IR pair.
        if (c.mode == 0) {
            EXPECT_TRUE(records[0].firstGiven);
            EXPECT_FALSE(records[0].secondGiven);
            EXPECT_EQ(records[0].first, raw);
            EXPECT_FALSE(records[1].firstGiven);
            EXPECT_EQ(records[1].second, raw);
        }
        if (c.calls[0] == Call::MixModeProcess) {
            EXPECT_EQ(records[0].subMode, c.subMode);
            EXPECT_EQ(records[0].first, raw);
        }
        const auto out = received.values();
        ASSERT_EQ(out.size(), before + 2);  // one depth and one IR record per frame, whatever the calls
        EXPECT_EQ(out[before]->height, c.height);
        EXPECT_EQ(out[before]->width, c.width);
        EXPECT_EQ(out[before + 1]->height, c.height);
    }
}

TEST_F(TofGlue, FaceIdTurnsBothImagesClockwise) {
    engine.setSonyTofFaceId(true);
    step(0, 1);
    const auto out = received.values();
    ASSERT_EQ(out.size(), 2u);
    // Source 4 columns × 3 rows, values row by row; the first rotated row is column 0 bottom to top.
    const std::vector<uint16_t> depth{8, 4, 0, 9, 5, 1, 10, 6, 2, 11, 7, 3};
    EXPECT_EQ(valuesOf(*out[0]), depth);
    std::vector<uint16_t> ir;
    // The IR source is the depth source plus 100 at each position, so the same turn must give the
    // rotated depth plus 100.
    for (uint16_t v : depth) {
        ir.push_back(static_cast<uint16_t>(v + 100));
    }
    EXPECT_EQ(valuesOf(*out[1]), ir);
}

// Fails each creation call in turn and checks the message, the clean-up and the retry. Three of
// the calls share one message text, so the trace alone does not tell those rounds apart.
TEST_F(TofGlue, EachFailingCreateCallIsReportedClearedAndRetried) {
    const std::pair<Call, const char*> cases[] = {
        {Call::Create, "Failed to create processor: "},
        {Call::SetCompletementEmbedded, "Failed to set completement embedded property state: "},
        {Call::SetFiltering, "Failed to configure processor: "},
        {Call::SetConsoleLog, "Failed to configure processor: "},
        {Call::SetInt16Depth, "Failed to set output int16_t depth property state: "},
        {Call::SetFloatDepth, "Failed to set output float depth property state: "},
        {Call::SetConfidenceFiltering, "Failed to set output filtered confidence property state: "},
        {Call::SetTransformationMode, "Failed to set transfomation mode: "},
        {Call::SetUidConfirm, "Failed to set uid confirm state: "},
        {Call::Configure, "Failed to configure processor: "},
    };
    uint8_t mode = 0;
    for (const auto& [call, text] : cases) {
        SCOPED_TRACE(text);
        // The retry that ends a round leaves a working processor for its mode. Going 1, 2, 1, 2
        // makes the next round differ from it, and without that the step would go straight to
        // processing and never reach the failing call.
        mode = static_cast<uint8_t>(mode == 1 ? 2 : 1);  // a new mode, so each round creates
        path.clear();
        logs.clear();
        const std::size_t before = received.size();
        // The failure is armed for one call, so the next frame meets a processor that works again.
        path.fail(call, 1, "no");
        EXPECT_EQ(step(2, mode), std::string(text) + "no\nonline processor setup failed.\n");
        // Zero covers both processors: the one left from the previous round, destroyed for the new
        // mode, and the one whose set-up has just failed.
        EXPECT_EQ(path.liveHandles(), 0);
        EXPECT_EQ(received.size(), before);
        EXPECT_EQ(logs.count(err, "toflib_api_create failed!"), 1);
        EXPECT_EQ(logs.count(err, "Sony TOF lib have not initialized!"), 1);
        const auto calls = path.calls();
        // If Create itself fails there is no handle to give back, so it stays the last call. After
        // any later failure the half-configured processor has to be destroyed.
        EXPECT_EQ(calls.back(), call == Call::Create ? Call::Create : Call::Destroy);
        path.clear();
        EXPECT_EQ(step(2, mode), "");  // retried with the next frame
        // Create comes first, with no Destroy before it, because the failed attempt kept no
        // handle.
        EXPECT_EQ(path.calls().front(), Call::Create);
        EXPECT_EQ(received.size(), before + 2);
    }
}

// Three armed failures meet three frames, and three Create calls in total show that a frame makes
// a single attempt. The fourth frame succeeds and is the one that publishes the two records.
TEST_F(TofGlue, AFailedCreateIsRetriedOnEveryFrameWithItsTwoLines) {
    path.fail(Call::Create, 3, "later");
    for (int i = 0; i < 3; ++i) {
        step(0, 1);
    }
    EXPECT_EQ(logs.count(err, "toflib_api_create failed!"), 3);
    EXPECT_EQ(logs.count(err, "Sony TOF lib have not initialized!"), 3);
    const auto calls = path.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call::Create), 3);
    step(0, 1);
    EXPECT_EQ(received.size(), 2u);
}

// A refusal must come before the engine compares format and mode with those of its processor.
// Otherwise a bad frame would destroy a processor that the next good frame needs.
TEST_F(TofGlue, RefusedFramesLeaveAWorkingProcessorAlone) {
    step(1, 1);
    ASSERT_EQ(received.size(), 2u);
    path.clear();
    struct Case {
        const char* name;
        std::shared_ptr<FqSlam::sony_tof> frame;
        const char* line;
    };
    auto shortFrame = sonyFrame({1, 1, 0, {}});
    // The buffer still holds the full 16 header bytes, but the record claims 15. The refusal has
    // to go by dataSize.
    shortFrame->dataSize = 15;
    const Case cases[] = {
        {"short", shortFrame, "raw ToF frame refused: 15 bytes, shorter than its 16-byte header"},
        {"mode 7", sonyFrame({1, 7, 0, raw}), "raw ToF frame refused: mode 7 above 6"},
        {"format beyond the uid list", sonyFrame({3, 1, 0, raw}),
         "raw ToF frame refused: format 3 beyond the 3 uids of the set-up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.processSonyTof(c.frame);
        EXPECT_TRUE(logs.contains(err, c.line));
    }
    EXPECT_TRUE(path.calls().empty());
    EXPECT_EQ(path.liveHandles(), 1);
    step(1, 1);
    // The same format and mode as before the refusals need no creation, so the refused values were
    // not remembered as the current ones.
    EXPECT_EQ(path.calls(), std::vector<Call>{Call::Process});
    EXPECT_EQ(received.size(), 4u);
}

TEST_F(TofGlue, BadOutputsAndProcessingFailuresDropTheFrame) {
    step(0, 1);
    path.clear();
    // The image stays 4 × 3, which needs 12 values of each kind, while the IR comes back with 11.
    // The whole frame is dropped, including its complete depth image.
    path.setOutputCounts(12, 11);
    step(0, 1);
    EXPECT_TRUE(logs.contains(err, "ToF output 4x3 does not match 12 depth and 11 IR values"));
    EXPECT_TRUE(logs.contains(err, "Convert raw data to depth data failed!"));
    engine.setSonyTofFaceId(true);  // the rotation must not run over a short buffer either
    step(0, 1);
    EXPECT_EQ(received.size(), 2u);

    path.setOutputCounts(12, 12);
    path.fail(Call::Process, 1, "dark");
    EXPECT_EQ(step(0, 1), "Failed to apply depth processing: dark\n");
    path.fail(Call::MixModeProcess, 1, "dim");
    // The change to mode 3 creates a processor and then uses up the armed failure in its first
    // processing call. It is armed again so that the next step, which creates nothing, can be
    // checked for its exact output.
    step(0, 3);  // creates for mode 3
    EXPECT_EQ(received.size(), 2u);
    path.fail(Call::MixModeProcess, 1, "dim");
    EXPECT_EQ(step(0, 3), "Failed to apply depth_process processing: dim\n");
    EXPECT_EQ(received.size(), 2u);
    // A processing failure costs the frame but not the processor, unlike a failure during set-up.
    EXPECT_EQ(path.liveHandles(), 1);
}

// Two set-ups that must not lead to a Create call: one without calibration bytes and one with
// software id -1. Each frame is answered with the error line, so two frames give two.
TEST_F(TofGlue, WithoutCalibrationOrSetUpNothingIsCreated) {
    engine.initSonyTof(42, nullptr, 0, "", {1});
    step(0, 1);
    engine.initSonyTof(-1, calibration.data(), calibration.size(), "", {1});
    step(0, 1);
    EXPECT_TRUE(path.calls().empty());
    EXPECT_EQ(logs.count(err, "Sony TOF lib have not initialized!"), 2);
}

TEST_F(TofGlue, TheSetUpIsACopyOfTheCallersBytes) {
    Bytes caller = calibration;
    engine.initSonyTof(42, caller.data(), caller.size(), "", {5});
    // Overwriting comes before releasing, so a kept pointer would show zeros even if the freed
    // memory were still readable. The processor is created after this, at the step, which is when
    // the engine's own bytes are used.
    caller.assign(caller.size(), 0);
    caller.clear();
    caller.shrink_to_fit();
    step(0, 1);
    ASSERT_FALSE(path.records().empty());
    EXPECT_EQ(path.records()[0].calibration, calibration);
}

TEST_F(TofGlue, TheFilterIsHandedOverBeforeEachCreateAndKeptBySlot) {
    const Bytes filter{'{', '"', 'a', '"', ':', '1', '}'};
    engine.setTofFilterConfig(filter);
    testing::internal::CaptureStdout();
    step(0, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sonytof set filter json file success!!!\n"),
              std::string::npos);
    EXPECT_EQ(path.records()[9].filter, filter);
    EXPECT_TRUE(path.records()[9].filterFlag);
    // An empty filter does not erase the one handed over earlier, as the next creation shows.
    engine.setTofFilterConfig({});
    path.clear();
    step(0, 2);  // recreated: the slot still holds the filter
    const auto records = path.records();
    // The change of mode puts a Destroy at index 0, so Configure is at 10 here and not at 9 as
    // above.
    ASSERT_EQ(records[10].call, Call::Configure);
    EXPECT_EQ(records[10].filter, filter);
    EXPECT_TRUE(records[10].filterFlag);
}

// With no slot connected the frame still goes through creation and Process, and its records simply
// reach nobody.
TEST_F(TofGlue, FramesQueuedBeforeTheLastCallbackGoesStillDriveTheProcessor) {
    engine.m_tof_signal.disconnect_all_slots();
    step(0, 1);
    EXPECT_EQ(path.calls().back(), Call::Process);
    EXPECT_EQ(received.size(), 0u);
}

TEST(TofEngine, TheEngineDestroysItsProcessorAfterThePublisher) {
    EmulatedUsbBus bus;
    ScopedUsbBackend usbScope{bus};
    RecordingTofDataPath path;
    ScopedTofDataPath pathScope{path};
    {
        // The inner scope ends the engine while the recording processor is still there to be
        // asked, so the handle count can be read on both sides of the destructor.
        FqSlam::VSC_Private engine;
        const Bytes calibration{1};
        engine.initSonyTof(1, calibration.data(), 1, "", {1});
        path.setOutput(1, 1, {1}, {2});
        engine.processSonyTof(sonyFrame({0, 1, 0, Bytes(4)}));
        EXPECT_EQ(path.liveHandles(), 1);
    }
    EXPECT_EQ(path.liveHandles(), 0);
}

// ---- the stand-in on the emulated device --------------------------------------------------------

class TofStream : public VscFixture {
protected:
    ScopedTofDataPath pathScope{FqSlam::platform::standInTofDataPath()};
    Collector<std::shared_ptr<const tof>> received;
    Bytes calibration = [] {
        CalibrationSpec spec;
        spec.uids = {{7, false, {}, {}, {}}, {8, false, {}, {}, {}}};
        return calibrationBlob(spec);
    }();

    void setUpTof(FqSlam::VSC_Private& e) {
        e.initSonyTof(5, calibration.data(), calibration.size(), "bundle", {7, 8});
        e.m_tof_signal.connect(received.slot());
    }

    // The Mat constructor only wraps the record's memory. The clone gives the image its own
    // pixels, independent of how long the record lives.
    static cv::Mat imageOf(const tof& record) {
        return cv::Mat(static_cast<int>(record.height), static_cast<int>(record.width), CV_16U,
                       record.data.get()).clone();
    }
};

TEST_F(TofStream, DepthAndIrFromKnownMaps) {
    setUpTof(*engine);
    ASSERT_TRUE(engine->startTofStreaming(1, 1));
    const PhaseMaps m = phaseMaps(480);
    const Bytes planes = phasePlanes(m.depth_mm, m.amplitude, 480);
    deliver({rawTofPayload({1, 1, 0x1122334455667788, planes})});
    // Publishing happens on the engine's own thread, so the test waits for the count, two records
    // per frame, before it reads them.
    ASSERT_TRUE(eventually([&] { return received.size() == 2; }));
    auto out = received.values();
    EXPECT_EQ(out[0]->kind, 0u);
    EXPECT_EQ(out[1]->kind, 2u);
    int worstDepth = 0, worstIr = 0;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(out[static_cast<std::size_t>(k)]->deviceTimestamp, 0x1122334455667788u);
        EXPECT_EQ(out[static_cast<std::size_t>(k)]->height, 480u);
        EXPECT_EQ(out[static_cast<std::size_t>(k)]->width, 640u);
    }
    const std::vector<uint16_t> depth = valuesOf(*out[0]), ir = valuesOf(*out[1]);
    ASSERT_EQ(depth.size(), m.depth_mm.size());
    for (std::size_t j = 0; j < depth.size(); ++j) {
        // The 16-bit values are subtracted as int, so a result below the map gives a negative
        // difference and not a huge wrapped one. One unit of error is allowed.
        worstDepth = std::max(worstDepth, std::abs(depth[j] - m.depth_mm[j]));
        worstIr = std::max(worstIr, std::abs(ir[j] - m.amplitude[j]));
    }
    EXPECT_LE(worstDepth, 1);
    EXPECT_LE(worstIr, 1);

    // Face ID: the same frame turned clockwise, as OpenCV turns the unrotated output.
    engine->setSonyTofFaceId(true);
    deliver({rawTofPayload({1, 1, 9, planes})});
    ASSERT_TRUE(eventually([&] { return received.size() == 4; }));
    out = received.values();
    for (int k = 0; k < 2; ++k) {
        // Records 2 and 3 come from the same planes as records 0 and 1, so turning the earlier
        // pair must match them pixel for pixel, with no tolerance.
        const tof& rotated = *out[static_cast<std::size_t>(2 + k)];
        EXPECT_EQ(rotated.height, 640u);
        EXPECT_EQ(rotated.width, 480u);
        cv::Mat expected;
        cv::rotate(imageOf(*out[static_cast<std::size_t>(k)]), expected, cv::ROTATE_90_CLOCKWISE);
        EXPECT_EQ(cv::countNonZero(imageOf(rotated) != expected), 0);
    }

    // Mix mode stays unrotated with face ID on.
    deliver({rawTofPayload({1, 3, 10, planes})});
    ASSERT_TRUE(eventually([&] { return received.size() == 6; }));
    out = received.values();
    EXPECT_EQ(out[4]->height, 480u);
    EXPECT_EQ(out[4]->width, 640u);
    // Same planes again, so mode 3 must give exactly the depth that mode 1 gave for the first
    // frame.
    EXPECT_EQ(valuesOf(*out[4]), depth);
}

TEST_F(TofStream, AFormatWithoutItsUidIsRefusedByTheStandIn) {
    // setUpTof is not used because its list matches the calibration. Here format 1 selects uid 9,
    // which the blob lacks, so the frame passes the engine's own check of the list length and
    // fails in Configure.
    engine->initSonyTof(5, calibration.data(), calibration.size(), "bundle", {7, 9});
    engine->m_tof_signal.connect(received.slot());
    ASSERT_TRUE(engine->startTofStreaming(1, 1));
    const PhaseMaps m = phaseMaps(2);
    // Capturing starts before the frame is delivered, as the publisher thread does the printing.
    // Waiting for the log line then keeps the capture from ending before that thread has handled
    // the frame.
    testing::internal::CaptureStderr();
    deliver({rawTofPayload({1, 1, 0, phasePlanes(m.depth_mm, m.amplitude, 2)})});
    ASSERT_TRUE(eventually([&] { return logs.contains(err, "Sony TOF lib have not initialized!"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to configure processor: uid 9 not in calibration\nonline processor setup failed.\n");
    EXPECT_EQ(received.size(), 0u);
}

// Both engines run their publishers at once, each with its own processor; frames go straight into
// their raw ToF queues, one waiting at most, so none is pushed out.
TEST_F(TofStream, TwoEnginesAtOnceWhileTheSetUpChanges) {
    // Its own clock: the first engine's idle pauses would run out the second's start wait.
    FakeClock secondClock;
    // The clock is swapped just around the constructor, so the second engine is built with its own
    // and the fixture's is back in place afterwards. secondClock is declared before the engine and
    // so outlives it.
    FqSlam::platform::setClock(&secondClock);
    auto second = std::make_unique<FqSlam::VSC_Private>();
    FqSlam::platform::setClock(&clock);
    second->bind(device.context, device.device, device.handle, nullptr);
    Collector<std::shared_ptr<const tof>> secondReceived;
    setUpTof(*engine);
    // The uids are in reverse order, so the same format selects a different one in each engine:
    // format 0 is 7 in the first and 8 here.
    second->initSonyTof(5, calibration.data(), calibration.size(), "bundle", {8, 7});
    second->m_tof_signal.connect(secondReceived.slot());
    ASSERT_TRUE(engine->startTofStreaming(1, 1));
    ASSERT_TRUE(second->startTofStreaming(1, 1));

    const int rows = 4;
    const PhaseMaps m = phaseMaps(rows);
    const Bytes planes = phasePlanes(m.depth_mm, m.amplitude, rows);
    std::atomic<bool> done{false};
    // Changes face ID and the filter on the first engine, with filters of 0, 1 and 2 bytes in
    // turn, and repeats the same set-up on the second. The first engine's images may therefore
    // come out either way round, while the second's results must not change.
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            engine->setSonyTofFaceId(i % 2 == 0);
            engine->setTofFilterConfig(Bytes(static_cast<std::size_t>(i % 3), '{'));
            second->initSonyTof(5, calibration.data(), calibration.size(), "bundle", {8, 7});
            std::this_thread::yield();
        }
    });
    const int frames = 20;
    for (int i = 0; i < frames; ++i) {
        for (FqSlam::VSC_Private* e : {engine.get(), second.get()}) {
            // Waiting for room before each push keeps the queue from dropping a frame, which would
            // leave the final count of 40 records per engine out of reach.
            ASSERT_TRUE(eventually([&] { return e->m_sony_tof_queue.size() < 2; }));
            // The format alternates between 0 and 1, so the uid changes from frame to frame and
            // creation is exercised while the set-up is being rewritten.
            e->m_sony_tof_queue.push(sonyFrame({static_cast<uint8_t>(i % 2), 1, static_cast<uint64_t>(i), planes}));
        }
    }
    ASSERT_TRUE(eventually([&] { return received.size() == 2 * frames && secondReceived.size() == 2 * frames; }));
    // The changer is stopped after all records have arrived, so it runs alongside every frame.
    done = true;
    changer.join();
    for (const auto* list : {&received, &secondReceived}) {
        for (const auto& record : list->values()) {
            // Face ID may flip while a frame is in progress, so either shape is accepted but never
            // a mixture. Both hold 4 × 640 values, 5120 bytes.
            const bool upright = record->height == rows && record->width == 640;
            const bool turned = record->height == 640 && record->width == rows;
            EXPECT_TRUE(upright || turned);
            EXPECT_EQ(record->dataSize, 2u * rows * 640);
        }
    }
    // Depth of the second engine's frames, all upright.
    const auto last = secondReceived.values()[2 * frames - 2];
    EXPECT_LE(std::abs(valuesOf(*last)[100] - m.depth_mm[100]), 1);
    // Locals are destroyed in reverse order, which would take secondReceived away before the
    // engine that publishes into it. Ending the engine here avoids that.
    second.reset();
}

}  // namespace
}  // namespace wq::test
