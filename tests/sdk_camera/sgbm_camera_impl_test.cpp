// The stereo depth stream: the 82-byte device record (layout, golden bytes, the JSON texts), its
// kinds end to end on a device from getDevices, the output resolution commands, and depth images
// to point clouds against OpenCV's ray tracing (cv::omnidir for the unified model,
// cv::undistortPoints for the polynomial one). The depth itself is computed on the device: the
// host side is checked by its payload decode and its reprojection.
#include "sdk/streams/sgbm_camera_impl.h"

#include "tests/sdk/fisheye_blocks.h"
#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/vsc/collector.h"
#include "transport/common/include/stream_records.h"

#include <wq/camera_model.h>
#include <wq/sgbm_camera.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>

namespace wq::test {
namespace {

// ---- the device record ---------------------------------------------------------------------------------

static_assert(sizeof(FqSlam::sgbm_config) == 82);
// The offsets hold only for a packed record. The one-byte threshold at 28 puts the homography at
// 29, and its nine floats end at 29 + 36 = 65, where device_param0 begins. Padding anywhere would
// shift the later fields and break the total of 82.
static_assert(offsetof(FqSlam::sgbm_config, enable_dewarp) == 0);
static_assert(offsetof(FqSlam::sgbm_config, dewarp_zoom_factor) == 4);
static_assert(offsetof(FqSlam::sgbm_config, enable_disparity) == 8);
static_assert(offsetof(FqSlam::sgbm_config, enable_depth) == 12);
static_assert(offsetof(FqSlam::sgbm_config, enable_point_cloud) == 16);
static_assert(offsetof(FqSlam::sgbm_config, baseline) == 20);
static_assert(offsetof(FqSlam::sgbm_config, fov) == 24);
static_assert(offsetof(FqSlam::sgbm_config, disparity_confidence_threshold) == 28);
static_assert(offsetof(FqSlam::sgbm_config, homography) == 29);
static_assert(offsetof(FqSlam::sgbm_config, device_param0) == 65);
static_assert(offsetof(FqSlam::sgbm_config, device_param1) == 69);
static_assert(offsetof(FqSlam::sgbm_config, device_param2) == 73);
static_assert(offsetof(FqSlam::sgbm_config, device_param3) == 77);
static_assert(offsetof(FqSlam::sgbm_config, device_param4) == 78);
static_assert(offsetof(FqSlam::sgbm_config, device_param5) == 80);

// The record written out by hand, little-endian, from the table of offsets.
class RecordBytes {
public:
    // The lowest byte goes first whatever the host's byte order: 0xFFFFFFFE at 65 is stored as FE
    // FF FF FF in bytes 65 to 68. The offset is not checked here, so at + 3 must stay below 82.
    RecordBytes& u32(std::size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) m_bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
        return *this;
    }
    // The float is written by its bit pattern, not converted to an integer: 1.0f is 0x3F800000 and
    // is stored as 00 00 80 3F.
    RecordBytes& f32(std::size_t at, float v) { return u32(at, std::bit_cast<uint32_t>(v)); }
    RecordBytes& u16(std::size_t at, uint16_t v) {
        m_bytes[at] = static_cast<uint8_t>(v);
        m_bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    RecordBytes& u8(std::size_t at, uint8_t v) {
        m_bytes[at] = v;
        return *this;
    }
    // Element k lies at 29 + 4k, so the last one starts at 61 and ends just before offset 65.
    RecordBytes& homography(const std::array<float, 9>& h) {
        for (int k = 0; k < 9; ++k) f32(29 + 4 * k, h[k]);
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    // Bytes that no setter writes stay 0 and still take part in the comparisons.
    Bytes m_bytes = Bytes(82, 0);
};

// These bytes are spelled out instead of being taken from the struct, so a changed default or a
// moved field shows up as a difference. The other expected records start from this one and
// overwrite only what differs.
RecordBytes defaultRecord() {
    RecordBytes r;
    r.u32(0, 1).f32(4, 1.0f).u32(8, 0).u32(12, 1).u32(16, 0).f32(20, 0.08f).f32(24, 96.0f).u8(28, 255);
    r.homography({1, 0, 0, 0, 1, 0, 0, 0, 1});
    r.u32(65, 1).f32(69, 2.2f).u32(73, 0).u8(77, 0).u16(78, 8000).u16(80, 100);
    return r;
}

// The raw bytes are compared instead of the fields, which also avoids forming references to the
// unaligned floats of the packed record.
Bytes bytesOf(const FqSlam::sgbm_config& record) {
    Bytes bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// The public configuration and the device record number their parameters differently:
// device_param_1 lands at offset 65, which is device_param0 in the record, and device_param_4
// lands at 77, which is device_param3.
TEST(SgbmRecord, DefaultAndCustomConfigurationsGiveTheirDeviceBytes) {
    EXPECT_EQ(bytesOf(detail::sgbmDeviceRecord(sgbm_config{})), defaultRecord().bytes());
    sgbm_config custom;
    custom.enable_dewarp = 0;
    custom.dewarp_zoom_factor = 3.5f;
    custom.enable_point_cloud = 1;
    custom.fov = 135.0f;
    custom.disparity_confidence_threshold = 200;
    custom.homography[2] = -4.5f;
    custom.device_param_1 = -2;
    custom.device_param_4 = 7;
    custom.max_distance = 5000;
    custom.min_distance = 250;
    RecordBytes expected = defaultRecord();
    // Only the changed fields are overwritten, so a setting that leaked into a neighbouring field
    // would fail. The offset 29 + 8 is homography[2], the third float.
    expected.u32(0, 0).f32(4, 3.5f).u32(16, 1).f32(24, 135.0f).u8(28, 200).f32(29 + 8, -4.5f);
    // The signed -2 travels as its two's complement, 0xFFFFFFFE. The two distances are 16-bit
    // fields, with the maximum at 78 before the minimum at 80.
    expected.u32(65, 0xFFFFFFFE).u8(77, 7).u16(78, 5000).u16(80, 250);
    EXPECT_EQ(bytesOf(detail::sgbmDeviceRecord(custom)), expected.bytes());
}

// ---- JSON texts ----------------------------------------------------------------------------------------

const char* const kDefaultsText = R"({"sgbm_config": {"enable_dewarp": 1, "dewarp_zoom_factor": 1.0,
    "enable_disparity": 0, "enable_depth": 1, "enable_point_cloud": 0, "baseline": 0.08, "fov": 96.0,
    "disparity_confidence_threshold": 255, "homography": [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]}})";

// Every key with a value other than the default (the threshold's low byte is 44).
const char* const kChangedText = R"({"sgbm_config": {"homography": [2.0, 0.5, 0.0, 0.0, 2.0, 0.25, 0.0, 0.0, 1e0],
    "enable_dewarp": 0, "dewarp_zoom_factor": 2.5, "enable_disparity": 1, "enable_depth": 0,
    "enable_point_cloud": 1, "baseline": 0.125, "fov": 110.5, "disparity_confidence_threshold": 300}})";

