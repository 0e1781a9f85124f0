// The fisheye streams over the vendor channel, through the public API: a device from getDevices
// whose description puts the fisheye cameras on VSC, its bulk payloads delivered by the discovery
// engine's event thread: first-pair frames with images and keypoints, the controller object on
// the second pair, the anti-distortion stream, and stop() ending the stereo stream.
#include "tests/sdk/fisheye_blocks.h"
#include "tests/support/vsc_registry_fixture.h"
#include "tests/support/fresh_serial.h"
#include "tests/support/stereo_frames.h"
#include "tests/support/vsc_payloads.h"
#include "tests/vsc/collector.h"
#include "tests/vsc/vsc_device_fixture.h"
#include "transport/common/include/stereo_block.h"

#include <wq/device.h>
#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>
#include <wq/sdk.h>
#include <wq/time_server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wq::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using KeyPoints2 = FisheyeKeyPoints<2, 32>;
using KeyPoints4 = FisheyeKeyPoints<4, 32>;

const std::string kVscDescription =
    R"({"version": 1, "all": [{"version": 1, "fe_channel": "VSC", "audio_channel": "UAC"}]})";

// Stereo (images and keypoints), mixed mode (the IMU stream) and stereo depth (the VSC channel).
constexpr uint32_t kFeatures = (1u << 2) | (1u << 1) | (1u << 6);

constexpr std::size_t kImageBytes = 640 * 400;

const Request kStartStereo{0x43, 0x01, 0x0200, 14, vsc::probe(1, 1, 333333)};
const Request kStopStereo{0x43, 0x03, 0x575A, 14, Bytes(26, 0)};
const Request kStartStereoB{0x43, 0x01, 0x0200, 20, vsc::probe(1, 1, 333333)};
const Request kStopStereoB{0x43, 0x03, 0x575A, 20, Bytes(26, 0)};

// Raw keypoint coordinates of a frame, by block section (first pair, second pair) and slot (the
// first camera of a pair owns slot 0, the second slot 1). In 1/32 pixel on a sub-pixel frame.
constexpr std::array<std::array<std::array<uint16_t, 2>, 2>, 2> kPixelKeypoints{{{{{11, 12}, {13, 14}}},
                                                                                 {{{21, 22}, {23, 24}}}}};
constexpr std::array<std::array<std::array<uint16_t, 2>, 2>, 2> kSubPixelKeypoints{{{{{320, 64}, {32, 96}}},
                                                                                    {{{64, 32}, {96, 608}}}}};

// A kind-14 frame of `cameras` 640 × 400 images (each its own pattern) followed by the device-data
// block with frame number n, device time t and one keypoint per camera. The header's own times
// differ from the block's: the block's are the ones the records carry.
Bytes stereoPayload(int cameras, uint32_t n, uint64_t t, bool subpixel, uint8_t kind = 14) {
    frames::BlockSpec block;
    block.frameNumber = n;
    const auto& raw = subpixel ? kSubPixelKeypoints : kPixelKeypoints;
    // A negative end of a pair's second camera marks sub-pixel coordinates.
    const int32_t end = subpixel ? -2 : 2;
    block.ranges = {0, 1, 1, end};
    block.keypoints = {{0, raw[0][0][0], raw[0][0][1]}, {1, raw[0][1][0], raw[0][1][1]}};
    if (cameras == 4) {
        block.size = FqSlam::block::kBlockSize4;
        block.deviceTime4 = t;
        block.ranges2 = {0, 1, 1, end};
        block.keypoints2 = {{0, raw[1][0][0], raw[1][0][1]}, {1, raw[1][1][0], raw[1][1][1]}};
    } else {
        block.deviceTime = t;
    }
    return vsc::fisheye(kind, 640, static_cast<uint16_t>(400 * cameras), 3, frames::stereoBlock(block), 90000 + n, 7);
}

// Image c of a record is frame slot c: the payload builders give slot k the pattern k + 1.
void expectFrameImages(const std::vector<GrayScaleImage>& images, std::size_t cameras) {
    ASSERT_EQ(images.size(), cameras);
    for (std::size_t c = 0; c < cameras; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c));
        EXPECT_EQ(images[c].width, 640u);
        EXPECT_EQ(images[c].height, 400u);
        ASSERT_TRUE(images[c].data);
        const Bytes expected = vsc::pattern(kImageBytes, static_cast<uint8_t>(c + 1));
        EXPECT_EQ(std::memcmp(images[c].data.get(), expected.data(), kImageBytes), 0);
    }
}

