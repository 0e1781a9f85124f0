// The payload demultiplexer: every payload kind becomes its record in its queue (and no other),
// the colour modes, the length tables, JPEG sizes and dates, and payloads too short for their kind.
#include "tests/support/stereo_frames.h"
#include "tests/vsc/vsc_fixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstring>
#include <random>

namespace wq::test {
namespace {

using FqSlam::VSC_Private;
using namespace wq::test::vsc;

// The values index the arrays of `queueSizes`, so `kQueues` must stay last to give their length.
// `None` is -1 and must be tested before it is used as an index.
enum Queue { None = -1, Tof, SonyTof, Rgb, Rgb2, Stereo, StereoB, Undistorted, Eye, Audio, Sgbm, Thermal, EdgeLoc, kQueues };

// The sizes have to follow the order of `Queue`; a swapped pair would compile and make rows blame
// the wrong queue.
std::array<std::size_t, kQueues> queueSizes(const VSC_Private& e) {
    return {e.m_tof_queue.size(),    e.m_sony_tof_queue.size(),          e.m_rgb_queue.size(),
            e.m_rgb2_queue.size(),   e.m_stereo_queue.size(),            e.m_stereo_b_queue.size(),
            e.m_stereo_undistorted_queue.size(), e.m_eyetracking_queue.size(), e.m_audio_queue.size(),
            e.m_sgbm_queue.size(),   e.m_thermal_queue.size(),           e.m_edge_loc_queue.size()};
}

// An engine with a listener on every stream and no threads: records stay in their queues.
class Demux : public ::testing::Test {
protected:
    // Member order matters here: the engine is declared last and so destroyed first, while the
    // fake clock and the log capture are still in place.
    FakeClock clock;
    ScopedClock clockScope{clock};
    LogCapture logs{wq::vsc::log::getLogger()};
    VSC_Private engine;

    // The level is lowered because one of the expected messages is written at debug. The empty
    // listeners are needed because a payload whose stream has no listener is dropped before it
    // reaches a queue.
    void SetUp() override {
        wq::vsc::log::logger().set_level(spdlog::level::trace);
        engine.m_tof_signal.connect([](auto) {});
        engine.m_rgb_signal.connect([](auto) {});
        engine.m_rgb2_signal.connect([](auto) {});
        engine.m_stereo_signal.connect([](auto) {});
        engine.m_stereo_b_signal.connect([](auto) {});
        engine.m_stereo_undistorted_signal.connect([](auto) {});
        engine.m_eyetracking_signal.connect([](auto) {});
        engine.m_audio_signal.connect([](auto) {});
        engine.m_sgbm_signal.connect([](auto) {});
        engine.m_thermal_signal.connect([](auto) {});
        engine.m_cnn_signal.connect([](auto) {});
        engine.m_cnn_raw_signal.connect([](auto) {});
        engine.m_edge_loc_signal.connect([](auto) {});
    }
    // The logger outlives the fixture, so the level is put back for the tests that run afterwards.
    void TearDown() override { wq::vsc::log::logger().set_level(spdlog::level::info); }