// The text has no keys for the fields from offset 65 on, so they keep their defaults. The
// threshold 300 does not fit its byte and is expected as 300 - 256 = 44, without making the text
// invalid.
RecordBytes changedRecord() {
    RecordBytes r = defaultRecord();
    r.u32(0, 0).f32(4, 2.5f).u32(8, 1).u32(12, 0).u32(16, 1).f32(20, 0.125f).f32(24, 110.5f).u8(28, 44);
    r.homography({2.0f, 0.5f, 0, 0, 2.0f, 0.25f, 0, 0, 1});
    return r;
}

// The defaults with enable_dewarp 0, beside arrays that take the text to `depth` levels (the root
// object is the first).
std::string nested(int depth) {
    std::string text = kDefaultsText;
    // The length 18 covers the whole of "enable_dewarp": 1 with its quotes. The changed value
    // makes an accepted text distinguishable from a refused one, which leaves the default 1.
    text.replace(text.find("\"enable_dewarp\": 1"), 18, "\"enable_dewarp\": 0");
    // This removes the root object's closing brace so that another key can follow. The return
    // statement puts it back.
    text.pop_back();
    text += ", \"deep\": ";
    // The loop starts at 1 because the root object already counts as a level: a depth of 64 gives
    // 63 brackets.
    for (int k = 1; k < depth; ++k) text += "[";
    text += "0";
    for (int k = 1; k < depth; ++k) text += "]";
    return text + "}";
}