// Camera c of a record: section c / 2, slot c % 2 (positions 0, 1, 3, 2 list the second pair's
// first camera third).
template <std::size_t N, typename Features>
void expectFrameKeypoints(const std::array<Features, N>& features, bool subpixel) {
    const auto& raw = subpixel ? kSubPixelKeypoints : kPixelKeypoints;
    const float scale = subpixel ? 0.03125f : 1.0f;
    for (std::size_t c = 0; c < N; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c));
        const int section = static_cast<int>(c / 2);
        const int slot = static_cast<int>(c % 2);
        ASSERT_EQ(features[c].size, 1);
        ASSERT_TRUE(features[c].keypoints && features[c].descriptors);
        EXPECT_EQ(features[c].keypoints.get()[0], raw[section][slot][0] * scale);
        EXPECT_EQ(features[c].keypoints.get()[1], raw[section][slot][1] * scale);
        const auto descriptor = frames::descriptorOf(section, slot);
        EXPECT_EQ(std::memcmp(features[c].descriptors.get(), descriptor.data(), 32), 0);
    }
}

class FisheyeVsc : public VscRegistryFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;

    // A stereo device whose fisheye channel is VSC, found by getDevices, its flash holding a
    // calibration of `cameras` cameras.
    std::shared_ptr<Device> bringUpVscDevice(const std::string& serial, int cameras = 2) {
        startDiscovery(kVscDescription);
        id = plug(serial, kFeatures);
        std::vector<FlashCamera> flash{ucmFlash(), ucmFlash(0.06f), ucmFlash(0.1f), ucmFlash(0.2f)};
        flash.resize(static_cast<std::size_t>(cameras));
        hid.setFlash(id, 0x13, fourFisheyeBlock(1, cameras, 0, flash));
        pass();
        return deviceFromGetDevices(serial, kVscDescription);
    }
};

class FisheyeVscFrames : public FisheyeVsc, public ::testing::WithParamInterface<int> {};

// Every kind-14 frame reaches the image, frame and matching keypoint callbacks once and in order,
// with the block's frame number and device time, and host times once the IMU stream has aligned
// the device clock; the keypoint kind of the other camera count gets nothing.
TEST_P(FisheyeVscFrames, FirstPairFramesReachEveryCallbackOnceWithAlignedHostTimes) {
    const int cameras = GetParam();
    const std::string serial = freshSerial("SN-FE-VSC-" + std::to_string(cameras));
    const auto device = bringUpVscDevice(serial, cameras);
    ASSERT_TRUE(device);
    const auto fisheye = std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
    ASSERT_TRUE(fisheye);

    struct Delivery {
        FisheyeImages images;
        std::int64_t hostClockUs;
    };
    std::mutex mutex;
    std::vector<Delivery> images;
    Collector<Frames> frames;
    Collector<KeyPoints2> keypoints2;
    Collector<KeyPoints4> keypoints4;
    bus.clearControlTransfers();
    ASSERT_GE(fisheye->registerCallback([&](const FisheyeImages& set) {
        std::lock_guard lock(mutex);
        images.push_back({set, clock.now_us()});
    }), 0);
    EXPECT_TRUE(sent(kStartStereo)) << "the first image callback starts the stereo stream";
    ASSERT_GE(fisheye->registerFramesCallback(frames.slot()), 0);
    ASSERT_GE(fisheye->registerKeyPointsCallback(keypoints2.slot()), 0);
    ASSERT_GE(fisheye->registerKeyPointsCallback(keypoints4.slot()), 0);
    const auto imageCount = [&] {
        std::lock_guard lock(mutex);
        return images.size();
    };
    const auto keypointCount = [&] { return cameras == 2 ? keypoints2.size() : keypoints4.size(); };

    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    const auto imu = device->imuSensor();
    ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
    ASSERT_TRUE(imu->start());

    // One frame after every fourth IMU sample (1 ms apart): the first two come before ten samples
    // have aligned the device clock. The last frame carries sub-pixel keypoints.
    constexpr uint32_t kFrames = 6;
    std::vector<uint64_t> frameTimes;
    uint64_t t = 200000;
    for (uint32_t n = 1; n <= kFrames; ++n) {
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, t, 4));
        frameTimes.push_back(t - 500);
        ASSERT_NO_FATAL_FAILURE(deliver(stereoPayload(cameras, n, t - 500, n == kFrames)));
        // Every kind has handled the frame before the next IMU sample moves the alignment on.
        ASSERT_EQ(imageCount(), n);
        ASSERT_EQ(frames.size(), n);
        ASSERT_EQ(keypointCount(), n);
    }

    const auto framesGot = frames.values();
    const auto kp2 = keypoints2.values();
    const auto kp4 = keypoints4.values();
    EXPECT_TRUE(cameras == 2 ? kp4.empty() : kp2.empty()) << "the other camera count gets nothing";
    std::lock_guard lock(mutex);
    double lastHost = -1;
    for (uint32_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const bool subpixel = i + 1 == kFrames;
        const FisheyeImages& set = images[i].images;
        EXPECT_EQ(set.id, i + 1);
        EXPECT_EQ(set.edgeTimestampUs, static_cast<std::int64_t>(frameTimes[i]));
        ASSERT_NO_FATAL_FAILURE(expectFrameImages(set.images, static_cast<std::size_t>(cameras)));
        if (i < 2) {
            EXPECT_TRUE(std::isinf(set.hostTimestamp)) << "before ten aligned IMU samples";
        } else {
            ASSERT_TRUE(std::isfinite(set.hostTimestamp));
            EXPECT_GT(set.hostTimestamp, lastHost);
            EXPECT_LE(set.hostTimestamp, images[i].hostClockUs * 1e-6);
            lastHost = set.hostTimestamp;
        }

        const Frames& f = framesGot[i];
        EXPECT_EQ(f.images.id, set.id);
        EXPECT_EQ(f.images.edgeTimestampUs, set.edgeTimestampUs);
        if (std::isinf(set.hostTimestamp)) EXPECT_TRUE(std::isinf(f.images.hostTimestamp));
        else EXPECT_EQ(f.images.hostTimestamp, set.hostTimestamp);
        ASSERT_EQ(f.images.images.size(), set.images.size());
        for (std::size_t c = 0; c < set.images.size(); ++c) {
            EXPECT_EQ(f.images.images[c].data.get(), set.images[c].data.get()) << "the packet's pixels, shared";
        }
        // The keypoint set of the frame's camera count, in the frame record and on its own.
        const auto expectKeyPoints = [&](const auto& nested, const auto& other, const auto& own) {
            expectFrameKeypoints(nested.descriptors, subpixel);
            EXPECT_FALSE(other.descriptors[0].keypoints);
            EXPECT_EQ(own.id, set.id);
            EXPECT_EQ(own.edgeTimestampUs, set.edgeTimestampUs);
            if (std::isinf(set.hostTimestamp)) EXPECT_TRUE(std::isinf(own.hostTimestamp));
            else EXPECT_EQ(own.hostTimestamp, set.hostTimestamp);
            expectFrameKeypoints(own.descriptors, subpixel);
        };
        if (cameras == 2) {
            expectKeyPoints(f.keypoints, f.keypoints4, kp2[i]);
        } else {
            expectKeyPoints(f.keypoints4, f.keypoints, kp4[i]);
        }
    }
    imu->stop();
}