    // Takes the payload by value, since the engine gets a writable pointer; the caller's bytes
    // stay as they were. The result tells good payloads from bad ones, not queued from dropped: an
    // unknown kind also returns true.
    bool feed(Bytes payload) { return engine.process_payload(payload.data(), static_cast<unsigned>(payload.size())); }
};

// One payload with the engine settings it is fed under and the outcome expected. `vscType` and
// `header` are copied to `m_vsc_type` and `m_rgb_codec_header` before feeding; `queue` left at
// `None` means that no queue may grow.
struct DemuxRow {
    std::string name;
    std::function<Bytes()> payload;  // built when the row runs, not when the table is listed
    int vscType = 0;
    bool header = true;
    Queue queue = None;
    // Checks the queued record (popped from `queue`).
    std::function<void(VSC_Private&)> check = {};
};

// GoogleTest finds this by argument lookup and prints the row's name in failures, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DemuxRow& row, std::ostream* out) { *out << row.name; }

// Takes the queue as a pointer to member because the rows are built before any engine exists. The
// popped pointer is a temporary that lives until `check` returns, so the reference handed over
// must not be kept.
template <typename Record>
std::function<void(VSC_Private&)> expectRecord(FqSlam::safe_queue<std::shared_ptr<Record>> VSC_Private::*queue,
                                              std::function<void(const Record&)> check) {
    return [queue, check](VSC_Private& e) { check(*(e.*queue).pop()); };
}

// Same idea for the stereo queues, which hold entries by value instead of shared pointers to a
// record.
std::function<void(VSC_Private&)> expectStereo(FqSlam::safe_queue<FqSlam::StereoEntry> VSC_Private::*queue,
                                               std::function<void(const FqSlam::StereoEntry&)> check) {
    return [queue, check](VSC_Private& e) { check((e.*queue).pop()); };
}

// A null buffer counts as different. The buffer's own size is not known here, so callers compare
// `dataSize` as well.
bool sameBytes(const FqSlam::ByteBuffer& buffer, const uint8_t* expected, std::size_t n) {
    return buffer && std::memcmp(buffer.get(), expected, n) == 0;
}

// The table: one row per kind, mode and length the device sends.
std::vector<DemuxRow> demuxRows() {
    std::vector<DemuxRow> rows;
    // Raw colour frames: every length of the table, first camera.
    struct Raw { uint32_t length, width, height; int codec; };
    // Codec 1 takes one and a half bytes a pixel and codec 0 two, so 640 × 480 gives 460800 or
    // 614400. No two entries share a length, which is what lets the length alone decide both size
    // and codec.
    const Raw raws[] = {{460800, 640, 480, 1},       {614400, 640, 480, 0},       {1382400, 1280, 720, 1},
                        {1843200, 1280, 720, 0},     {3110400, 1920, 1080, 1},    {4147200, 1920, 1080, 0},
                        {4106880, 1920, 1426, 1},    {5475840, 1920, 1426, 0},    {4967424, 2112, 1568, 1},
                        {6623232, 2112, 1568, 0},    {12441600, 3840, 2160, 1},   {16588800, 3840, 2160, 0}};
    for (const Raw& raw : raws) {
        // Without header mode both kinds land in the first colour queue; the record's `source` (0
        // for kind 1, 1 for kind 2) is what tells them apart.
        for (const uint8_t kind : {1, 2}) {
            DemuxRow row{"raw colour " + std::to_string(raw.length) + " kind " + std::to_string(kind),
                         [=] { return withShortHeader(kind, 77, pattern(raw.length, 3)); }, 0, false, Rgb};
            // Captures by value: the check runs long after this loop has ended.
            row.check = expectRecord<FqSlam::rgb>(&VSC_Private::m_rgb_queue, [raw, kind](const FqSlam::rgb& r) {
                EXPECT_EQ(r.width, raw.width);
                EXPECT_EQ(r.height, raw.height);
                EXPECT_EQ(r.codec, raw.codec);
                EXPECT_EQ(r.source, kind == 1 ? 0u : 1u);
                EXPECT_EQ(r.deviceTimestamp, 77u);
                EXPECT_EQ(r.dataSize, raw.length);
                EXPECT_TRUE(sameBytes(r.data, pattern(raw.length, 3).data(), raw.length));
            });
            rows.push_back(std::move(row));
        }
    }
    // A length outside the table is no bad payload: the call still returns true, and the frame is
    // just not queued.
    rows.push_back({"raw colour of an unknown length", [=] { return withShortHeader(1, 1, pattern(1000, 3)); }, 0, false, None, {}});

    // Header mode: codecs by word A, both cameras.
    struct HeaderCase { uint16_t wordA; uint16_t w, h; std::size_t length; Queue queue; int codec; };
    // The last field is the codec the word stands for; it is compared for the rows that reach a
    // queue and merely documents the others.
    const HeaderCase headers[] = {
        {1, 64, 48, 64 * 48 * 2, None, 0},          // codec 0, word A 1: no camera
        {2, 64, 48, 64 * 48 * 3 / 2, Rgb, 1},       // codec 1, first camera
        {5, 64, 48, 64 * 48 * 3 / 2, Rgb2, 1},      // word A 5: codec 1, second camera
        {2, 64, 48, 100, None, 1},                  // length mismatch
        {4, 64, 48, 999, None, 3},                  // codec 3: unchecked, but word A 4 is no camera
        {6, 64, 48, 999, None, 5},                  // codec above 3
        {2, 0, 48, 64 * 48 * 3 / 2, None, 1},       // size outside 1..9998
        {2, 9999, 1, 9999 * 3 / 2, None, 1},
    };
    for (const HeaderCase& c : headers) {
        DemuxRow row{"header word A " + std::to_string(c.wordA) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " length " + std::to_string(c.length),
                     [=] { return colourHeaderMode(c.wordA, c.w, c.h, pattern(c.length, 5)); }, 0, true, c.queue};
        // Rows without a queue get no check, as there would be no record to pop.
        if (c.queue != None) {
            row.check = expectRecord<FqSlam::rgb>(c.queue == Rgb ? &VSC_Private::m_rgb_queue : &VSC_Private::m_rgb2_queue,
                                                  [c](const FqSlam::rgb& r) {
                                                      EXPECT_EQ(r.codec, c.codec);
                                                      EXPECT_EQ(r.width, c.w);
                                                      EXPECT_EQ(r.height, c.h);
                                                      EXPECT_EQ(r.dataSize, c.length);
                                                      EXPECT_EQ(r.deviceTimestamp, 11u);
                                                      EXPECT_TRUE(sameBytes(r.data, pattern(c.length, 5).data(), c.length));
                                                  });
        }
        rows.push_back(std::move(row));
    }
    {
        // The same bytes as the accepted word A 2 frame above, which gives time 11 under type 0.
        // Type 1 takes the time from another header field, hence 13.
        DemuxRow row{"header mode colour, VSC type 1 time", [=] { return colourHeaderMode(2, 64, 48, pattern(64 * 48 * 3 / 2, 5)); }, 1,
                     true, Rgb};
        row.check = expectRecord<FqSlam::rgb>(&VSC_Private::m_rgb_queue,
                                              [](const FqSlam::rgb& r) { EXPECT_EQ(r.deviceTimestamp, 13u); });
        rows.push_back(std::move(row));
    }

    // Kind 2, VSC type 1: ToF frame.
    {
        // The header carries two different times, 5 and 99, so the check on 99 shows which one the
        // record takes. The pixels are 20 × 10 × 2 = 400 bytes.
        Header h{2, 0, 5, 20, 10, 0, 0, 99};
        DemuxRow row{"kind 2 ToF", [=] { return withHeader(h, pattern(20 * 10 * 2, 9)); }, 1, true, Tof};
        row.check = expectRecord<FqSlam::tof>(&VSC_Private::m_tof_queue, [](const FqSlam::tof& r) {
            EXPECT_EQ(r.kind, 4u);
            EXPECT_EQ(r.width, 20u);
            EXPECT_EQ(r.height, 10u);
            EXPECT_EQ(r.deviceTimestamp, 99u);
            EXPECT_EQ(r.dataSize, 400u);
            EXPECT_TRUE(sameBytes(r.data, pattern(400, 9).data(), 400));
        });
        rows.push_back(std::move(row));
        // The length compared counts from the end of the 16-byte short header: 32 + 399 - 16 =
        // 415, one below the 400 + 16 required.
        rows.push_back({"kind 2 ToF one byte short of S + 16", [=] { return withHeader(h, pattern(20 * 10 * 2 - 1, 9)); }, 1, true, None, {}});
        // Carries more pixel bytes than the frame needs, so the VSC type is the reason it is
        // ignored and not its length.
        rows.push_back({"kind 2 in VSC type 3 is ignored", [=] { return withHeader(h, pattern(416, 9)); }, 3, true, None, {}});
    }
    // Kind 3: ToF by length.
    struct TofCase { uint32_t length; uint32_t kind; uint32_t copied; };
    // One plane of 224 × 172 at two bytes is 77056 bytes, and the other lengths are multiples of
    // half of it. Two of them are cut: 115584 keeps its first 77056 bytes and 616448 its first
    // 462336, so `copied` is listed apart from `length`.
    for (const TofCase& c : {TofCase{77056, 2, 77056}, {115584, 0, 77056}, {154112, 1, 154112}, {231168, 5, 231168},
                             {462336, 3, 462336}, {616448, 3, 462336}, {693504, 4, 693504}}) {
        DemuxRow row{"kind 3 length " + std::to_string(c.length), [=] { return withShortHeader(3, 31, pattern(c.length, 2)); }, 0, true, Tof};
        row.check = expectRecord<FqSlam::tof>(&VSC_Private::m_tof_queue, [c](const FqSlam::tof& r) {
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(r.width, 224u);
            EXPECT_EQ(r.height, 172u);
            EXPECT_EQ(r.deviceTimestamp, 31u);
            EXPECT_EQ(r.dataSize, c.copied);
            EXPECT_TRUE(sameBytes(r.data, pattern(c.copied, 2).data(), c.copied));
        });
        rows.push_back(std::move(row));
    }
    rows.push_back({"kind 3 unknown length", [=] { return withShortHeader(3, 31, pattern(1000, 2)); }, 0, true, None, {}});
    // Kind 4: audio (type 0), raw stereo (type 1).
    {
        // The short header is not part of the record: `dataSize` is the 3000 bytes behind it.
        DemuxRow row{"kind 4 audio", [=] { return withShortHeader(4, 41, pattern(3000, 4)); }, 0, true, Audio};
        row.check = expectRecord<FqSlam::audio>(&VSC_Private::m_audio_queue, [](const FqSlam::audio& r) {
            EXPECT_EQ(r.deviceTimestamp, 41u);
            EXPECT_EQ(r.dataSize, 3000u);
            EXPECT_TRUE(sameBytes(r.data, pattern(3000, 4).data(), 3000));
        });
        rows.push_back(std::move(row));
        // Under type 1 the same kind means stereo. The times differ on purpose, 41 in the short
        // header and 4242 in the long one, and the packet must carry the latter.
        Header h{4, 0, 41, 0, 0, 0, 0, 4242};
        DemuxRow stereo{"kind 4 raw stereo", [=] { return withHeader(h, pattern(512640, 4)); }, 1, true, Stereo};
        // Raw stereo is handed on undivided: the whole block is in `data` and the image map stays
        // empty.
        stereo.check = expectStereo(&VSC_Private::m_stereo_queue, [](const FqSlam::StereoEntry& e) {
            EXPECT_TRUE(e.packet->images.empty());
            EXPECT_EQ(e.packet->edgeTimestamp, 4242);
            EXPECT_EQ(e.packet->dataSize, 512640u);
            EXPECT_TRUE(sameBytes(e.packet->data, pattern(512640, 4).data(), 512640));
        });
        rows.push_back(std::move(stereo));
    }
    // Kinds 5, 12, 13: stereo depth; lengths outside the table still queue 0 × 0.
    struct DepthCase { uint8_t kind; uint32_t length; uint32_t width, height; uint32_t recordKind; };
    // Kind 5 lengths are one or two bytes a pixel, some with 16 bytes more; kind 12 has two bytes
    // and kind 13 six. The kind has to be looked at first, because 512000 occurs for both 5 and
    // 12. `recordKind` is 0, 1 and 2 for the three.
    for (const DepthCase& c : {DepthCase{5, 256000, 640, 400, 0}, {5, 256016, 640, 400, 0}, {5, 512000, 640, 400, 0},
                               {5, 512016, 640, 400, 0}, {5, 921600, 1280, 720, 0}, {5, 1024000, 1280, 800, 0},
                               {5, 100, 0, 0, 0}, {12, 128000, 320, 200, 1}, {12, 512000, 640, 400, 1},
                               {12, 1843200, 1280, 720, 1}, {12, 2048000, 1280, 800, 1}, {12, 77, 0, 0, 1},
                               {13, 1536000, 640, 400, 2}, {13, 5529600, 1280, 720, 2}, {13, 6144000, 1280, 800, 2},
                               {13, 5, 0, 0, 2}}) {
        DemuxRow row{"kind " + std::to_string(c.kind) + " length " + std::to_string(c.length),
                     [=] { return withShortHeader(c.kind, 51, pattern(c.length, 6)); }, 0, true, Sgbm};
        row.check = expectRecord<FqSlam::stereo_depth>(&VSC_Private::m_sgbm_queue, [c](const FqSlam::stereo_depth& r) {
            EXPECT_EQ(r.kind, c.recordKind);
            EXPECT_EQ(r.width, c.width);
            EXPECT_EQ(r.height, c.height);
            EXPECT_EQ(r.deviceTimestamp, 51u);
            // The data is kept whole, including the 16 extra bytes of lengths such as 256016 and
            // the bytes of a length that gave no size.
            EXPECT_EQ(r.dataSize, c.length);
            EXPECT_TRUE(sameBytes(r.data, pattern(c.length, 6).data(), c.length));
        });
        rows.push_back(std::move(row));
    }
    // Kind 7: eye tracking.
    struct EyeCase { uint32_t length, width, height; };
    // The record keeps one byte a pixel, whatever arrived: of 768000 bytes for 640 × 800 it holds
    // the first 512000. The other three lengths are exactly width × height.
    for (const EyeCase& c : {EyeCase{768000, 640, 800}, {512000, 640, 800}, {614400, 640, 960}, {320000, 400, 800}}) {
        DemuxRow row{"kind 7 length " + std::to_string(c.length), [=] { return withShortHeader(7, 71, pattern(c.length, 7)); }, 0, true, Eye};
        row.check = expectRecord<FqSlam::eyetracking>(&VSC_Private::m_eyetracking_queue, [c](const FqSlam::eyetracking& r) {
            EXPECT_EQ(r.width, c.width);
            EXPECT_EQ(r.height, c.height);
            EXPECT_EQ(r.dataSize, c.width * c.height);
            EXPECT_EQ(r.deviceTimestamp, 71u);
            EXPECT_TRUE(sameBytes(r.data, pattern(r.dataSize, 7).data(), r.dataSize));
        });
        rows.push_back(std::move(row));
    }
    rows.push_back({"kind 7 unknown length", [=] { return withShortHeader(7, 71, pattern(1000, 7)); }, 0, true, None, {}});
    // Kind 8: thermal.
    {
        // Again two times, 81 and 8181, to pin the one from the long header. The data is 160 × 120
        // × 2 = 38400 bytes.
        Header h{8, 0, 81, 160, 120, 0, 0, 8181};
        DemuxRow row{"kind 8 thermal", [=] { return withHeader(h, pattern(160 * 120 * 2, 8)); }, 0, true, Thermal};
        row.check = expectRecord<FqSlam::thermal>(&VSC_Private::m_thermal_queue, [](const FqSlam::thermal& r) {
            EXPECT_EQ(r.width, 160u);
            EXPECT_EQ(r.height, 120u);
            EXPECT_EQ(r.deviceTimestamp, 8181u);
            EXPECT_EQ(r.reserved32, 0u);
            EXPECT_EQ(r.dataSize, 160u * 120 * 2);
            EXPECT_TRUE(sameBytes(r.data, pattern(r.dataSize, 8).data(), r.dataSize));
        });
        rows.push_back(std::move(row));
    }
    // Kinds 14, 20, 23: fisheye frames.
    frames::BlockSpec blockSpec;
    // 93000 is the block size expected back from frames of four images; frames of two give 65336.
    // The frame number 5 differs from the 7 in the frame header, so a record that took its number
    // from the block would be noticed.
    blockSpec.size = 93000;
    blockSpec.frameNumber = 5;
    const Bytes block = frames::stereoBlock(blockSpec);
    // `rows`: the height of one image, 400 when H is a multiple of 400, else 480.
    struct FisheyeCase {
        // `h` is the height of all images stacked, so `images` is `h / rows`: 1600 / 400 = 4 and
        // 1920 / 480 = 4. Format 1 carries images alone, 2 the block alone, 3 both. `blockBytes`
        // is 0 where the record must hold no block.
        uint8_t kind; uint16_t h; uint8_t format; Queue queue; std::size_t images; std::size_t blockBytes;
        uint32_t rows = 400;
    };
    for (const FisheyeCase& c : {FisheyeCase{14, 800, 1, Stereo, 2, 0}, {14, 800, 2, Stereo, 2, 65336},
                                 {14, 800, 3, Stereo, 2, 65336}, {14, 1600, 1, Stereo, 4, 0},
                                 {14, 1600, 2, Stereo, 4, 93000}, {14, 1600, 3, Stereo, 4, 93000},
                                 {14, 960, 1, Stereo, 2, 0, 480}, {14, 960, 3, Stereo, 2, 65336, 480},
                                 {14, 1920, 3, Stereo, 4, 93000, 480}, {20, 960, 1, StereoB, 2, 0, 480},
                                 {20, 800, 3, StereoB, 2, 65336}, {23, 800, 3, Undistorted, 2, 0},
                                 {23, 800, 1, Undistorted, 2, 0}}) {
        DemuxRow row{"kind " + std::to_string(c.kind) + " H " + std::to_string(c.h) + " format " +
                         std::to_string(c.format),
                     [=] { return fisheye(c.kind, 640, c.h, c.format, block, 7, 9); }, 0, true, c.queue};
        // The three queues have the same element type, so one pointer to member can select among
        // them and a single check serves all.
        const auto queue = c.queue == Stereo    ? &VSC_Private::m_stereo_queue
                           : c.queue == StereoB ? &VSC_Private::m_stereo_b_queue
                                                : &VSC_Private::m_stereo_undistorted_queue;
        // Copied before the row is moved into the table. The check builds the payload a second
        // time from it, as the fed one no longer exists by then.
        const auto make = row.payload;
        row.check = expectStereo(queue, [c, make](const FqSlam::StereoEntry& e) {
            const Bytes payload = make();
            const FqSlam::stereo& p = *e.packet;
            EXPECT_EQ(p.edgeTimestamp, 9);
            // 7 and 9 are the last arguments of `fisheye` above, the number and time in the frame
            // header.
            EXPECT_EQ(p.frameNumber, 7);
            EXPECT_TRUE(p.timestampValid);
            const std::size_t imageBytes = 640 * std::size_t{c.rows};
            EXPECT_EQ(e.width, 640u);
            EXPECT_EQ(e.height, c.rows);
            ASSERT_EQ(p.images.size(), c.images);
            // Maps the order in the payload to the position in the packet. With four images the
            // last two are swapped: the third in the payload becomes position 3 and the fourth
            // position 2.
            const std::vector<int> positions = c.images == 4 ? std::vector<int>{0, 1, 3, 2} : std::vector<int>{0, 1};
            for (std::size_t k = 0; k < positions.size(); ++k) {
                const FqSlam::stereo_image& image = p.images.at(positions[k]);
                // Without pixels in the payload the positions still exist in the map, with empty
                // images; `at` would throw if one were absent.
                if (c.format == 2) {
                    EXPECT_EQ(image.size, 0u);
                    continue;
                }
                EXPECT_EQ(image.width, 640u);
                EXPECT_EQ(image.height, c.rows);
                ASSERT_EQ(image.size, imageBytes);
                // Images follow the 32-byte header without gaps: at 640 × 400 the second starts at
                // 32 + 256000 = 256032.
                EXPECT_TRUE(sameBytes(image.data, payload.data() + 32 + k * imageBytes, imageBytes))
                    << "position " << positions[k];
            }
            if (c.blockBytes > 0) {
                EXPECT_EQ(p.dataSize, c.blockBytes);
                // The block comes after the images, or right after the header where there are
                // none: 32 in format 2, 32 + 2 × 256000 = 512032 for two images in format 3.
                const std::size_t offset = c.format == 2 ? 32 : 32 + c.images * imageBytes;
                EXPECT_TRUE(sameBytes(p.data, payload.data() + offset, c.blockBytes));
            } else if (c.format == 1) {
                EXPECT_FALSE(p.data);
                EXPECT_EQ(p.dataSize, 0u);
            } else {
                EXPECT_FALSE(p.data);  // undistorted format 3: size only
                // This size counts everything after the header, the images included, although no
                // block pointer is given out.
                EXPECT_EQ(p.dataSize, payload.size() - 32);
            }
        });
        rows.push_back(std::move(row));
    }
    {
        // Format 3 needs its exact length, so a single missing byte drops the whole frame, images
        // included.
        Bytes wrong = fisheye(14, 640, 800, 3, block);
        wrong.pop_back();
        rows.push_back({"kind 14 format 3 length mismatch", [wrong] { return wrong; }, 0, true, None, {}});
    }
    // Kind 18: an edge localisation buffer, the bytes after the short header with the host time.
    rows.push_back({"kind 18 edge localisation", [=] { return withShortHeader(18, 1, pattern(100, 3)); }, 0, true,
                    EdgeLoc, [=](VSC_Private& e) {
                        // The time is the host clock's and not the 1 in the short header, which is
                        // why the fake clock makes it predictable.
                        const auto [bytes, size, time] = e.m_edge_loc_queue.pop();
                        ASSERT_EQ(size, 100u);
                        const Bytes expected = pattern(100, 3);
                        EXPECT_EQ(0, std::memcmp(bytes.get(), expected.data(), 100));
                        EXPECT_EQ(time, 1000000) << "the fixture clock's start, in µs";
                    }});
    // Unknown kinds are logged only.
    for (const uint8_t kind : {0, 6, 9, 10, 11, 16, 19, 21, 22}) {
        rows.push_back({"unknown kind " + std::to_string(kind), [=] { return withShortHeader(kind, 1, pattern(100, 1)); }, 0, true, None, {}});
    }
    // Kind 17 goes to the decoders (not queued here).
    rows.push_back({"kind 17", [=] { return withShortHeader(17, 1, pattern(100, 1), 3); }, 0, true, None, {}});
    // Kind 15 without the ToF library set up: dropped.
    rows.push_back({"kind 15 without set-up", [=] { return withShortHeader(15, 1, pattern(100, 1)); }, 0, true, None, {}});
    return rows;
}

class DemuxTable : public Demux, public ::testing::WithParamInterface<DemuxRow> {};

// Every row gets a fresh fixture, so the queues start empty and no setting leaks from one row to
// the next.
TEST_P(DemuxTable, PayloadBecomesItsRecordInItsQueueOnly) {
    const DemuxRow& row = GetParam();
    // Both settings must be in place before feeding, since they decide how the same bytes are
    // read.
    engine.m_vsc_type = row.vscType;
    engine.m_rgb_codec_header = row.header;
    EXPECT_TRUE(feed(row.payload()));
    std::array<std::size_t, kQueues> expected{};
    if (row.queue != None) {
        expected[row.queue] = 1;
    }
    // Compared before the row's check runs, because the check pops the record. Comparing the whole
    // array also catches a payload that lands in a second queue.
    EXPECT_EQ(queueSizes(engine), expected);
    if (row.check) {
        row.check(engine);
    }
}

// GoogleTest wants unique names of letters, digits and underscores. The index makes them unique
// and the loop replaces the rest: the first row becomes `0_raw_colour_460800_kind_1`.
INSTANTIATE_TEST_SUITE_P(Kinds, DemuxTable, ::testing::ValuesIn(demuxRows()),
                         [](const ::testing::TestParamInfo<DemuxRow>& info) {
                             std::string name = std::to_string(info.index) + "_" + info.param.name;
                             for (char& ch : name) {
                                 // The cast is needed because `std::isalnum` is undefined for
                                 // negative values, which a plain `char` may hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Header-mode colour frames whose word A names no camera are dropped with a line per word: the
// first one of a word, then at most one every 10 s.
TEST_F(Demux, ColourFramesOfNoCameraAreDroppedWithOneLinePerWord) {
    // Word A 1 is codec 0 (two bytes a pixel), the others one and a half.
    const auto frame = [](uint16_t wordA) {
        // The length has to fit the codec, or the frame would be dropped for its size before the
        // camera is looked at.
        return colourHeaderMode(wordA, 64, 48, pattern(wordA == 1 ? 64 * 48 * 2 : 64 * 48 * 3 / 2, 1));
    };
    const auto lines = [&](uint16_t wordA) {
        return logs.count(spdlog::level::info,
                          "VSC colour frame dropped: header word A " + std::to_string(wordA) + " names no colour camera");
    };
    // The fake clock stands still here, so all five frames fall into one interval and the last
    // four stay silent.
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(feed(frame(1)));
    // Words 3 and 4 log at once although word 1 has just done so: the interval is kept per word.
    EXPECT_TRUE(feed(frame(3)));
    EXPECT_TRUE(feed(frame(4)));
    EXPECT_EQ(lines(1), 1);
    EXPECT_EQ(lines(3), 1);
    EXPECT_EQ(lines(4), 1);
    // One microsecond short of 10 s after the first line.
    clock.advance(9'999'999);
    EXPECT_TRUE(feed(frame(1)));
    EXPECT_EQ(lines(1), 1);
    // Now exactly 10 s have passed, and that is enough. It also shows that the silent frame just
    // before did not restart the interval, which runs from the last line written.
    clock.advance(1);
    EXPECT_TRUE(feed(frame(1)));
    EXPECT_EQ(lines(1), 2);
    EXPECT_EQ(queueSizes(engine), (std::array<std::size_t, kQueues>{}));
    EXPECT_TRUE(feed(frame(2)));
    EXPECT_EQ(engine.m_rgb_queue.size(), 1u) << "word A 2 is the first camera, no line";
}

TEST_F(Demux, PayloadsWithoutAListenerAreDroppedAndEachQueueKeepsTheTwoNewest) {
    // A second engine with nothing connected, unlike the fixture's, to show that the missing
    // listener is what drops the audio.
    VSC_Private quiet;
    const Bytes audio = withShortHeader(4, 1, pattern(100, 1));
    Bytes copy = audio;
    EXPECT_TRUE(quiet.process_payload(copy.data(), static_cast<unsigned>(copy.size())));
    EXPECT_EQ(quiet.m_audio_queue.size(), 0u);

    // Three records for a queue that holds two: time 1 is pushed out, and the pops give 2 and then
    // 3, oldest first.
    for (uint32_t t = 1; t <= 3; ++t) {
        feed(withShortHeader(4, t, pattern(100, 1)));
    }
    ASSERT_EQ(engine.m_audio_queue.size(), 2u);
    EXPECT_EQ(engine.m_audio_queue.pop()->deviceTimestamp, 2u);
    EXPECT_EQ(engine.m_audio_queue.pop()->deviceTimestamp, 3u);
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the text, which names the element type, and rethrows so
                // that `EXPECT_THROW` can check the exception's type.
                engine.m_audio_queue.pop();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Queue is empty: std::shared_ptr<FqSlam::audio>");
                throw;
            }
        },
        std::runtime_error);
}

// The count runs 1 for the empty payload, 9 after eight short ones, 8 after the good one, then 9
// and 10. Ten triggers the restart warning and starts the count over.
TEST_F(Demux, ShortAndEmptyPayloadsCountAsBadUntilTheTenth) {
    Bytes empty;
    EXPECT_FALSE(engine.process_payload(empty.data(), 0));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "Bulk transfer not complete"));
    // Sixteen bytes are a short header with nothing behind it, which is still too little.
    Bytes shortPayload(16, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(engine.process_payload(shortPayload.data(), 16));
    }
    EXPECT_TRUE(logs.contains(spdlog::level::info, "Payload is less than frame header"));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "Failed to process VSC payload 9/10"));
    // Kind 6 is unknown, yet well formed, so it counts as good. It takes one off the count rather
    // than clearing it: two more bad payloads are enough to reach ten.
    EXPECT_TRUE(feed(withShortHeader(6, 1, pattern(10, 1))));  // a good payload lowers the count
    EXPECT_FALSE(engine.process_payload(shortPayload.data(), 1));
    EXPECT_FALSE(logs.contains(spdlog::level::warn, "Restart after 10 bad payload"));
    EXPECT_FALSE(engine.process_payload(shortPayload.data(), 1));
    EXPECT_TRUE(logs.contains(spdlog::level::warn, "Restart after 10 bad payload"));
    EXPECT_FALSE(engine.process_payload(shortPayload.data(), 1));
    // Once for the empty payload at the start and once for the payload after the restart.
    EXPECT_EQ(logs.count(spdlog::level::info, "Failed to process VSC payload 1/10"), 2);
}