// Each case carries the bytes expected after reading, even for an invalid text, because a failed
// read may already have stored some values.
struct JsonCase {
    const char* name;
    std::string text;
    bool valid;
    RecordBytes expected;  // from the default record
};

std::vector<JsonCase> jsonCases() {
    // An integer is not accepted where a floating-point number is read, so fov 96 stops the
    // reading although 96.0 would pass.
    std::string integerFov = kChangedText;
    integerFov.replace(integerFov.find("110.5"), 5, "96");
    // Dropping the last number leaves eight. The text is then invalid and the whole homography
    // keeps its default, not just the missing element.
    std::string eightNumbers = kChangedText;
    eightNumbers.replace(eightNumbers.find(", 1e0]"), 6, "]");
    // Inside the homography an integer is treated differently from one in a scalar field: the
    // element is skipped, the rest is read and the text stays valid.
    std::string integerElement = kChangedText;
    integerElement.replace(integerElement.find("0.25"), 4, "7");
    // Keys are read in a fixed order, not in the order of the text. The homography stands first in
    // the text, yet a failure at fov leaves it at the identity, along with the threshold, while
    // the values up to the baseline are stored.
    RecordBytes beforeFov = changedRecord();
    beforeFov.f32(24, 96.0f).u8(28, 255).homography({1, 0, 0, 0, 1, 0, 0, 0, 1});
    RecordBytes beforeHomography = changedRecord();
    beforeHomography.homography({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The replaced 0.25 is element 5, at offset 29 + 20 = 49. It keeps the 0 of the default
    // identity matrix while its neighbours take the new values.
    RecordBytes skippedSlot = changedRecord();
    skippedSlot.f32(29 + 4 * 5, 0.0f);
    RecordBytes deepButAllowed = defaultRecord();
    deepButAllowed.u32(0, 0);
    // A key missing: the keys read before it are kept.
    std::string noDewarpZoom = kChangedText;
    // The key is renamed, not removed, so its value stays in the text under a name that is not
    // looked up. Only enable_dewarp is read before it.
    noDewarpZoom.replace(noDewarpZoom.find("\"dewarp_zoom_factor\""), 20, "\"zoom\"");
    RecordBytes onlyDewarp = defaultRecord();
    onlyDewarp.u32(0, 0);
    // An empty text counts as valid and changes nothing. The depth cases sit on both sides of the
    // limit, 64 accepted and 65 refused, and the text of 100000 levels must be refused just as
    // cleanly, with the record untouched.
    return {
        {"Defaults", kDefaultsText, true, defaultRecord()},
        {"Changed", kChangedText, true, changedRecord()},
        {"Empty", "", true, defaultRecord()},
        {"IntegerFov", integerFov, false, beforeFov},
        {"EightHomographyNumbers", eightNumbers, false, beforeHomography},
        {"IntegerHomographyElementSkipped", integerElement, true, skippedSlot},
        {"MissingKeyStopsReading", noDewarpZoom, false, onlyDewarp},
        {"RootArray", "[1, 2]", false, defaultRecord()},
        {"NoSgbmConfig", R"({"config": {}})", false, defaultRecord()},
        {"SgbmConfigNotObject", R"({"sgbm_config": 3})", false, defaultRecord()},
        {"NotJson", R"({"sgbm_config": )", false, defaultRecord()},
        {"Depth64", nested(64), true, deepButAllowed},
        {"Depth65", nested(65), false, defaultRecord()},
        {"Depth100000", nested(100000), false, defaultRecord()},
    };
}

class SgbmJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SgbmJson, ReadsTheValuesOfItsKindAndLogsAnInvalidText) {
    const JsonCase& c = GetParam();
    LogCapture logs(log::getLogger());
    // The record is filled in place, so it has to hold the defaults first. Whatever the text does
    // not set is then compared against them.
    FqSlam::sgbm_config record = detail::sgbmDeviceRecord(sgbm_config{});
    EXPECT_EQ(detail::readSgbmJson(c.text, record), c.valid);
    EXPECT_EQ(bytesOf(record), c.expected.bytes());
    EXPECT_EQ(logs.count(spdlog::level::err, "JSON has no valid SGBM config"), c.valid ? 0 : 1);
}

// The case names become parts of test names, so they have to be unique and may contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, SgbmJson, ::testing::ValuesIn(jsonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the emulated device -------------------------------------------------------------------------------

// Stereo depth payloads carry their data from byte 16.
Bytes depthPayload(uint8_t kind, uint32_t time32, const Bytes& data) {
    return vsc::withShortHeader(kind, time32, data);
}

// The start request carries the whole record as its data, while the stop request below carries
// none.
Request startDepth(const Bytes& record) { return {0x43, 0x01, 0x0200, 8, record}; }
const Request kStopDepth{0x43, 0x03, 0x575A, 8, Bytes{}};

class SgbmDevice : public CameraStreamFixture {
protected:
    std::shared_ptr<SgbmCamera> sgbm;
    std::shared_ptr<Device> device;

    // The assertions only leave this helper, not the calling test. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with an empty sgbm pointer.
    void bringUpSgbm(uint32_t extra = 0, const std::vector<std::pair<uint8_t, Bytes>>& flash = {}) {
        device = bringUp("SN-SGBM", feature::kSgbm | feature::kMixed | extra, flash);
        ASSERT_TRUE(device);
        sgbm = device->sgbmCamera();
        ASSERT_TRUE(sgbm);
    }
};

// start() sends the default record; start(cfg), start(json) and setConfig send theirs; an invalid
// or empty text starts with the record held before.
TEST_F(SgbmDevice, StartsSendTheRecordHeld) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm());
    releaseChannelPauses();
    EXPECT_EQ(sgbm->mode(), SgbmCamera::Default);
    // Runs one start and returns the record it sent. The transfers are cleared first and read
    // before stop(), so exactly one request is expected. The lambda returns a value and cannot use
    // ASSERT, hence the empty record when nothing was sent.
    const auto started = [&](const std::function<bool()>& start) {
        bus.clearControlTransfers();
        EXPECT_TRUE(start());
        const auto sent = requests();
        EXPECT_EQ(sent.size(), 1u);
        const Bytes record = sent.empty() ? Bytes{} : sent.front().data;
        EXPECT_TRUE(sgbm->stop());
        return record;
    };
    EXPECT_EQ(started([&] { return sgbm->start(); }), defaultRecord().bytes());
    EXPECT_EQ(started([&] { return sgbm->start(std::string(kChangedText)); }), changedRecord().bytes());
    // The order of these calls matters: this one and the next expect the record left by the
    // changed text, and only the default configuration after them resets it.
    EXPECT_EQ(started([&] { return sgbm->start(std::string()); }), changedRecord().bytes()) << "empty: kept";
    // A root array is an invalid configuration, yet setConfig answers true and starts the stream,
    // since the answer reports the start and not the parsing.
    EXPECT_EQ(started([&] { return sgbm->setConfig("[]"); }), changedRecord().bytes()) << "invalid: kept, started";
    EXPECT_EQ(started([&] { return sgbm->start(sgbm_config{}); }), defaultRecord().bytes());
    bus.clearControlTransfers();
    ASSERT_TRUE(sgbm->start());
    ASSERT_TRUE(sgbm->stop());
    EXPECT_EQ(requests(), (std::vector<Request>{startDepth(defaultRecord().bytes()), kStopDepth}));
}