INSTANTIATE_TEST_SUITE_P(Cameras, FisheyeVscFrames, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Cameras";
                         });

// The controller object takes its images from the second pair (kind 20) and its frames from the
// fisheye channel's stream; both carry the packet's receive time, and the time server never hears
// of the device (its cameras' clock is not the device's). start() and stop() drive the second
// pair, and setting the content sends nothing.
TEST_F(FisheyeVsc, ControllerObjectUsesTheSecondPairAndReceiveTimes) {
    const std::string serial = freshSerial("SN-FE-VSC-HANDLE");
    const auto device = bringUpVscDevice(serial);
    ASSERT_TRUE(device);
    const auto deviceEx = std::dynamic_pointer_cast<DeviceEx>(device);
    ASSERT_TRUE(deviceEx);
    const auto handle = std::dynamic_pointer_cast<FisheyeCamerasEx>(deviceEx->handleFisheyeCameras());
    ASSERT_TRUE(handle);
    bus.clearControlTransfers();

    Collector<FisheyeImages> images;
    Collector<Frames> frames;
    ASSERT_GE(handle->registerCallback(images.slot()), 0);
    ASSERT_GE(handle->registerFramesCallback(frames.slot()), 0);
    EXPECT_TRUE(requests().empty()) << "registering sends nothing: no start, no content";
    ASSERT_TRUE(handle->start());
    EXPECT_EQ(requests(), std::vector<Request>{kStartStereoB});

    struct Sent {
        uint8_t kind;
        std::int64_t receiveUs;
        uint32_t time32;
        uint64_t time64;
    };
    const std::vector<Sent> sentPayloads = {
        {20, 5000000, 31, 310031}, {14, 5033333, 0, 0}, {20, 5066667, 33, 310033}};
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    for (const Sent& p : sentPayloads) {
        clock.setNow(p.receiveUs);
        ASSERT_NO_FATAL_FAILURE(deliver(p.kind == 20 ? vsc::fisheye(20, 640, 800, 1, {}, p.time32, p.time64)
                                                     : stereoPayload(2, 32, 420000, false)));
    }
    ASSERT_EQ(images.size(), 2u) << "the second pair's frames only";
    ASSERT_EQ(frames.size(), 1u) << "the fisheye channel's frames only";

    const auto got = images.values();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("image set " + std::to_string(i));
        const Sent& p = sentPayloads[2 * i];
        EXPECT_EQ(got[i].hostTimestamp, static_cast<double>(p.receiveUs) * 1e-6);
        // The second pair's block is not read: the header's times stand.
        EXPECT_EQ(got[i].id, p.time32);
        EXPECT_EQ(got[i].edgeTimestampUs, static_cast<std::int64_t>(p.time64));
        expectFrameImages(got[i].images, 2);
    }
    const Frames f = frames.values()[0];
    EXPECT_EQ(f.images.hostTimestamp, static_cast<double>(sentPayloads[1].receiveUs) * 1e-6);
    EXPECT_EQ(f.images.id, 32);
    EXPECT_EQ(f.images.edgeTimestampUs, 420000);
    expectFrameKeypoints(f.keypoints.descriptors, false);
    EXPECT_EQ(getTimeServer()->getHostTimeAtDeviceBoot(serial), -1) << "the time server was asked";

    bus.clearControlTransfers();
    clock.unholdAll();  // the reader must see the stop request
    EXPECT_TRUE(handle->stop());
    EXPECT_EQ(requests(), std::vector<Request>{kStopStereoB});
}