TEST_F(Demux, LengthMessagesName) {
    // The lengths in these messages leave out the 16-byte short header.
    feed(withShortHeader(5, 1, pattern(100, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "SGBM_DATA length invalid: 100"));
    feed(withShortHeader(3, 1, pattern(100, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "VSC TOF_POINT_CLOUD not parsed, length=100"));
    feed(withShortHeader(6, 1, pattern(100, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "Unknown VSC format '6' -> data_length=100"));
    feed(withShortHeader(22, 1, pattern(100, 1)));
    // The kind is printed in hexadecimal: 22 appears as 16, while 6 above looks the same in both
    // bases.
    EXPECT_TRUE(logs.contains(spdlog::level::info, "Unknown VSC format '16' -> data_length=100"));
    // Makes kind 2 a ToF frame; under type 0 it would be read as colour. The setting stays for the
    // messages below.
    engine.m_vsc_type = 1;
    // 32 bytes of header and 10 of data, less the 16 of the short header, give the 26 in the
    // message.
    feed(withHeader({2, 0, 5, 20, 10, 0, 0, 99}, pattern(10, 9)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "bad tof data: w*h*2=400, datalen=26"));
    Bytes wrong = fisheye(14, 640, 800, 3, {});
    wrong.pop_back();
    feed(wrong);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "VSC FE_DATA not parsed, fmt=3, width=640, height=800, length=768015"));
    // The message shows word A itself, not the codec 5 it stands for.
    feed(colourHeaderMode(6, 64, 48, pattern(10, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "RGB codec invalid: 6"));
    // `0x48` is width 0 by height 48 here, not a hexadecimal number.
    feed(colourHeaderMode(2, 0, 48, pattern(10, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "RGB size invalid: 0x48"));
    // Written at debug, so this line is seen thanks to the level set in `SetUp`. It reads codec 1,
    // 64 × 48, 10 bytes.
    feed(colourHeaderMode(2, 64, 48, pattern(10, 1)));
    EXPECT_TRUE(logs.contains(spdlog::level::debug, "RGB data size for codec: 1 64x48 10"));
}

// ---- JPEG ----------------------------------------------------------------------------------------

// A JPEG of w × h from OpenCV with an APP1 segment right after SOI whose body puts dates at data
// offsets 177, 615 and 635 (or other text where `dates` is false).
Bytes jpegWithDates(int width, int height, bool dates) {
    // `cv::Mat` takes rows before columns, hence height first.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(10, 120, 200));
    std::vector<uint8_t> encoded;
    EXPECT_TRUE(cv::imencode(".jpg", image, encoded));
    // APP1: FF E1, length (2 bytes, counts itself), body. Data offsets: SOI 0..1, marker 2..3,
    // length 4..5, body from 6. Body long enough to hold offset 635 + 20.
    const std::size_t bodyLength = 700;
    // The length is big-endian and counts its own two bytes: 702 is 0x02BE, stored as 02 BE. A
    // wrong value would send a parser into the middle of the body.
    Bytes app1{0xFF, 0xE1, static_cast<uint8_t>((bodyLength + 2) >> 8), static_cast<uint8_t>((bodyLength + 2) & 0xFF)};
    Bytes body(bodyLength, 'x');
    // The offsets count from the start of the file and the body starts at 6, so offset 177 is
    // `body[171]`. A text takes 19 characters and a zero, so the one at 615 ends right before the
    // one at 635.
    for (const std::size_t offset : {177u, 615u, 635u}) {
        // Both texts are 19 characters long, which the copy below relies on.
        const char* text = dates ? "2001:02:03 04:05:06" : "not a date at all!!";
        std::memcpy(body.data() + offset - 6, text, 19);
        body[offset - 6 + 19] = 0;
    }
    app1.insert(app1.end(), body.begin(), body.end());
    // The two SOI bytes must stay in front; the new segment goes between them and the rest of
    // OpenCV's output.
    Bytes jpeg(encoded.begin(), encoded.begin() + 2);
    jpeg.insert(jpeg.end(), app1.begin(), app1.end());
    jpeg.insert(jpeg.end(), encoded.begin() + 2, encoded.end());
    return jpeg;
}

TEST_F(Demux, JpegFramesGetOpenCvsSizeAndFreshDatesInKindOne) {
    const Bytes jpeg = jpegWithDates(320, 240, true);
    // OpenCV's decoder serves as the independent reference for the size, and shows that the
    // inserted segment left the file readable.
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    // The size stands behind the inserted segment, so the parser has to step over it by its length
    // to get there.
    const FqSlam::Size size = FqSlam::parseExif(jpeg.data(), static_cast<unsigned>(jpeg.size()));
    EXPECT_EQ(size.width, decoded.cols);
    EXPECT_EQ(size.height, decoded.rows);
    EXPECT_TRUE(FqSlam::isJpeg(jpeg.data(), static_cast<unsigned>(jpeg.size())));
    // One byte cannot hold the two-byte start marker, so the answer must be no without a look at
    // the second.
    EXPECT_FALSE(FqSlam::isJpeg(jpeg.data(), 1));

    for (const uint8_t kind : {1, 2}) {
        ASSERT_TRUE(feed(withShortHeader(kind, 1, jpeg)));
        const auto record = engine.m_rgb_queue.pop();
        EXPECT_EQ(record->codec, FqSlam::rgb::JPEG);
        EXPECT_EQ(record->width, 320u);
        EXPECT_EQ(record->height, 240u);
        ASSERT_EQ(record->dataSize, jpeg.size());
        for (const std::size_t offset : {177u, 615u, 635u}) {
            const std::string text(reinterpret_cast<const char*>(record->data.get()) + offset, 19);
            if (kind == 1) {
                // The new date comes from outside the test, so just its shape is checked: a colon
                // after the year and a space before the time.
                EXPECT_NE(text, "2001:02:03 04:05:06");
                EXPECT_EQ(text[4], ':');
                EXPECT_EQ(text[10], ' ');
            } else {
                // Kind 2 passes the picture through with its dates as they came.
                EXPECT_EQ(text, "2001:02:03 04:05:06");
            }
        }
    }
    // Non-date text at those offsets stays.
    const Bytes plain = jpegWithDates(64, 32, false);
    ASSERT_TRUE(feed(withShortHeader(1, 1, plain)));
    const auto record = engine.m_rgb_queue.pop();
    // Comparing the whole picture shows that neither the three places nor anything around them was
    // written to.
    EXPECT_EQ(std::memcmp(record->data.get(), plain.data(), plain.size()), 0);
}

TEST_F(Demux, ParseExifStaysInsideTheDataOnEveryTruncationAndOnRandomBytes) {
    const Bytes jpeg = jpegWithDates(320, 240, true);
    // Runs from 0 to the full length, so a cut falls inside every marker, length field and segment
    // once. Length 0 still allocates one byte.
    for (std::size_t n = 0; n <= jpeg.size(); ++n) {
        // A copy of exactly n bytes, so that ASan sees any read past it.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<std::size_t>(n, 1)]);
        std::memcpy(copy.get(), jpeg.data(), n);
        const FqSlam::Size size = FqSlam::parseExif(copy.get(), static_cast<unsigned>(n));
        // A cut before the size gives 0 × 0, one after it the full size; a half-read value such as
        // 320 × 0 would fail.
        EXPECT_TRUE((size.width == 0 && size.height == 0) || (size.width == 320 && size.height == 240)) << n;
    }
    // A fixed seed, so a failing run can be repeated with the same bytes.
    std::mt19937 random(7);
    for (int run = 0; run < 2000; ++run) {
        const std::size_t n = random() % 64;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<std::size_t>(n, 1)]);
        for (std::size_t i = 0; i < n; ++i) {
            // At least a quarter of the bytes become 0xFF, the start of a JPEG marker, so that the
            // parser's marker handling is reached far more often than plain random bytes would
            // manage.
            bytes[i] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
        }
        // The result does not matter for noise; the call must merely return without reading
        // outside its buffer.
        FqSlam::parseExif(bytes.get(), static_cast<unsigned>(n));
    }
    // A truncated JPEG payload logs its size line and is dropped.
    Bytes cut(jpeg.begin(), jpeg.begin() + 100);
    // 100 bytes end inside the inserted segment, long before the size. The start marker is intact,
    // so the payload is still taken for a JPEG.
    feed(withShortHeader(1, 1, cut));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "RGB JPEG size invalid: 0x0"));
    EXPECT_EQ(engine.m_rgb_queue.size(), 0u);
}