// Kinds 12, 5 and 13 as records with their type, size, receive time and shared bytes; a payload of
// a length the channel does not know (0 × 0) is dropped with a warning. Two callbacks share one
// subscription: removing the first answers false, the last true.
TEST_F(SgbmDevice, KindsArriveAsRecordsWithTheReceiveTime) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm());
    Collector<SgbmImage> a;
    Collector<SgbmImage> b;
    const int first = sgbm->registerCallback(a.slot());
    const int second = sgbm->registerCallback(b.slot());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sgbm->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    // The sizes follow from the pixels: 640 × 400 × 2 = 512000 for depth, one byte per pixel for
    // kind 5, and 1280 × 720 × 6 = 5529600 for the point cloud. The last case shows that the size
    // comes from the length of each payload and not from an earlier frame.
    const struct {
        uint8_t kind;
        std::size_t bytes;
        SgbmImage::Type type;
        std::size_t width, height;
    } cases[] = {{12, 512000, SgbmImage::SGBM_DEPTH_DATA, 640, 400},
                 {5, 256000, SgbmImage::SGBM_DATA, 640, 400},
                 {13, 5529600, SgbmImage::SGBM_POINT_CLOUD, 1280, 720},
                 {12, 128000, SgbmImage::SGBM_DEPTH_DATA, 320, 200}};
    std::vector<Bytes> data;
    int64_t receive = 7000000;
    logs->clear();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // The clock is set before the delivery because its reading becomes the host time: frame 1
        // arrives at 7033333 µs and is reported as 7.033333 s.
        clock.setNow(receive + int64_t(k) * 33333);
        data.push_back(vsc::pattern(cases[k].bytes, static_cast<uint8_t>(k + 1)));
        ASSERT_NO_FATAL_FAILURE(deliver(depthPayload(cases[k].kind, 4000 + uint32_t(k), data.back())));
        // The bad frame goes between good ones, so the test also shows that the frames after it
        // still arrive. Its length is checked against the list of known ones, not rounded to a
        // size.
        if (k == 1) {
            ASSERT_NO_FATAL_FAILURE(deliver(depthPayload(12, 1, Bytes(1000, 1))));
        }
    }
    EXPECT_TRUE(vscLogs->contains(spdlog::level::info, "SGBM_DEPTH_DATA length invalid: 1000"));
    EXPECT_EQ(logs->count(spdlog::level::warn, "Stereo depth frame of kind 1 without size (1000 bytes) dropped"), 1);
    const auto got = a.values();
    // Four records for five deliveries: neither callback saw the dropped frame.
    ASSERT_EQ(got.size(), std::size(cases));
    ASSERT_EQ(b.size(), std::size(cases));
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].type, cases[k].type);
        EXPECT_EQ(got[k].width, cases[k].width);
        EXPECT_EQ(got[k].height, cases[k].height);
        ASSERT_EQ(got[k].dataSize, static_cast<int32_t>(cases[k].bytes));
        EXPECT_EQ(std::memcmp(got[k].data.get(), data[k].data(), cases[k].bytes), 0);
        EXPECT_EQ(got[k].data.get(), b.values()[k].data.get()) << "shared, not copied";
        // The device time comes from the payload header, independently of the host clock set
        // above.
        EXPECT_EQ(got[k].edgeTimestampUs, 4000 + int64_t(k));
        EXPECT_DOUBLE_EQ(got[k].hostTimestamp, (receive + int64_t(k) * 33333) * 1e-6);
    }
    // The result tells whether the subscription ended, not whether the token was found. Removing
    // the same token twice therefore answers false both times.
    EXPECT_FALSE(sgbm->unregisterCallback(first)) << "another callback remains";
    EXPECT_FALSE(sgbm->unregisterCallback(first));
    EXPECT_TRUE(sgbm->unregisterCallback(second));
    // The stream has not been stopped, so this frame is withheld only because no callback is left.
    ASSERT_NO_FATAL_FAILURE(deliver(depthPayload(12, 9, Bytes(512000, 2))));
    EXPECT_EQ(b.size(), std::size(cases));
}

