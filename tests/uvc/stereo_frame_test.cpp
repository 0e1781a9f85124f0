// Cutting stereo frames into images and block by byte count and mode, reading the device-data
// block, and the frames and blocks too short for what they claim to hold.
#include "transport/uvc/src/stereo_frame.h"

#include "tests/support/stereo_frames.h"
#include "tests/uvc/uvc_log_fixture.h"
#include "transport/common/include/stereo_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace wq::test {
namespace {

namespace block = FqSlam::block;
using FqSlam::stereo;
using frames::BlockSpec;
using frames::FrameSpec;

// The two times differ so that a packet stamped from the wrong field fails the check: four images
// must give 4444, anything else 1111.
constexpr uint64_t kTime2 = 1111;  // the block's two-camera device time
constexpr uint64_t kTime4 = 4444;  // its four-camera device time

// Built at the four-camera size even for rows that expect the two-camera one. Those rows therefore
// also prove that the cutter stops after kBlockSize bytes, although more block bytes follow in the
// frame.
std::vector<uint8_t> layoutBlock() {
    BlockSpec spec;
    spec.size = block::kBlockSize4;
    spec.frameNumber = 7;
    spec.deviceTime = kTime2;
    spec.deviceTime4 = kTime4;
    return frames::stereoBlock(spec);
}

// Sets just the length and leaves the rest of FrameSpec at its defaults, for tests that care about
// byte count and mode but not about marks or a block.
std::vector<uint8_t> patterned(std::size_t bytes) {
    FrameSpec spec;
    spec.bytes = bytes;
    return frames::stereoFrame(spec);
}

// What one decode leaves behind: the packet, null when the frame was dropped, and the channel's
// resolution as it stood after the call. Both are needed because a dropped frame can still change
// the resolution.
struct Decoded {
    std::shared_ptr<stereo> packet;
    int32_t resolution = 0;
};

// owner: the frame's bytes in a buffer the packet shares (the channel's own way); else copied.
Decoded decode(const std::vector<uint8_t>& frame, int mode, int32_t resolution = 0, std::size_t n = 0,
               const FqSlam::ByteBuffer& owner = {}) {
    // The decoder receives a pointer to this value and may overwrite it, so it starts at the row's
    // setting and is read back after the call.
    std::atomic<int32_t> channelResolution{resolution};
    FqSlam::uvc::StereoFrameInput input;
    // With an owner, the frame pointer must be the owner's own memory, because the packet then
    // points into that buffer instead of copying.
    input.frame = owner ? owner.get() : frame.data();
    input.owner = owner;
    // A count of 0 means the whole vector, so this helper cannot ask for an empty frame; the test
    // of empty frames fills its input by hand.
    input.n = static_cast<int64_t>(n ? n : frame.size());
    input.stereoMode = mode;
    // Both modes are set alike so that the mode-difference error stays out of the layout cases;
    // the test further down sets them apart on purpose.
    input.currentStereoMode = mode;
    input.host_us = 42;
    input.stereoResolution = &channelResolution;
    Decoded decoded;
    decoded.packet = FqSlam::uvc::decodeStereoFrame(input);
    decoded.resolution = channelResolution.load();
    return decoded;
}

struct Image {
    stereo::Position position;
    long offset;  // into the frame; -1: keypoints only, no pixels
};

// One frame and its expected outcome. Rows are filled by position, so a dropped row still has to
// spell out the empty image and block columns to reach resolutionAfter. A new field has to go at
// the end or be added to the rows below.
struct LayoutRow {
    const char* name;
    std::size_t n;
    // Tells apart frames of equal length: 512000 bytes in mode 1 give two 640 × 400 images without
    // the mark, but are too small with it. The 1536000-byte rows give four images without the
    // mark, by their length.
    bool fourCameraMark;
    int mode;
    int32_t resolution;  // the channel's before the frame
    std::string drop;    // the warning of a dropped frame; empty: a packet
    std::vector<Image> images;
    uint32_t width = 0, height = 0;
    long blockOffset = -1;  // -1: no block
    std::size_t blockSize = 0;
    // Not tied to success: 256000 bytes in mode 1 are dropped yet leave 256000 here, while the
    // mode 6 rows yield a packet and leave 0.
    int32_t resolutionAfter = 0;
};

// The rows append the byte count to these prefixes. They must stay above kLayouts, because
// namespace-scope objects in one source file are initialised in order of definition and the table
// copies them.
const std::string kSmall = "Can't read stereo, image too small: ";
const std::string kNoBlock = "Can't read stereo data block, frame too small: ";
const std::string kFourMode = "4 cameras resolution in IMAGES_DATA mode does not fit the image size:";
// Mode 6 yields entries for positions 0 and 1 with no pixels behind them, so they can carry
// keypoints.
const std::vector<Image> kDataImages{{0, -1}, {1, -1}};
// A 640 × 400 image of one byte per pixel takes 256000 bytes, which is where the second one
// starts.
const std::vector<Image> kTwo{{0, 0}, {1, 256000}};
const std::vector<Image> kTwoLarge{{0, 0}, {1, 1024000}};
// Positions are not in frame order: the third image, at 512000, belongs to position 3 and the
// fourth, at 768000, to position 2. The block reader's second pair of cameras follows the same
// order.
const std::vector<Image> kFour{{0, 0}, {1, 256000}, {3, 512000}, {2, 768000}};
// The 40 skipped rows are 40 × 1280 = 51200 bytes, and the second slot starts at 1280 × 800 =
// 1024000, which puts its image at 1024000 + 51200 = 1075200.
const std::vector<Image> k720{{0, 51200}, {1, 1075200}};

// Columns follow LayoutRow: name, bytes, four-camera mark, mode, resolution before, warning,
// images, width, height, block offset, block size, resolution after. As an example, 768000 bytes
// in mode 3 hold two images of 256000, so the block starts at 512000. The same bytes in mode 1
// give the two images and no block, and in mode 6 the block is read from offset 0.
const std::vector<LayoutRow> kLayouts = {
    {"256000_images", 256000, false, 1, 0, kSmall + "256000 bytes", {}, 0, 0, -1, 0, 256000},
    {"256000_images_data", 256000, false, 3, 0, kSmall + "256000 bytes", {}, 0, 0, -1, 0, 256000},
    {"256000_data", 256000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"256000_four_images", 256000, true, 1, 0, kSmall + "256000 bytes", {}, 0, 0, -1, 0, 256000},
    {"256000_four_images_data", 256000, true, 3, 0, kFourMode + std::string("256000, it must be 1536000, frame is skipped"), {}, 0, 0, -1, 0, 0},
    {"256000_four_data", 256000, true, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"512000_images", 512000, false, 1, 0, "", kTwo, 640, 400, -1, 0, 256000},
    {"512000_images_data", 512000, false, 3, 0, kNoBlock + "512000 bytes", {}, 0, 0, -1, 0, 256000},
    {"512000_data", 512000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"512000_four_images", 512000, true, 1, 0, kSmall + "512000 bytes", {}, 0, 0, -1, 0, 256000},
    {"512000_four_images_data", 512000, true, 3, 0, kFourMode + std::string("512000, it must be 1536000, frame is skipped"), {}, 0, 0, -1, 0, 0},
    {"768000_images", 768000, false, 1, 0, "", kTwo, 640, 400, -1, 0, 256000},
    {"768000_images_data", 768000, false, 3, 0, "", kTwo, 640, 400, 512000, block::kBlockSize, 256000},
    {"768000_data", 768000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"1024000_images", 1024000, false, 1, 0, kSmall + "1024000 bytes", {}, 0, 0, -1, 0, 1024000},
    {"1024000_images_data", 1024000, false, 3, 0, kSmall + "1024000 bytes", {}, 0, 0, -1, 0, 1024000},
    {"1024000_data", 1024000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"2048000_images", 2048000, false, 1, 0, "", kTwoLarge, 1280, 800, -1, 0, 1024000},
    {"2048000_images_data", 2048000, false, 3, 0, kNoBlock + "2048000 bytes", {}, 0, 0, -1, 0, 1024000},
    {"2048000_data", 2048000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"3072000_images", 3072000, false, 1, 0, "", kTwoLarge, 1280, 800, -1, 0, 1024000},
    {"3072000_images_data", 3072000, false, 3, 0, "", kTwoLarge, 1280, 800, 2048000, block::kBlockSize, 1024000},
    {"3072000_data", 3072000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"1536000_images", 1536000, false, 1, 0, "", kFour, 640, 400, -1, 0, 256000},
    {"1536000_images_data", 1536000, false, 3, 0, "", kFour, 640, 400, 1024000, block::kBlockSize4, 256000},
    {"1536000_data", 1536000, false, 6, 0, "", kDataImages, 0, 0, 0, block::kBlockSize, 0},
    {"1000000_images", 1000000, false, 1, 0, "Invalid stereo image size: 1000000", {}, 0, 0, -1, 0, 0},
    {"1000000_images_data", 1000000, false, 3, 0, "Invalid stereo image size: 1000000", {}, 0, 0, -1, 0, 0},
    {"1000000_data", 1000000, false, 6, 0, "Invalid stereo image size: 1000000", {}, 0, 0, -1, 0, 0},
    // 1280 × 720 images sit 40 rows into 1280 × 800 slots; the block follows the two images.
    {"720p_2048000_images", 2048000, false, 1, 921600, "", k720, 1280, 720, -1, 0, 921600},
    {"720p_2048000_images_data", 2048000, false, 3, 921600, "", k720, 1280, 720, 1843200, block::kBlockSize, 921600},
    {"720p_3072000_images_data", 3072000, false, 3, 921600, "", k720, 1280, 720, 1843200, block::kBlockSize, 921600},
    {"720p_1024000_images", 1024000, false, 1, 921600, kSmall + "1024000 bytes", {}, 0, 0, -1, 0, 921600},
    // A resolution set by the application overrides the frame's own size.
    {"1280x800_set_768000_images", 768000, false, 1, 1024000, kSmall + "768000 bytes", {}, 0, 0, -1, 0, 1024000},
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in LayoutRow's namespace.
// A failure then shows the row's name instead of a dump of its bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

class StereoLayoutTest : public ::testing::TestWithParam<LayoutRow> {};

// Builds the frame a row describes, decodes it once by copy and once with a shared owner, and
// holds both results to the same expectations. Only the pointer checks differ between the two
// passes.
TEST_P(StereoLayoutTest, CutsImagesAndBlockOrDrops) {
    const LayoutRow& row = GetParam();
    FrameSpec spec;
    spec.bytes = row.n;
    // Picks the slot size the generator lays images out in. Frames from 1024000 bytes up use 1280
    // × 800 slots, except 1536000, which is four 256000-byte slots followed by the block area.
    spec.slotBytes = row.n >= 1024000 && row.n != 1536000 ? 1024000 : 256000;
    spec.fourCameraMark = row.fourCameraMark;
    // The block is placed just where the row expects one, so rows without a block run on a frame
    // that was given none.
    if (row.blockOffset >= 0) {
        spec.block = layoutBlock();
        spec.blockOffset = static_cast<std::size_t>(row.blockOffset);
    }
    const std::vector<uint8_t> frame = frames::stereoFrame(spec);
    // Copied out of the frame, and shared with the buffer the frame was read into: the same packet,
    // the shared one pointing into that buffer at each image's and the block's offset.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "copied");
        // A null owner makes decode() pass the vector's memory, which selects the copying path.
        const FqSlam::ByteBuffer owner = shared ? FqSlam::copyToByteBuffer(frame.data(), frame.size()) : nullptr;
        // A new capture for each pass keeps the expected count at exactly 1; one capture for both
        // would add up the warnings of the two passes.
        LogCapture logs{wq::uvc::log::getLogger()};

        const Decoded decoded = decode(frame, row.mode, row.resolution, 0, owner);

        // Checked before the branch for dropped frames, since those have an expected resolution
        // too.
        EXPECT_EQ(decoded.resolution, row.resolutionAfter);
        if (!row.drop.empty()) {
            EXPECT_EQ(decoded.packet, nullptr);
            EXPECT_EQ(logs.count(kWarn, row.drop), 1) << row.drop;
            // Moves on to the shared pass, so a drop and its warning are checked for both ways of
            // handing over the frame.
            continue;
        }
        ASSERT_NE(decoded.packet, nullptr);
        const stereo& packet = *decoded.packet;
        EXPECT_EQ(packet.hostTimestamp, 42u);
        ASSERT_EQ(packet.images.size(), row.images.size());
        for (const Image& expected : row.images) {
            SCOPED_TRACE("position " + std::to_string(expected.position));
            // Stops here if the position is missing, because at() below would throw instead of
            // reporting a plain failure.
            ASSERT_EQ(packet.images.count(expected.position), 1u);
            const FqSlam::stereo_image& image = packet.images.at(expected.position);
            if (expected.offset < 0) {
                EXPECT_EQ(image.data, nullptr);
                EXPECT_EQ(image.size, 0u);
                continue;
            }
            ASSERT_NE(image.data, nullptr);
            EXPECT_EQ(image.width, row.width);
            EXPECT_EQ(image.height, row.height);
            // Must be an ASSERT: the size bounds the memcmp that follows, and a wrong one could
            // read beyond the image or the frame.
            ASSERT_EQ(image.size, row.width * row.height);
            EXPECT_EQ(std::memcmp(image.data.get(), frame.data() + expected.offset, image.size), 0);
            if (shared) {
                EXPECT_EQ(image.data.get(), owner.get() + expected.offset);
            } else {
                // A copied image must not alias the caller's vector, or the packet would dangle
                // once the vector is gone.
                EXPECT_NE(image.data.get(), frame.data() + expected.offset);
            }
        }
        // Without a block the fields keep 0. That differs from a block that was read but lacks its
        // number or time, for which the reader writes -1.
        if (row.blockOffset < 0) {
            EXPECT_EQ(packet.data, nullptr);
            EXPECT_EQ(packet.dataSize, 0u);
            EXPECT_EQ(packet.frameNumber, 0);
            EXPECT_EQ(packet.edgeTimestamp, 0);
            EXPECT_FALSE(packet.timestampValid);
            continue;
        }
        ASSERT_EQ(packet.dataSize, row.blockSize);
        EXPECT_EQ(std::memcmp(packet.data.get(), frame.data() + row.blockOffset, row.blockSize), 0);
        if (shared) {
            EXPECT_EQ(packet.data.get(), owner.get() + row.blockOffset);
        }
        EXPECT_EQ(packet.frameNumber, 7);
        // The number of images, not the block's content, decides which time counts: this block
        // holds both, and four images select 4444 where two select 1111.
        EXPECT_EQ(packet.edgeTimestamp, static_cast<int64_t>(packet.images.size() == 4 ? kTime4 : kTime2));
        EXPECT_TRUE(packet.timestampValid);
    }
}

// The row names become test names, so they have to be unique and made of letters, digits and
// underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Frames, StereoLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// The two checks are independent: a null pointer with a count of 0 logs both warnings, so the
// first one must not return before the second has run. A negative count is treated like 0.
TEST(StereoFrameTest, EmptyOrNullFramesAreDroppedWithTheirWarnings) {
    LogCapture logs{wq::uvc::log::getLogger()};
    std::atomic<int32_t> resolution{0};
    const std::vector<uint8_t> bytes(16, 0);
    struct Case {
        const uint8_t* frame;
        int64_t n;
        int nullLines;
        int emptyLines;
    };
    for (const Case& c : {Case{nullptr, 768000, 1, 0}, Case{bytes.data(), 0, 0, 1}, Case{bytes.data(), -5, 0, 1},
                          Case{nullptr, 0, 1, 1}}) {
        logs.clear();
        FqSlam::uvc::StereoFrameInput input;
        input.frame = c.frame;
        input.n = c.n;
        input.stereoResolution = &resolution;
        EXPECT_EQ(FqSlam::uvc::decodeStereoFrame(input), nullptr);
        EXPECT_EQ(logs.count(kWarn, "Can't read data info, null pointer"), c.nullLines);
        EXPECT_EQ(logs.count(kWarn, "Skip empty image"), c.emptyLines);
    }
    // Read once after the four cases, so it covers them together: a frame without bytes leaves the
    // channel's resolution alone.
    EXPECT_EQ(resolution.load(), 0);
}

// Covers the messages about mode and size. They report a mismatch without deciding the outcome;
// the null packets here come from the absent receiver or from a later size check.
TEST(StereoFrameTest, ModeChecksOnlyLogAndNoCallbackMeansNoPacket) {
    LogCapture logs{wq::uvc::log::getLogger()};
    const std::vector<uint8_t> frame = patterned(768000);
    std::atomic<int32_t> resolution{0};
    FqSlam::uvc::StereoFrameInput input;
    input.frame = frame.data();
    input.n = 768000;
    input.stereoMode = 3;
    input.currentStereoMode = 1;
    input.hasCallbacks = false;
    input.stereoResolution = &resolution;
    EXPECT_EQ(FqSlam::uvc::decodeStereoFrame(input), nullptr);
    // The line prints currentStereoMode first and stereoMode second, hence 1 3.
    EXPECT_EQ(logs.count(kError, "Diff in modes: 1 3"), 1);
    // With a receiver, the same size and mode set the resolution to 256000, as the
    // 768000_images_data row shows. The 0 here therefore proves that the return comes before the
    // cutting.
    EXPECT_EQ(resolution.load(), 0) << "nothing is cut without a receiver";

    // A 512000-byte IMAGES_AND_DATA frame is below 3 × w × h: logged, then dropped for its block.
    const std::vector<uint8_t> short3 = patterned(512000);
    logs.clear();
    // Three times 640 × 400 is 768000, so 512000 bytes hold both images but leave nothing for the
    // block.
    EXPECT_EQ(decode(short3, 4).packet, nullptr);
    EXPECT_EQ(logs.count(kWarn, "Stereo mode set to IMAGES_AND_DATA (4) but UVC frame size=512000 lower than 3x640x400."), 1);
    logs.clear();
    // Mode 1 needs room for two images, 2 × 256000 = 512000 bytes, and this frame holds one.
    EXPECT_EQ(decode(patterned(256000), 1).packet, nullptr);
    EXPECT_EQ(logs.count(kWarn, "Stereo mode set to IMAGES but UVC frame size=256000 lower than 2x640x400."), 1);
}

}  // namespace
}  // namespace wq::test