// Undistorted frames (kind 23, two 640 × 400 images whatever the total height says) reach the
// anti-distortion callbacks with the header's frame number and device time; the first callback
// starts the fisheye stream.
TEST_F(FisheyeVsc, AntiDistortionCallbacksReceiveUndistortedFrames) {
    const auto device = bringUpVscDevice("SN-FE-VSC-AD");
    ASSERT_TRUE(device);
    const auto fisheye = std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
    ASSERT_TRUE(fisheye);
    bus.clearControlTransfers();
    Collector<FisheyeImages> undistorted;
    ASSERT_GE(fisheye->registerAntiDistortionCallback(undistorted.slot()), 0);
    EXPECT_EQ(requests(), std::vector<Request>{kStartStereo});

    // Formats 1 (images only) and 3 (images, then a block the channel does not keep).
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::fisheye(23, 640, 800, 1, {}, 41, 410041)));
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::fisheye(23, 640, 1600, 3, vsc::pattern(4096, 9), 42, 410042)));
    ASSERT_EQ(undistorted.size(), 2u);
    const auto got = undistorted.values();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("set " + std::to_string(i));
        EXPECT_EQ(got[i].id, 41 + static_cast<std::int64_t>(i));
        EXPECT_EQ(got[i].edgeTimestampUs, 410041 + static_cast<std::int64_t>(i));
        EXPECT_TRUE(std::isinf(got[i].hostTimestamp)) << "the IMU stream has not aligned the clock";
        expectFrameImages(got[i].images, 2);
    }
}

// stop() ends the fisheye stream on the device and, with no other stream open, the channel's
// transfers; removing the last callback alone does neither.
TEST_F(FisheyeVsc, StopEndsTheStereoStreamingThatRemovingCallbacksLeavesOn) {
    const auto device = bringUpVscDevice("SN-FE-VSC-STOP");
    ASSERT_TRUE(device);
    const auto fisheye = std::dynamic_pointer_cast<FisheyeCamerasEx>(device->fisheyeCameras());
    ASSERT_TRUE(fisheye);
    Collector<FisheyeImages> images;
    const int callback = fisheye->registerCallback(images.slot());
    ASSERT_GE(callback, 0);
    ASSERT_NO_FATAL_FAILURE(deliver(stereoPayload(2, 1, 1000, false)));
    ASSERT_EQ(images.size(), 1u);

    bus.clearControlTransfers();
    EXPECT_TRUE(fisheye->unregisterCallback(callback));
    EXPECT_FALSE(sent(kStopStereo)) << "the stream stays on until stop()";
    EXPECT_EQ(bus.submittedTransfers(), 1) << "the channel still reads";

    bus.clearControlTransfers();
    clock.unholdAll();  // the reader must see the stop request
    EXPECT_TRUE(fisheye->stop());
    EXPECT_EQ(requests(), std::vector<Request>{kStopStereo});
    EXPECT_EQ(bus.submittedTransfers(), 0) << "no stream left open: the channel stops reading";
    bus.queuePayload(stereoPayload(2, 2, 2000, false));
    EXPECT_EQ(bus.queuedCompletions(), 1u) << "nothing takes the device's next payload";

    bus.clearControlTransfers();
    EXPECT_FALSE(fisheye->stop()) << "the stream is already off";
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(images.size(), 1u);
}

}  // namespace
}  // namespace wq::test