// The resolution command (feature 13) and the resolution judged from the last frame after a 100 ms
// wait on the transport clock.
TEST_F(SgbmDevice, ResolutionIsSetByHidAndJudgedFromTheLastFrame) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm(feature::kDownsample));
    // Marks the HID calls made so far, so that those of the bring-up are not taken for resolution
    // commands.
    const std::size_t from = hidCallCount();
    logs->clear();
    EXPECT_TRUE(sgbm->setSgbmResolution(SgbmCamera::RES_1280x720));
    EXPECT_FALSE(sgbm->setSgbmResolution(static_cast<SgbmCamera::Resolution>(2)));
    EXPECT_TRUE(
        logs->contains(spdlog::level::err, "Cannot set sgbm camera resolution: not supported resolution mode 2"));
    // A single command for two calls shows that the unsupported mode 2 was refused before anything
    // was written.
    const auto commands = hidWritesStartingWith({0x02, 0xAB, 0xED}, from);
    ASSERT_EQ(commands.size(), 1u);
    // The byte after the three-byte prefix carries the resolution, 1 for 1280x720.
    EXPECT_EQ(commands[0][3], 1);

    Collector<SgbmImage> frames;
    ASSERT_GE(sgbm->registerCallback(frames.slot()), 0);
    ASSERT_TRUE(sgbm->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    // 1280 × 720 × 2 = 1843200 bytes. This frame sets the current size that the query below relies
    // on, and the size is still known after stop().
    ASSERT_NO_FATAL_FAILURE(deliver(depthPayload(12, 1, Bytes(1843200, 3))));
    releaseChannelPauses();
    ASSERT_TRUE(sgbm->stop());
    // The channel's threads have ended: the test's own 100 ms sleep is the only one now.
    const auto resolutionAfter = [&](int64_t& waitedUs) {
        // The clock is the test's own, so the wait can be compared exactly. A channel thread still
        // sleeping on it would add its own time to the difference.
        const int64_t before = clock.now_us();
        const auto resolution = sgbm->getSgbmResolution();
        waitedUs = clock.now_us() - before;
        return resolution;
    };
    int64_t waited = 0;
    EXPECT_EQ(resolutionAfter(waited), SgbmCamera::RES_1280x720);
    EXPECT_EQ(waited, 100000);
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Cannot get sgbm camera resolution, use current size 1280 * 720"));
}

