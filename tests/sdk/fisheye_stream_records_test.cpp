// Stereo packets to fisheye records: camera order, shared pixels, keypoints and descriptors,
// sub-pixel coordinates, host times against a second time server, and the skipped packets.
#include "sdk/sensors/fisheye_stream_records.h"

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace wq {
namespace {

using Features2 = FisheyeKeyPoints<2, 32>::Features;

// Image at `position` with pixels filled with `pattern`, `keypoints` keypoints at
// (10·position + j, 20·position + j) and descriptor bytes position·32 + b.
FqSlam::stereo_image image(int position, int keypoints, std::uint32_t width = 4, std::uint32_t height = 2) {
    FqSlam::stereo_image image;
    image.width = width;
    image.height = height;
    // One byte per pixel, so the default 4 × 2 image holds exactly the 8 bytes that the record
    // builders need; a smaller size counts as a short image.
    image.size = width * height;
    image.data = FqSlam::makeByteBuffer(image.size);
    std::fill_n(image.data.get(), image.size, static_cast<std::uint8_t>(0xA0 + position));
    for (int j = 0; j < keypoints; ++j) {
        FqSlam::point_data point;
        point.x = static_cast<std::uint16_t>(10 * position + j);
        point.y = static_cast<std::uint16_t>(20 * position + j);
        // The values stay below 256 for the positions and counts used here, so the checks can
        // compare with the plain sum. Position 3, byte 31 of keypoint 2 gives 96 + 31 + 2 = 129.
        for (int b = 0; b < 32; ++b) point.descriptor[b] = static_cast<std::uint8_t>(position * 32 + b + j);
        image.keypoints.push_back(point);
    }
    return image;
}

// Images are keyed by position, so a position not listed is absent from the packet rather than
// present and empty. The skipped-packet test relies on this. Times are in microseconds.
FqSlam::stereo packet(std::vector<int> positions, int keypoints = 2) {
    FqSlam::stereo packet;
    packet.hostTimestamp = 5'000'000;
    packet.edgeTimestamp = 1'000'000;
    packet.frameNumber = 42;
    for (int position : positions) packet.images[position] = image(position, keypoints);
    return packet;
}

// This is a template because the two-camera and four-camera sets have their own Features types. A
// failed size check leaves only this helper, before it reads past the end of shorter arrays.
template <typename Features>
void expectFeaturesOf(const Features& features, int position, int keypoints) {
    ASSERT_EQ(features.size, keypoints) << "position " << position;
    for (int j = 0; j < keypoints; ++j) {
        // Coordinates lie in one flat array as x, y pairs, and descriptors follow each other in
        // blocks of 32 bytes. For position 3, keypoint 1 has x = 31 at index 2, y = 61 at index 3,
        // and its descriptor at bytes 32 to 63.
        EXPECT_EQ(features.keypoints.get()[2 * j], 10 * position + j);
        EXPECT_EQ(features.keypoints.get()[2 * j + 1], 20 * position + j);
        for (int b = 0; b < 32; ++b) {
            EXPECT_EQ(features.descriptors.get()[32 * j + b], position * 32 + b + j);
        }
    }
}

TEST(FisheyeStreamRecords, ImagesAndFeaturesFollowTheCameraOrder) {
    // With four cameras the last two change places: record camera 2 comes from packet position 3
    // and camera 3 from position 2. Images and keypoints must use the same order, or a camera's
    // features would be paired with another camera's picture.
    const struct {
        std::vector<int> positions;
        std::vector<int> order;
    } rows[] = {{{0, 1}, {0, 1}}, {{0, 1, 2, 3}, {0, 1, 3, 2}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.positions.size());
        const FqSlam::stereo p = packet(row.positions);
        const auto images = detail::fisheyeImagesRecord(p, 5.0, false);
        ASSERT_TRUE(images);
        EXPECT_EQ(images->id, 42);
        EXPECT_EQ(images->edgeTimestampUs, 1'000'000);
        EXPECT_EQ(images->hostTimestamp, 5.0);
        ASSERT_EQ(images->images.size(), row.order.size());
        for (std::size_t i = 0; i < row.order.size(); ++i) {
            const auto& source = p.images.at(row.order[i]);
            EXPECT_EQ(images->images[i].data.get(), source.data.get()) << "pixels are shared, not copied";
            EXPECT_EQ(images->images[i].width, 4u);
            EXPECT_EQ(images->images[i].height, 2u);
        }
        // The combined record has a member for each set size, and only the one matching the packet
        // is filled. The branches below check the filled member and that the other still has a
        // null keypoint pointer.
        const auto frames = detail::fisheyeFramesRecord(p, 5.0);
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->images.images.size(), row.order.size());
        if (row.order.size() == 2) {
            const auto set = detail::fisheyeKeyPointsRecord<2>(p, 5.0);
            ASSERT_TRUE(set);
            EXPECT_EQ(set->id, 42);
            EXPECT_FALSE(detail::fisheyeKeyPointsRecord<4>(p, 5.0)) << "a four-camera kind takes four images";
            for (int i = 0; i < 2; ++i) {
                expectFeaturesOf(set->descriptors[i], row.order[i], 2);
                expectFeaturesOf(frames->keypoints.descriptors[i], row.order[i], 2);
            }
            EXPECT_FALSE(frames->keypoints4.descriptors[0].keypoints);
        } else {
            const auto set = detail::fisheyeKeyPointsRecord<4>(p, 5.0);
            ASSERT_TRUE(set);
            EXPECT_FALSE(detail::fisheyeKeyPointsRecord<2>(p, 5.0));
            for (int i = 0; i < 4; ++i) {
                expectFeaturesOf(set->descriptors[i], row.order[i], 2);
                expectFeaturesOf(frames->keypoints4.descriptors[i], row.order[i], 2);
            }
            EXPECT_FALSE(frames->keypoints.descriptors[0].keypoints);
        }
        EXPECT_EQ(frames->keypoints.id, -1);
        EXPECT_TRUE(std::isinf(frames->keypoints.hostTimestamp)) << "nested sets keep their defaults";
    }
}

TEST(FisheyeStreamRecords, SubPixelCoordinatesCountInThirtySecondsOfAPixel) {
    // With the flag set, 320 / 32 = 10 and 64 / 32 = 2. Camera 1 has a raw x of 10 and no flag, so
    // it stays 10; dividing it as well would give 0.3125.
    FqSlam::stereo p = packet({0, 1}, 1);
    p.images[0].subpixel = true;
    p.images[0].keypoints[0].x = 320;
    p.images[0].keypoints[0].y = 64;
    const auto set = detail::fisheyeKeyPointsRecord<2>(p, 0.0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->descriptors[0].keypoints.get()[0], 10.0f);
    EXPECT_EQ(set->descriptors[0].keypoints.get()[1], 2.0f);
    EXPECT_EQ(set->descriptors[1].keypoints.get()[0], 10.0f) << "the flag is per image";
}

TEST(FisheyeStreamRecords, CamerasWithoutKeypoints) {
    // The two sizes differ when there are no keypoints. A two-camera set has null pointers, while
    // a four-camera set has non-null arrays of length 0, so a null test alone cannot tell that a
    // four-camera set is empty. The size has to be read.
    const auto two = detail::fisheyeKeyPointsRecord<2>(packet({0, 1}, 0), 0.0);
    ASSERT_TRUE(two) << "an empty two-camera set is still a set";
    EXPECT_EQ(two->descriptors[0].size, 0);
    EXPECT_FALSE(two->descriptors[0].keypoints);
    EXPECT_FALSE(two->descriptors[0].descriptors);

    const auto four = detail::fisheyeKeyPointsRecord<4>(packet({0, 1, 2, 3}, 0), 0.0);
    ASSERT_TRUE(four);
    EXPECT_TRUE(four->descriptors[3].keypoints) << "four-camera sets hold arrays of length 0";
    // The first argument is the host time of the previous set. It plays no part in this refusal,
    // which comes from the keypoint total being 0; one keypoint per camera is enough to pass.
    EXPECT_FALSE(detail::checkFourCameraSet(1, *four)) << "a four-camera set without keypoints is dropped";
    const auto some = detail::fisheyeKeyPointsRecord<4>(packet({0, 1, 2, 3}, 1), 0.0);
    EXPECT_TRUE(detail::checkFourCameraSet(2, *some));
}

TEST(FisheyeStreamRecords, FourCameraSetsGoingBackInTimeAreReportedAndStillDelivered) {
    // The size summary is logged at debug level, so the level is lowered before the capture
    // starts. The logger is shared, which is why the last line of the test sets the level back to
    // info.
    log::getLogger()->set_level(spdlog::level::trace);
    test::LogCapture logs(log::getLogger());
    const auto set = detail::fisheyeKeyPointsRecord<4>(packet({0, 1, 2, 3}, 3), 0.0);
    ASSERT_TRUE(set);
    // The check works in milliseconds: the packet's 5,000,000 µs appear as 5000 in the message. A
    // last time of 2^40 is far later and does not fit 32 bits, so it also shows that the value is
    // carried at full width.
    EXPECT_TRUE(detail::checkFourCameraSet(std::int64_t{1} << 40, *set));
    EXPECT_TRUE(detail::checkFourCameraSet(5000, *set)) << "a set back in time is still delivered";
    // The expected text contains 2^40, so this count concerns the first call alone. The debug line
    // below is written by both calls, with 3 keypoints in each of 4 cameras making 12.
    EXPECT_EQ(logs.count(spdlog::level::err,
                         fmt::format("Last FE<4,32> host time stamp {}  is greater than this frame 5000",
                                     std::int64_t{1} << 40)),
              1);
    EXPECT_EQ(logs.count(spdlog::level::debug, "Fisheye descriptors size: 3 3 3 3, sum: 12"), 2);
    log::getLogger()->set_level(spdlog::level::info);
}

TEST(FisheyeStreamRecords, PacketsLackingAPositionAreSkipped) {
    // The number of images alone does not decide. {0, 2} has two and {0, 1, 3, 4} has four, yet
    // each lacks a needed position, and {0, 1, 3} is refused although 0 and 1 are there. Only
    // exactly 0 and 1, or exactly 0 to 3, make a full record.
    const struct {
        const char* name;
        std::vector<int> positions;
    } rows[] = {{"no images", {}},           {"one image", {0}},         {"two, not 0 and 1", {0, 2}},
                {"three images", {0, 1, 3}}, {"four, 2 missing", {0, 1, 3, 4}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FqSlam::stereo p = packet(row.positions);
        EXPECT_FALSE(detail::fisheyeImagesRecord(p, 0.0, false));
        EXPECT_FALSE(detail::fisheyeFramesRecord(p, 0.0));
        EXPECT_FALSE(detail::fisheyeKeyPointsRecord<2>(p, 0.0));
        EXPECT_FALSE(detail::fisheyeKeyPointsRecord<4>(p, 0.0));
    }
    // The anti-distortion kind reads positions 0 and 1 of any packet.
    const auto first = detail::fisheyeImagesRecord(packet({0, 1, 3}), 0.0, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->images.size(), 2u);
    EXPECT_FALSE(detail::fisheyeImagesRecord(packet({0}), 0.0, true));
}

TEST(FisheyeStreamRecords, ShortImagesBecomeEmptyAndKeepTheirKeypoints) {
    FqSlam::stereo p = packet({0, 1}, 1);
    // Camera 0 has no buffer and camera 1 is one byte short. Both keep their slot in the list with
    // zero width, zero height and no data, so the later indexes and the keypoints still belong to
    // the right camera.
    p.images[0].data.reset();
    p.images[1].size = 7;  // 4 × 2 needs 8
    const auto frames = detail::fisheyeFramesRecord(p, 0.0);
    ASSERT_TRUE(frames);
    for (const GrayScaleImage& image : frames->images.images) {
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_FALSE(image.data);
    }
    expectFeaturesOf(frames->keypoints.descriptors[0], 0, 1);
    expectFeaturesOf(frames->keypoints.descriptors[1], 1, 1);

    // width × height computed in 64 bits: 65536 × 65536 wraps to 0 in 32.
    FqSlam::stereo huge = packet({0, 1});
    // The buffer still holds 8 bytes. A product wrapped to 0 would make those 8 bytes look
    // sufficient, and a reader would then run far past the end; the true product, 4,294,967,296,
    // makes the image short.
    huge.images[0].width = 65536;
    huge.images[0].height = 65536;
    const auto images = detail::fisheyeImagesRecord(huge, 0.0, false);
    ASSERT_TRUE(images);
    EXPECT_FALSE(images->images[0].data);
}

TEST(FisheyeStreamRecords, HostTimeIsTheServerTimeOfTheShiftedDeviceTime) {
    const std::string serial = "SN-TIME";
    // Two servers receive the same history because the call that returns a time also feeds the
    // server. The expected value therefore comes from a twin and not from a second query on the
    // server under test.
    TimeServer ours(TimeServer::HostClock, 100000);
    TimeServer reference(TimeServer::HostClock, 100000);
    // Ten consistent IMU samples align the device clock.
    for (int i = 0; i < 12; ++i) {
        // Device and host advance in equal steps with a constant offset of 8,000,300 µs, which
        // gives the server a steady relation to learn. Twelve samples are more than the ten it
        // needs.
        const std::int64_t device = 1'000'000 + 1000 * i;
        const std::int64_t host = 9'000'000 + 1000 * i + 300;
        ours.newSensorData(serial, "imu", device, host, 4294967295);
        reference.newSensorData(serial, "imu", device, host, 4294967295);
    }
    FqSlam::stereo p = packet({0, 1});
    p.edgeTimestamp = 1'005'000;
    p.hostTimestamp = 9'006'000;
    const std::int64_t got = detail::fisheyeServerTimeUs(&ours, serial, p, 2000);
    // The shift is added to the device time before the server is asked: 1,005,000 + 2000 =
    // 1,007,000. The host time is passed on unshifted.
    const std::int64_t expected = reference.newSensorData(serial, "frame", 1'007'000, 9'006'000, 4294967295);
    ASSERT_NE(expected, TimeServer::kNoTime);
    EXPECT_EQ(got, expected);
    EXPECT_DOUBLE_EQ(detail::fisheyeHostSeconds(got), expected * 1e-6);
    const auto images = detail::fisheyeImagesRecord(p, detail::fisheyeHostSeconds(got), false);
    EXPECT_EQ(images->edgeTimestampUs, 1'005'000) << "the device time stays unshifted";

    FqSlam::stereo none = p;
    // An edge time of -1 means no host time, even though the shift of 2000 would bring it to 1999.
    // A null server gives the same answer, and the conversion to seconds turns it into infinity,
    // not into a large ordinary number.
    none.edgeTimestamp = -1;
    EXPECT_EQ(detail::fisheyeServerTimeUs(&ours, serial, none, 2000), TimeServer::kNoTime);
    EXPECT_EQ(detail::fisheyeServerTimeUs(nullptr, serial, p, 0), TimeServer::kNoTime);
    EXPECT_EQ(detail::fisheyeHostSeconds(TimeServer::kNoTime), std::numeric_limits<double>::infinity());
    // Alignment is kept per serial number, so the samples fed for the other serial do not help
    // this one.
    EXPECT_EQ(detail::fisheyeServerTimeUs(&ours, "SN-UNALIGNED", p, 0), TimeServer::kNoTime)
        << "no time before the device's clock is aligned";
}

// The device sends any 64-bit time: shifted beyond the type's limits it gives no host time, and
// the sum is never formed out of range (the sanitizer pass checks the arithmetic).
TEST(FisheyeStreamRecords, DeviceTimesAtTheLimitsOfTheTypeGiveNoHostTime) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int32_t kShiftMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kShiftMin = std::numeric_limits<std::int32_t>::min();
    const std::string serial = "SN-LIMITS";
    TimeServer server(TimeServer::HostClock, 100000);
    // The clock is aligned first, as otherwise every case below would give no time for that reason
    // alone and prove nothing about the limits.
    for (int i = 0; i < 12; ++i) {
        server.newSensorData(serial, "imu", 1'000'000 + 1000 * i, 9'000'000 + 1000 * i, 4294967295);
    }
    FqSlam::stereo p = packet({0, 1});
    p.hostTimestamp = 9'012'000;
    struct Case {
        std::int64_t deviceUs;
        std::int32_t shiftUs;
    };
    // The first three sums overflow; the third passes the maximum by exactly one with the largest
    // shift. The other three can be represented but still give no host time: the maximum itself, a
    // value about 2^31 below it, and a negative time of -2,147,483,648.
    for (const Case& c : {Case{kMax, kShiftMax}, Case{kMax, 1}, Case{kMax - kShiftMax + 1, kShiftMax},
                          Case{kMax, 0}, Case{kMax, kShiftMin}, Case{0, kShiftMin}}) {
        p.edgeTimestamp = c.deviceUs;
        EXPECT_EQ(detail::fisheyeServerTimeUs(&server, serial, p, c.shiftUs), TimeServer::kNoTime)
            << c.deviceUs << " + " << c.shiftUs;
    }
    // 1,010,000 + 2000 = 1,012,000 lies close to the samples fed above. An answer here shows that
    // the refusals came from the times and that they did not upset the server.
    p.edgeTimestamp = 1'010'000;
    EXPECT_NE(detail::fisheyeServerTimeUs(&server, serial, p, 2000), TimeServer::kNoTime)
        << "the server still answers for a time in range";
}

}  // namespace
}  // namespace wq