// ---- too-short payloads ---------------------------------------------------------------------------

struct ShortCase {
    std::string name;
    Bytes full;  // accepted at its full length
    std::size_t needed;  // the length below which it is dropped as too short
    int vscType;
    Queue queue;
};

// For each kind: nothing may be queued at any shorter length tried, the too-short line must appear
// one byte below the limit, and it must be absent at the limit itself.
TEST_F(Demux, EveryKindDropsPayloadsShorterThanWhatItReads) {
    const std::vector<ShortCase> cases{
        {"kind 2 ToF", withHeader({2, 0, 1, 20, 10, 0, 0, 1}, pattern(416, 1)), 32, 1, Tof},
        {"kind 4 raw stereo", withHeader({4, 0, 1, 0, 0, 0, 0, 1}, pattern(512640, 1)), 32 + 512640, 1, Stereo},
        {"kind 8 thermal", withHeader({8, 0, 1, 4, 4, 0, 0, 1}, pattern(32, 1)), 32, 0, Thermal},
        {"kind 14 format 4", fisheye(14, 640, 800, 4, {}), 32 + 2 * 256000 + 65336, 0, Stereo},
        {"kind 23 format 3", fisheye(23, 640, 800, 3, {}), 32 + 512000, 0, Undistorted},
        {"kind 1 header mode", colourHeaderMode(4, 2, 2, {}), 32, 0, None},
        {"kind 1 VSC type 1 time", withShortHeader(1, 1, pattern(460800, 1)), 32, 1, Rgb},
    };
    // A copy of the case, because two of them are resized below.
    for (ShortCase c : cases) {
        SCOPED_TRACE(c.name);
        engine.m_vsc_type = c.vscType;
        // One row is a raw colour frame recognised by length; the others run in header mode.
        engine.m_rgb_codec_header = c.name != "kind 1 VSC type 1 time";
        if (c.name == "kind 14 format 4") {
            // 32 + 2 × 256000 + 65336 = 577368 bytes, the header, two images and the block with
            // nothing to spare.
            c.full.resize(c.needed);  // format 4 is not length-checked: the block after two images decides
            c.full[20] = 4;
        }
        if (c.name == "kind 23 format 3") {
            // Cut to the header and the two images, 512032 bytes, the least this kind reads.
            c.full.resize(c.needed);
        }
        std::vector<std::size_t> lengths{c.needed - 1};
        // Starts at 17, as 16 bytes or fewer are refused earlier with another message. The step
        // gives a few dozen samples for the large frames, while for a limit of 32 it would be 0
        // and is raised to 1, trying 17 to 31 one by one.
        for (std::size_t n = 17; n < c.needed; n += std::max<std::size_t>(1, c.needed / 37)) {
            lengths.push_back(n);
        }
        for (const std::size_t n : lengths) {
            logs.clear();
            // Allocated at exactly `n` bytes, so that ASan reports a read past the end that a
            // larger buffer would hide.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
            std::memcpy(bytes.get(), c.full.data(), n);
            engine.process_payload(bytes.get(), static_cast<unsigned>(n));
            EXPECT_EQ(queueSizes(engine), (std::array<std::size_t, kQueues>{})) << n;
        }
        // At the limit the too-short line must be gone, even if the payload then fails a later
        // test: kind 2 passes with 32 bytes but holds none of its 400 pixel bytes.
        if (c.queue != None && c.name != "kind 1 VSC type 1 time") {
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.needed]);
            std::memcpy(bytes.get(), c.full.data(), c.needed);
            logs.clear();
            EXPECT_TRUE(engine.process_payload(bytes.get(), static_cast<unsigned>(c.needed)));
            EXPECT_EQ(logs.countPrefix("VSC payload too short"), 0);
        }
        std::unique_ptr<uint8_t[]> justShort(new uint8_t[c.needed - 1]);
        std::memcpy(justShort.get(), c.full.data(), c.needed - 1);
        logs.clear();
        engine.process_payload(justShort.get(), static_cast<unsigned>(c.needed - 1));
        // Exactly one line, so the payload is reported once and not again at a later step. The log
        // was cleared just before, which keeps the earlier lengths out of the count.
        EXPECT_EQ(logs.countPrefix("VSC payload too short: kind"), 1);
        // The payload accepted at the limit may have left a record; without clearing, the next
        // case would find a queue that is not empty.
        engine.m_tof_queue.clear();
        engine.m_stereo_queue.clear();
        engine.m_thermal_queue.clear();
        engine.m_stereo_undistorted_queue.clear();
        engine.m_rgb_queue.clear();
    }
}

}  // namespace
}  // namespace wq::test