TEST_F(SgbmDevice, ResolutionCommandNeedsTheFeature) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm());
    const std::size_t from = hidCallCount();
    logs->clear();
    // A device without the feature gets neither a command nor a log line, so the returned false is
    // the only sign of the refusal.
    EXPECT_FALSE(sgbm->setSgbmResolution(SgbmCamera::RES_640x480));
    EXPECT_TRUE(hidWritesStartingWith({0x02, 0xAB, 0xED}, from).empty());
    EXPECT_EQ(logs->countPrefix("Cannot set sgbm"), 0) << "silent";
}

// A size that is neither 640x480 nor 1280x720 (here none yet) answers 0 with its line.
TEST_F(SgbmDevice, UnknownSizeAnswersTheDefaultResolution) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm());
    releaseChannelPauses();
    logs->clear();
    EXPECT_EQ(sgbm->getSgbmResolution(), SgbmCamera::RES_640x480);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Error size, use default resolution"));
}

// ---- depth to point cloud --------------------------------------------------------------------------------

// A 640 × 400 depth image: d(r, c) with zeros on every seventh pixel.
SgbmImage depthImage(std::size_t width = 640, std::size_t height = 400) {
    // The array deleter is required: a shared_ptr<uint8_t> built from a plain pointer would call
    // delete on memory obtained with new[].
    auto bytes = std::shared_ptr<uint8_t>(new uint8_t[width * height * 2], std::default_delete<uint8_t[]>());
    for (std::size_t i = 0; i < width * height; ++i) {
        // The non-zero depths run from 300 to 7299 and fit 16 bits. Pixel 1 gets 313, stored as 39
        // 01 in hexadecimal, and pixel 7 gets 0.
        const uint16_t d = i % 7 == 0 ? 0 : static_cast<uint16_t>(300 + (i * 13) % 7000);
        bytes.get()[2 * i] = static_cast<uint8_t>(d);
        bytes.get()[2 * i + 1] = static_cast<uint8_t>(d >> 8);
    }
    SgbmImage image;
    image.type = SgbmImage::SGBM_DEPTH_DATA;
    image.width = width;
    image.height = height;
    image.data = bytes;
    image.dataSize = static_cast<int32_t>(width * height * 2);
    image.hostTimestamp = 12.5;
    image.edgeTimestampUs = 777;
    return image;
}

uint16_t depthAt(const SgbmImage& image, std::size_t i) {
    return static_cast<uint16_t>(image.data.get()[2 * i] | (image.data.get()[2 * i + 1] << 8));
}