namespace wq::test {
namespace {

namespace block = FqSlam::block;
using FqSlam::stereo;
using frames::BlockKeypoint;
using frames::BlockSpec;

// A packet as the frame cutter leaves it: `images` pixel images (2 or 4, or 0 in DATA mode) and
// the block in a buffer of exactly its size.
std::shared_ptr<stereo> packetWith(const std::vector<uint8_t>& bytes, int images = 2) {
    auto packet = std::make_shared<stereo>();
    // Same order as the images in a four-camera frame, so two images take positions 0 and 1 and
    // four add 3, then 2. A count above 4 would read past this array.
    static constexpr stereo::Position kPositions[] = {0, 1, 3, 2};
    for (int k = 0; k < images; ++k) {
        FqSlam::stereo_image image;
        // Sixteen bytes are enough because the block reader's tests look at keypoints and the
        // number of images, not at pixels.
        image.data = FqSlam::makeZeroedByteBuffer(16);
        image.size = 16;
        image.keypoints.push_back({});  // emptied by the reader
        packet->images[kPositions[k]] = image;
    }
    // A heap buffer of exactly the block's length lets a memory sanitizer catch a read of even one
    // byte past the end.
    packet->data = FqSlam::copyToByteBuffer(bytes.data(), bytes.size());
    packet->dataSize = static_cast<uint32_t>(bytes.size());
    return packet;
}

// A block that passes the time check, because both its number and its time are non-zero. The tests
// change single fields from here. The 2.5 turns up as m:2.5 in the message about a missing
// timestamp.
BlockSpec timedBlock() {
    BlockSpec spec;
    spec.frameNumber = 9;
    spec.deviceTime = 5000;
    spec.aux = 2.5f;
    return spec;
}

// The expected descriptor depends on both section and slot, so a keypoint taken from a
// neighbouring slot or from the other camera pair fails even if its coordinates match.
void expectKeypoint(const FqSlam::point_data& point, int section, const BlockKeypoint& slot) {
    EXPECT_EQ(point.x, slot.x);
    EXPECT_EQ(point.y, slot.y);
    EXPECT_EQ(point.descriptor, frames::descriptorOf(section, slot.slot)) << "slot " << slot.slot;
}

// A zero in either field invalidates both: number 9 with time 0 still ends as -1 and -1, so a
// half-filled block cannot pass for a numbered frame. The debug line shows the raw values from the
// block, not the -1 that replaces them.
TEST(StereoBlockTest, FrameNumberAndTimeNeedBoth) {
    UvcTraceLevel trace;
    LogCapture logs{wq::uvc::log::getLogger()};
    struct Case {
        uint32_t number;
        uint64_t time;
        bool valid;
    };
    for (const Case& c : {Case{9, 5000, true}, Case{0, 5000, false}, Case{9, 0, false}}) {
        logs.clear();
        BlockSpec spec = timedBlock();
        spec.frameNumber = c.number;
        spec.deviceTime = c.time;
        auto packet = packetWith(frames::stereoBlock(spec));
        FqSlam::uvc::readStereoBlock(*packet, 256000);
        EXPECT_EQ(packet->timestampValid, c.valid);
        EXPECT_EQ(packet->frameNumber, c.valid ? 9 : -1);
        EXPECT_EQ(packet->edgeTimestamp, c.valid ? 5000 : -1);
        EXPECT_EQ(logs.count(kTrace, "No frame No"), c.valid ? 0 : 1);
        const std::string missing =
            "Fisheye image without timestamp (n:" + std::to_string(c.number) + ", t:" + std::to_string(c.time) + ", m:2.5)";
        EXPECT_EQ(logs.count(kDebug, missing), c.valid ? 0 : 1);
    }
}

// Ranges are listed as start and end of the first camera, then start and end of the second, with
// the end excluded. The three parts cover an empty or reversed range, a negative start, and an end
// beyond the 768 slots.
TEST(StereoBlockTest, KeypointRangesPerCamera) {
    UvcTraceLevel trace;
    LogCapture logs{wq::uvc::log::getLogger()};

    // start 10, end 10: an entry with no keypoints. start 5, end 3: no entry, the bad-range line.
    BlockSpec spec = timedBlock();
    spec.ranges = {10, 10, 5, 3};
    // Starting with no images shows which entries the reader creates itself: one for the empty
    // range and none for the reversed one.
    auto dataOnly = packetWith(frames::stereoBlock(spec), 0);
    FqSlam::uvc::readStereoBlock(*dataOnly, 256000);
    ASSERT_EQ(dataOnly->images.size(), 1u);
    EXPECT_TRUE(dataOnly->images.at(0).keypoints.empty());
    EXPECT_EQ(dataOnly->images.at(0).data, nullptr);
    EXPECT_EQ(logs.count(kTrace, "Bad keypoint detections in UVC structure (idx: 5->3)"), 1);

    // A negative start loses that camera's keypoints only.
    spec.ranges = {-1, 4, 0, 2};
    spec.keypoints = {{0, 11, 12}, {1, 13, 14}};
    auto images = packetWith(frames::stereoBlock(spec));
    FqSlam::uvc::readStereoBlock(*images, 256000);
    EXPECT_TRUE(images->images.at(0).keypoints.empty()) << "the stale keypoint is gone";
    ASSERT_EQ(images->images.at(1).keypoints.size(), 2u);
    expectKeypoint(images->images.at(1).keypoints[0], 0, spec.keypoints[0]);
    expectKeypoint(images->images.at(1).keypoints[1], 0, spec.keypoints[1]);

    // start 700, end 900: slots 700 to 767, none beyond.
    spec.ranges = {700, 900, 0, 0};
    spec.keypoints = {{700, 1, 2}, {767, 3, 4}};
    auto clipped = packetWith(frames::stereoBlock(spec));
    FqSlam::uvc::readStereoBlock(*clipped, 256000);
    const auto& kept = clipped->images.at(0).keypoints;
    // The end of 900 is cut to 768, which leaves 768 - 700 = 68 keypoints.
    ASSERT_EQ(kept.size(), 68u);
    expectKeypoint(kept.front(), 0, spec.keypoints[0]);
    expectKeypoint(kept.back(), 0, spec.keypoints[1]);
}

// The limits are exclusive: at 256000 (640 × 400) the point 639,399 stays, while x = 640 or y =
// 400 is rejected. At 1024000 the same holds for 1280 × 800.
TEST(StereoBlockTest, CoordinatesOutsideTheImageAreDroppedAtTheTwoCheckedResolutions) {
    UvcTraceLevel trace;
    struct Case {
        int32_t resolution;
        uint16_t x, y;
        bool kept;
        const char* line;  // trace line of a rejected keypoint
    };
    const Case cases[] = {
        {256000, 640, 10, false, "UVC::Feature coordinate outside of the image x=640/640 y=10/400"},
        {256000, 10, 400, false, "UVC::Feature coordinate outside of the image x=10/640 y=400/400"},
        {256000, 639, 399, true, nullptr},
        {1024000, 1280, 10, false, "UVC::Feature coordinate outside of the image x=1280/1280 y=10/800"},
        {1024000, 1279, 799, true, nullptr},
        {307200, 640, 10, true, nullptr},  // other resolutions accept every coordinate
        {921600, 5000, 5000, true, nullptr},
        {0, 640, 10, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " " << c.x << "," << c.y);
        LogCapture logs{wq::uvc::log::getLogger()};
        BlockSpec spec = timedBlock();
        // Camera 0 gets slots 0 and 1, camera 1 slot 2. Slot 0 lies inside the image in each case,
        // so a rejection leaves 1 and 0 keypoints and shows that valid neighbours survive.
        spec.ranges = {0, 2, 2, 3};
        spec.keypoints = {{0, 1, 1}, {1, c.x, c.y}, {2, c.x, c.y}};
        auto packet = packetWith(frames::stereoBlock(spec));
        FqSlam::uvc::readStereoBlock(*packet, c.resolution);
        EXPECT_EQ(packet->images.at(0).keypoints.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(packet->images.at(1).keypoints.size(), c.kept ? 1u : 0u);
        if (!c.kept) {
            // One trace line for each rejected keypoint, and the tested coordinate sits in both
            // cameras, hence 2. The warnings below are summed per camera, hence 1 each.
            EXPECT_EQ(logs.count(kTrace, c.line), 2);
            EXPECT_EQ(logs.count(kWarn, "UVC::Total bad features in camera 0 is 1"), 1);
            EXPECT_EQ(logs.count(kWarn, "UVC::Total bad features in camera 1 is 1"), 1);
        }
    }
}

// Counts outside 1 to 1152 yield no points at all; 1153 is refused rather than cut to 1152. The
// block is filled with 1152 entries each time, so the count alone decides.
TEST(StereoBlockTest, PointCountFrom1To1152) {
    for (const int32_t k : {1, 1152, 1153, 0, -1}) {
        SCOPED_TRACE(k);
        BlockSpec spec = timedBlock();
        spec.pointCount = k;
        for (int j = 0; j < 1152; ++j) {
            // These values are exact in a float, since 3.0e6 + 1151 is far below 2^24. The
            // comparisons after widening to double can therefore be exact. For a count of 1152 the
            // last point is 575.5, -1.25, 3001151.
            spec.points.push_back({0.5f * j, -1.25f, 3.0e6f + j});
            // The top bit is set, so an identifier read as a signed number and widened would not
            // compare equal.
            spec.ids.push_back(0x80000000u + j);
        }
        auto packet = packetWith(frames::stereoBlock(spec));
        FqSlam::uvc::readStereoBlock(*packet, 256000);
        if (k < 1 || k > 1152) {
            EXPECT_EQ(packet->points, nullptr);
            continue;
        }
        ASSERT_NE(packet->points, nullptr);
        ASSERT_EQ(packet->points->points.size(), static_cast<std::size_t>(k));
        ASSERT_EQ(packet->points->ids.size(), static_cast<std::size_t>(k));
        const std::size_t last = static_cast<std::size_t>(k) - 1;
        EXPECT_EQ(packet->points->points[last][0], static_cast<double>(0.5f * last));
        EXPECT_EQ(packet->points->points[last][1], -1.25);
        EXPECT_EQ(packet->points->points[last][2], static_cast<double>(3.0e6f + last));
        EXPECT_EQ(packet->points->ids[last], 0x80000000u + last) << "identifiers are unsigned";
    }
}

// The first pair of cameras owns slots [0, 1) and [1, 2), the second [3, 5) and [5, 6). The
// unequal counts, 2 and 1, reveal a swap of positions 3 and 2. The four-camera time differs from
// the 5000 of timedBlock().
BlockSpec fourCameraBlock() {
    BlockSpec spec = timedBlock();
    spec.size = block::kBlockSize4;
    spec.deviceTime4 = 777777;
    spec.ranges = {0, 1, 1, 2};
    spec.keypoints = {{0, 100, 101}, {1, 102, 103}};
    spec.ranges2 = {3, 5, 5, 6};
    spec.keypoints2 = {{3, 200, 201}, {4, 202, 203}, {5, 204, 205}};
    return spec;
}

TEST(StereoBlockTest, FourCameraSectionsGoToPositions3And2WithTheirOwnTime) {
    const BlockSpec spec = fourCameraBlock();
    auto packet = packetWith(frames::stereoBlock(spec), 4);
    FqSlam::uvc::readStereoBlock(*packet, 256000);
    EXPECT_TRUE(packet->timestampValid);
    EXPECT_EQ(packet->edgeTimestamp, 777777);
    ASSERT_EQ(packet->images.size(), 4u);
    ASSERT_EQ(packet->images.at(0).keypoints.size(), 1u);
    ASSERT_EQ(packet->images.at(1).keypoints.size(), 1u);
    ASSERT_EQ(packet->images.at(3).keypoints.size(), 2u);
    ASSERT_EQ(packet->images.at(2).keypoints.size(), 1u);
    expectKeypoint(packet->images.at(0).keypoints[0], 0, spec.keypoints[0]);
    expectKeypoint(packet->images.at(1).keypoints[0], 0, spec.keypoints[1]);
    expectKeypoint(packet->images.at(3).keypoints[0], 1, spec.keypoints2[0]);
    expectKeypoint(packet->images.at(3).keypoints[1], 1, spec.keypoints2[1]);
    expectKeypoint(packet->images.at(2).keypoints[0], 1, spec.keypoints2[2]);

    // Cut to the two-camera block size: the four-camera time is absent, the sections are read.
    std::vector<uint8_t> cut = frames::stereoBlock(spec);
    // The cut removes the four-camera time but keeps the two-camera time of 5000. With four images
    // the reader must not fall back to that one, so time and number become -1 while the keypoints
    // of both pairs are still read.
    cut.resize(block::kBlockSize);
    auto shortPacket = packetWith(cut, 4);
    FqSlam::uvc::readStereoBlock(*shortPacket, 256000);
    EXPECT_FALSE(shortPacket->timestampValid);
    EXPECT_EQ(shortPacket->edgeTimestamp, -1);
    EXPECT_EQ(shortPacket->frameNumber, -1);
    EXPECT_EQ(shortPacket->images.at(3).keypoints.size(), 2u);
    EXPECT_EQ(shortPacket->images.at(2).keypoints.size(), 1u);
}

// Every block length from 0 to the four-camera size, in steps and around each field's end: a field
// is read only when wholly present, and nothing is read past the block (checked by the sanitizer run).
TEST(StereoBlockTest, ShortBlocksReadOnlyTheFieldsTheyHold) {
    // Full ranges and the highest point count make the reader want as much as it can from the
    // block, so that the length is what limits the result.
    BlockSpec spec = fourCameraBlock();
    spec.ranges = {0, 768, 0, 0};
    spec.ranges2 = {0, 768, 0, 0};
    spec.pointCount = 1152;
    spec.points.assign(1152, {1.0f, 2.0f, 3.0f});
    spec.ids.assign(1152, 5u);
    const std::vector<uint8_t> full = frames::stereoBlock(spec);
    std::vector<std::size_t> lengths;
    // The odd step also yields lengths that end in the middle of a 2-, 4- or 8-byte field.
    for (std::size_t n = 0; n <= full.size(); n += 331) {
        lengths.push_back(n);
    }
    for (const std::size_t end : {block::kFrameNumber + 4, block::kRanges + 8, block::kCoordinates + 4,
                                  block::kDescriptors + 32, block::kDeviceTime + 8, block::kPointCount + 4,
                                  block::kPointIds + 4 * 1152, block::kDeviceTime4 + 8, full.size()}) {
        // One byte short must leave the field unread, and the exact end must be enough.
        lengths.push_back(end - 1);
        lengths.push_back(end);
    }
    for (const std::size_t n : lengths) {
        for (const int images : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, " << images << " images");
            auto packet = std::make_shared<stereo>(*packetWith({}, images));
            packet->data = FqSlam::copyToByteBuffer(full.data(), n);  // exactly n bytes on the heap
            packet->dataSize = static_cast<uint32_t>(n);
            // Resolution 0 switches the coordinate check off, so the number of keypoints depends
            // on the block's length alone.
            FqSlam::uvc::readStereoBlock(*packet, 0);
            // The frame number lies well before either time, so the end of the time field for this
            // number of images settles whether the timestamp is valid.
            const std::size_t timeEnd = (images == 4 ? block::kDeviceTime4 : block::kDeviceTime) + 8;
            EXPECT_EQ(packet->timestampValid, n >= timeEnd);
            // Count and coordinates come before the identifiers, so points appear once the last of
            // the 1152 identifiers of 4 bytes is complete. A partial list is not delivered.
            const bool pointsPresent = n >= block::kPointIds + 4 * 1152;
            EXPECT_EQ(packet->points != nullptr, pointsPresent);
            // Only a packet without images shows whether the reader created position 0;
            // packetWith() has already filled it in the other cases.
            if (images == 0) {
                // Position 0 exists once its range is present; it holds the slots present.
                const bool ranged = n >= block::kRanges + 8;
                ASSERT_EQ(packet->images.count(0), ranged ? 1u : 0u);
                if (ranged) {
                    // A slot counts once its whole 32-byte descriptor is there: kDescriptors + 100
                    // bytes give 100 / 32 = 3 slots. The test for shorter blocks comes first
                    // because the unsigned subtraction would wrap, and the cap covers the bytes
                    // that follow the last descriptor.
                    const std::size_t bySlots = n >= block::kDescriptors ? std::min<std::size_t>(
                                                                              768, (n - block::kDescriptors) / 32)
                                                                        : 0;
                    EXPECT_EQ(packet->images.at(0).keypoints.size(), bySlots);
                }
            }
        }
    }
}

// The device-data block written byte by byte at its layout's offsets, spelt out here as numbers
// rather than taken from the readers' constants: a field the readers look for elsewhere reads wrong.
class LiteralBlock {
public:
    static constexpr uint32_t kFrame = 31;
    // No two bytes within this value are equal, so a wrong byte order or an offset that is off by
    // one changes the result. Both times are below 2^63 and survive the cast to the packet's
    // signed time.
    static constexpr uint64_t kTwoCameraTime = 0x0123456789ABCDEFull;
    static constexpr uint64_t kFourCameraTime = 0x00FEDCBA98765432ull;
    static constexpr float kAux = 2.5f;

    // Starts from zeros, so a field read at the wrong place mostly meets 0 rather than a plausible
    // value. The buffer must reach beyond the last write, which ends at 71124 + 8 = 71132.
    LiteralBlock() : bytes(93000, 0) {
        putFloat(8, kAux);
        put(12, kFrame, 4);
        // First pair: camera 0 owns slots [2, 4), camera 1 slot [4, 5).
        put(292, 2, 4), put(296, 4, 4), put(300, 4, 4), put(304, 5, 4);
        // Coordinates are 4 bytes per slot and descriptors 32, so slot 2 lands at 308 + 8 = 316
        // and 3380 + 64 = 3444.
        for (int slot = 2; slot < 5; ++slot) putSlot(308, 3380, slot);
        // Second pair (four-camera layout): its first camera owns [6, 7), its second [7, 9).
        put(27956, 6, 4), put(27960, 7, 4), put(27964, 7, 4), put(27968, 9, 4);
        for (int slot = 6; slot < 9; ++slot) putSlot(27972, 31044, slot);
        put(43460, kTwoCameraTime, 8);
        put(43828, 2, 4);
        for (int j = 0; j < 2; ++j) {
            // Points are packed triples of floats: the last axis of the second point goes to 43832
            // + 12 + 8 = 43852.
            for (int axis = 0; axis < 3; ++axis) putFloat(43832 + 12 * j + 4 * axis, point(j, axis));
            put(57656 + 4 * j, id(j), 4);
        }
        put(71124, kFourCameraTime, 8);
    }

    // The keypoint of `slot`, coordinates inside a 640 × 400 image; byte b of its descriptor.
    static uint16_t x(int slot) { return static_cast<uint16_t>(100 + slot); }
    // The base of 0x0150 keeps the high byte non-zero, so both bytes of the coordinate are tested.
    // Slot 8 gives 344, still under the 400 rows.
    static uint16_t y(int slot) { return static_cast<uint16_t>(0x0150 + slot); }
    // The factor 33 against 32 bytes per slot gives neighbouring slots different descriptors: slot
    // 2 runs from 67 to 98 and slot 3 starts at 100. Larger sums wrap at 256, so the last byte of
    // slot 8, 296, is stored as 40.
    static uint8_t descriptorByte(int slot, int b) { return static_cast<uint8_t>(slot * 33 + b + 1); }
    // Multiples of a quarter are exact in a float: the values run from -0.75 for the first axis of
    // point 0 to 0.5 for the last axis of point 1.
    static float point(int j, int axis) { return 0.25f * static_cast<float>(1 + 3 * j + axis) - 1.0f; }
    static uint32_t id(int j) { return 0x80000001u + static_cast<uint32_t>(j); }

    std::vector<uint8_t> bytes;

private:
    // `width` bytes of `value`, least significant first.
    void put(std::size_t offset, uint64_t value, int width) {
        // Shifting fixes the byte order whatever the host uses; 31 over 4 bytes becomes 1F 00 00
        // 00. There is no bounds check, so offset plus width has to stay within the buffer.
        for (int k = 0; k < width; ++k) {
            bytes[offset + static_cast<std::size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
        }
    }
    // Stores the float's bit pattern, not its converted value: 2.5 is 0x40200000 and is written as
    // 00 00 20 40.
    void putFloat(std::size_t offset, float value) { put(offset, std::bit_cast<uint32_t>(value), 4); }
    void putSlot(std::size_t coordinates, std::size_t descriptors, int slot) {
        const std::size_t i = static_cast<std::size_t>(slot);
        put(coordinates + 4 * i, x(slot), 2);
        put(coordinates + 4 * i + 2, y(slot), 2);
        for (int b = 0; b < 32; ++b) {
            bytes[descriptors + 32 * i + static_cast<std::size_t>(b)] = descriptorByte(slot, b);
        }
    }
};

TEST(StereoBlockTest, EveryFieldIsReadAtItsLayoutOffset) {
    const LiteralBlock block;
    // The ASSERT leaves just this lambda, which is why the lambda returns nothing. After a wrong
    // count the indexing is skipped, but the calling test carries on.
    const auto expectSlots = [](const std::vector<FqSlam::point_data>& keypoints, int first, int end) {
        ASSERT_EQ(keypoints.size(), static_cast<std::size_t>(end - first));
        for (int slot = first; slot < end; ++slot) {
            const FqSlam::point_data& point = keypoints[static_cast<std::size_t>(slot - first)];
            EXPECT_EQ(point.x, LiteralBlock::x(slot)) << "slot " << slot;
            EXPECT_EQ(point.y, LiteralBlock::y(slot)) << "slot " << slot;
            for (int b = 0; b < 32; ++b) {
                EXPECT_EQ(point.descriptor[static_cast<std::size_t>(b)], LiteralBlock::descriptorByte(slot, b))
                    << "slot " << slot << " byte " << b;
            }
        }
    };

    // The block read with `images` images: its frame number, the device time of that layout and
    // the first pair's keypoints.
    const auto readWith = [&](int images, uint64_t time) {
        // Resolution 256000 keeps the coordinate check on, and the coordinates of LiteralBlock lie
        // inside 640 × 400, so no keypoint is filtered out.
        auto packet = packetWith(block.bytes, images);
        FqSlam::uvc::readStereoBlock(*packet, 256000);
        EXPECT_TRUE(packet->timestampValid);
        EXPECT_EQ(packet->frameNumber, LiteralBlock::kFrame);
        EXPECT_EQ(packet->edgeTimestamp, static_cast<int64_t>(time));
        expectSlots(packet->images.at(0).keypoints, 2, 4);
        expectSlots(packet->images.at(1).keypoints, 4, 5);
        return packet;
    };

    const auto two = readWith(2, LiteralBlock::kTwoCameraTime);
    ASSERT_NE(two->points, nullptr);
    ASSERT_EQ(two->points->points.size(), 2u);
    ASSERT_EQ(two->points->ids.size(), 2u);
    for (int j = 0; j < 2; ++j) {
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(two->points->points[static_cast<std::size_t>(j)][static_cast<std::size_t>(axis)],
                      static_cast<double>(LiteralBlock::point(j, axis)))
                << "point " << j << " axis " << axis;
        }
        EXPECT_EQ(two->points->ids[static_cast<std::size_t>(j)], LiteralBlock::id(j));
    }

    // The same bytes read with four images must give the other time, and the second pair's
    // keypoints at positions 3 and 2.
    const auto four = readWith(4, LiteralBlock::kFourCameraTime);
    expectSlots(four->images.at(3).keypoints, 6, 7);
    expectSlots(four->images.at(2).keypoints, 7, 9);

    // Without a frame number the message shows the two-camera time and the auxiliary float.
    UvcTraceLevel trace;
    LogCapture logs{wq::uvc::log::getLogger()};
    std::vector<uint8_t> unnumbered = block.bytes;
    // Clears the frame number, which the constructor wrote at offset 12 over 4 bytes, and leaves
    // the time intact.
    std::fill_n(unnumbered.begin() + 12, 4, uint8_t{0});
    auto none = packetWith(unnumbered, 2);
    FqSlam::uvc::readStereoBlock(*none, 256000);
    EXPECT_FALSE(none->timestampValid);
    EXPECT_EQ(logs.count(kDebug, "Fisheye image without timestamp (n:0, t:" +
                                     std::to_string(LiteralBlock::kTwoCameraTime) + ", m:2.5)"),
              1);
}

// Without a block the reader must return before it resets anything: the numbers stay 0 instead of
// turning to -1, and the keypoint already there is not cleared.
TEST(StereoBlockTest, PacketWithoutDataIsLeftAlone) {
    stereo packet;
    packet.images[0].keypoints.push_back({});
    FqSlam::uvc::readStereoBlock(packet, 256000);
    EXPECT_EQ(packet.frameNumber, 0);
    EXPECT_EQ(packet.edgeTimestamp, 0);
    EXPECT_EQ(packet.images.at(0).keypoints.size(), 1u);
}

// A 4:2:0 frame takes one and a half bytes per pixel, so 640 × 480 gives 460800. The decoder
// derives width and height from the byte count alone, and other counts are refused.
TEST(RgbFrameTest, SizesOf420Frames) {
    struct Case {
        int64_t n;
        uint32_t width, height;
    };
    for (const Case& c : {Case{460800, 640, 480}, Case{1382400, 1280, 720}, Case{3110400, 1920, 1080}}) {
        std::vector<uint8_t> frame(static_cast<std::size_t>(c.n));
        for (std::size_t j = 0; j < frame.size(); ++j) {
            frame[j] = frames::patternByte(j, 0);
        }
        // The size line goes to standard output, not to the logger, so it has to be captured here
        // rather than with LogCapture.
        testing::internal::CaptureStdout();
        const auto record = FqSlam::uvc::decodeRgbFrame(frame.data(), c.n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "RGB image size: " + std::to_string(c.n) + "\n");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->width, c.width);
        EXPECT_EQ(record->height, c.height);
        EXPECT_EQ(record->codec, FqSlam::rgb::YUV420p);
        EXPECT_EQ(record->dataSize, static_cast<uint32_t>(c.n));
        EXPECT_EQ(record->source, 0u);
        EXPECT_EQ(record->deviceTimestamp, 0u);
        EXPECT_EQ(std::memcmp(record->data.get(), frame.data(), frame.size()), 0);
        // Read into a buffer of its own, the frame is handed on in it.
        const FqSlam::ByteBuffer owner = FqSlam::copyToByteBuffer(frame.data(), frame.size());
        testing::internal::CaptureStdout();
        const auto shared = FqSlam::uvc::decodeRgbFrame(owner.get(), c.n, owner);
        // Ends the capture and discards the text. GoogleTest allows one stdout capture at a time,
        // so leaving it open would abort the next round.
        testing::internal::GetCapturedStdout();
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->data.get(), owner.get());
        EXPECT_EQ(shared->dataSize, static_cast<uint32_t>(c.n));
    }
    for (const int64_t n : {int64_t{0}, int64_t{614400}, int64_t{2073600}}) {
        // The extra byte keeps data() non-null for a count of 0, so the refusal is down to the
        // size and not to a null pointer.
        std::vector<uint8_t> frame(static_cast<std::size_t>(n) + 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(FqSlam::uvc::decodeRgbFrame(frame.data(), n), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid RGB image size: " + std::to_string(n) + "\n");
    }
}

}  // namespace
}  // namespace wq::test