// Every pixel's point against OpenCV's normalised ray (x, y, 1) scaled to length d.
void expectAgainstNormalisedRays(const SgbmImage& image, const PointCloud& cloud, const cv::Mat& normalised) {
    const std::size_t n = image.width * image.height;
    // Pixels without depth are counted too: they give a point at the origin, so the index of a
    // point remains the index of its pixel.
    ASSERT_EQ(cloud.points.size(), n);
    EXPECT_EQ(cloud.hostTimestamp, 12.5);
    EXPECT_EQ(cloud.edgeTimestampUs, 777);
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Vec2d xy = normalised.at<cv::Vec2d>(static_cast<int>(i));
        // The depth is the distance along the ray, not the z coordinate. For the ray (0.75, 0, 1)
        // the norm is 1.25, so a depth of 1000 gives the point (600, 0, 800).
        const double norm = std::sqrt(xy[0] * xy[0] + xy[1] * xy[1] + 1.0);
        const double d = depthAt(image, i);
        const double expected[3] = {xy[0] / norm * d, xy[1] / norm * d, d / norm};
        for (int k = 0; k < 3; ++k) {
            // Zero depth is compared exactly and kept apart, because the relative error in the
            // other branch divides by d.
            if (d == 0) {
                ASSERT_EQ(cloud.points[i][k], 0.0f) << "zero depth gives the origin, pixel " << i;
            } else {
                worst = std::max(worst, std::fabs(cloud.points[i][k] - expected[k]) / d);
            }
        }
    }
    EXPECT_LT(worst, 1e-4);
}

cv::Mat pixelGrid(std::size_t width, std::size_t height) {
    cv::Mat pixels(static_cast<int>(width * height), 1, CV_64FC2);
    // The rows are the outer loop, to match the image's pixel order: at width 640, column 3 of row
    // 2 is entry 2 × 640 + 3 = 1283.
    for (std::size_t r = 0; r < height; ++r) {
        for (std::size_t c = 0; c < width; ++c)
            pixels.at<cv::Vec2d>(static_cast<int>(r * width + c)) = {double(c), double(r)};
    }
    return pixels;
}

// Each point lies at its pixel's depth and cv::omnidir::projectPoints takes it back to that pixel.
TEST(DepthToPointCloud, UnifiedModelAgreesWithOmnidir) {
    const UnifiedCameraModel m{640, 400, 280.5, 281.25, 320.75, 200.125, 0.75};
    const SgbmImage image = depthImage();
    const auto cloud = detail::depthToPointCloud(image, Ucm(m));
    ASSERT_EQ(cloud->points.size(), 640u * 400u);
    cv::Mat points(static_cast<int>(cloud->points.size()), 1, CV_64FC3);
    double worstDepth = 0;
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        const auto& p = cloud->points[i];
        const double d = depthAt(image, i);
        if (d == 0) {
            ASSERT_EQ(p, (std::array<float, 3>{0, 0, 0})) << "zero depth gives the origin, pixel " << i;
            // The origin has no direction to project, so a point on the optical axis stands in for
            // it and keeps the indices aligned.
            points.at<cv::Vec3d>(static_cast<int>(i)) = {0, 0, 1};  // not compared
            continue;
        }
        const double norm = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        // The reprojection below cannot see a wrong distance, since all points of a ray fall on
        // the same pixel. The length is therefore checked separately here.
        worstDepth = std::max(worstDepth, std::fabs(norm - d) / d);
        points.at<cv::Vec3d>(static_cast<int>(i)) = {p[0], p[1], p[2]};
    }
    EXPECT_LT(worstDepth, 1e-4);
    cv::Mat pixels;
    // Rotation, translation and distortion are zero, so only the intrinsics and xi of the model
    // act on the points.
    cv::omnidir::projectPoints(points, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                               cv::Matx33d(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1), m.xi, cv::Vec4d(0, 0, 0, 0));
    double worstPixel = 0;
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        if (depthAt(image, i) == 0) continue;
        const cv::Vec2d px = pixels.at<cv::Vec2d>(static_cast<int>(i));
        // The index is turned back into its pixel, column i % 640 and row i / 640, so 1283 is
        // column 3 of row 2.
        worstPixel = std::max({worstPixel, std::fabs(px[0] - double(i % 640)), std::fabs(px[1] - double(i / 640))});
    }
    // Single-precision points: 1e-4 of the distance along the ray.
    EXPECT_LT(worstPixel, 0.05);
}

TEST(DepthToPointCloud, PolynomialModelAgreesWithUndistortPoints) {
    PolynomialDistortionCameraModel m;
    m.w = 640, m.h = 400, m.fx = 400.5, m.fy = 401.25, m.u0 = 319.5, m.v0 = 199.75;
    m.distor = {-0.08, 0.01, 0.0005, -0.0003, 0.0};
    const SgbmImage image = depthImage();
    const auto cloud = detail::depthToPointCloud(image, Pdcm(m));
    cv::Mat normalised;
    // Without a rotation or a new camera matrix the result is in normalised coordinates, as the
    // comparison needs. OpenCV inverts the distortion iteratively, and the tight criteria make the
    // reference far more exact than the tolerance of 1e-4.
    cv::undistortPoints(pixelGrid(640, 400), normalised, cv::Matx33d(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1),
                        cv::Vec<double, 5>(m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]),
                        cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-14));
    expectAgainstNormalisedRays(image, *cloud, normalised);
}

// Rays that cannot be traced give no point; a size that is not w·h·2 bytes gives no point and keeps
// the default times.
TEST(DepthToPointCloud, UntracedPixelsAndWrongSizesGiveNoPoints) {
    const UnifiedCameraModel inside{640, 400, 280.5, 281.25, 320.75, 200.125, 0.75};
    const UnifiedCameraModel outside{640, 400, 280.5, 281.25, 700.0, 200.125, 0.75};  // principal point outside
    SgbmImage image = depthImage();
    const auto none = detail::depthToPointCloud(image, Ucm(outside));
    EXPECT_TRUE(none->points.empty());

    // The model of a smaller image traces only the pixels inside it.
    const UnifiedCameraModel smaller{320, 200, 140.5, 140.5, 160.5, 100.5, 0.75};
    // Here the untraced pixels are left out, unlike those with zero depth, so the cloud is shorter
    // than the image and a point's index no longer gives its pixel.
    EXPECT_EQ(detail::depthToPointCloud(image, Ucm(smaller))->points.size(), 320u * 200u);

    // One extra byte is enough: the size has to match exactly, not merely suffice. The image's own
    // times, 12.5 and 777, are then not copied either.
    image.dataSize += 1;
    const auto wrong = detail::depthToPointCloud(image, Ucm(inside));
    EXPECT_TRUE(wrong->points.empty());
    EXPECT_TRUE(std::isinf(wrong->hostTimestamp));
    EXPECT_EQ(wrong->edgeTimestampUs, std::numeric_limits<int64_t>::min());
    // A negative size must be refused as well and not be taken for a huge unsigned one.
    image.dataSize = -2;
    EXPECT_TRUE(detail::depthToPointCloud(image, Ucm(inside))->points.empty());
}

// Through the device: the first fisheye camera's model from its flash calibration; without fisheye
// cameras an error line and an empty pointer.
TEST_F(SgbmDevice, DepthImagesUseTheFirstFisheyeModel) {
    const FlashCamera ucm = ucmFlash();
    // The second camera is given a different calibration, so using the wrong one of the pair would
    // change the points.
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm(feature::kStereo, {{0x13, fourFisheyeBlock(1, 2, 0, {ucm, ucmFlash(0.06f)})}}));
    const SgbmImage image = depthImage();
    const auto cloud = sgbm->depthImageToPointCloud(image);
    ASSERT_TRUE(cloud);
    const CalibrationEx expected = calibrationOf(ucm);
    const auto reference = detail::depthToPointCloud(image, *expected.camerasModel.front());
    // Both clouds come from the same computation on the same calibration, so they must be equal
    // without a tolerance. Matching against another library is left to the tests above.
    EXPECT_EQ(cloud->points, reference->points);
    EXPECT_EQ(cloud->points.size(), 640u * 400u);
}

TEST_F(SgbmDevice, DepthImagesWithoutFisheyeCamerasGiveNoCloud) {
    ASSERT_NO_FATAL_FAILURE(bringUpSgbm());
    logs->clear();
    // A missing model gives an empty pointer, whereas a wrong image size gives a cloud without
    // points. Callers have to check for both.
    EXPECT_FALSE(sgbm->depthImageToPointCloud(depthImage()));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "No camera model for FE, cannot compute depthImageToPointCloud."));
}

}  // namespace
}  // namespace wq::test
